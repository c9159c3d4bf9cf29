// Opening the history window: what is refused with which message, the default archive,
// and where limits.ini is read from.
#include "archive_location.h"
#include "generated_receptions.h"
#include "archive_reader.h"
#include "open_history.h"
#include "postgres_cluster.h"
#include "read_only_directory.h"
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <optional>

using namespace tavik::history;

class TestOpenHistory : public QObject {
    Q_OBJECT

    static void write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    // A window's reads end on its thread after the window goes, closing their connection
    // there: waited for before the next test, and before the program's globals go.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(ArchiveReader::threads_running(), 0, 10000); }

    void refuses_what_is_not_an_archive_with_a_clear_message()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("notes.txt"));
        write(text, "not a database\n");
        const QString empty_db = dir.filePath(QStringLiteral("empty.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("empty"));
            db.setDatabaseName(empty_db);
            QVERIFY(db.open());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("empty"));
        // An archive that another program holds locked past the busy timeout is one still.
        const QString locked = dir.filePath(QStringLiteral("locked.sqlite"));
        tavik::testing::add_receptions(locked.toStdString(), tavik::testing::generated_receptions(0, 5, 1'767'225'600'000));
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(locked);
            QVERIFY(holder.open());
            QSqlQuery hold(holder);
            for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM frames"})
                QVERIFY2(hold.exec(QLatin1String(sql)), sql);
        }
        // An archive of a newer program's schema.
        const QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
        tavik::testing::add_receptions(newer.toStdString(), tavik::testing::generated_receptions(0, 5, 1'767'225'600'000));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(newer);
            QVERIFY(db.open());
            QSqlQuery bump(db);
            QVERIFY(bump.exec(QStringLiteral("UPDATE meta SET value = '%1' WHERE key = 'schema_version'")
                                  .arg(tavik::archive::kSchemaVersion + 1)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        struct Case {
            QString archive;
            QString says;
        };
        const Case cases[] = {
            {dir.filePath(QStringLiteral("missing.sqlite")),
             QStringLiteral("no archive at %1 yet; File > Add to archive, Receive or tavik-decode --archive fill one")
                 .arg(dir.filePath(QStringLiteral("missing.sqlite")))},
            {text, QStringLiteral("is not a TAVIK archive")},
            // A file where a folder should be: the system's reason, not a missing archive.
            {text + QStringLiteral("/x.sqlite"), QStringLiteral("cannot open %1/x.sqlite: Not a directory").arg(text)},
            {empty_db, QStringLiteral("is not a TAVIK archive")},
            {QStringLiteral("postgresql://me:secret@127.0.0.1/tavik"), QStringLiteral("carries a password")},
            // A password that no URL may hold as it is written is not quoted either.
            {QStringLiteral("postgresql://me:secret%t!@127.0.0.1/tavik"), QStringLiteral("carries a password")},
            {locked, QStringLiteral("cannot read ") + locked + QStringLiteral(": database is locked")},
            {newer, QStringLiteral("written by a newer program (schema version %1").arg(tavik::archive::kSchemaVersion + 1)},
        };
        const QString not_one = QStringLiteral("not a TAVIK archive");
        for (const Case& c : cases) {
            QString error;
            QVERIFY(!open_history_window(c.archive, dir.path(), error));
            QVERIFY2(error.contains(c.says), qPrintable(error));
            QVERIFY2(error.contains(not_one) == c.says.contains(not_one), qPrintable(error));
            QVERIFY2(!error.contains(QStringLiteral("secret")), qPrintable(error));
        }
        {
            QSqlDatabase holder = QSqlDatabase::database(QStringLiteral("holder"));
            holder.rollback();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        QCOMPARE(QFile(text).size(), qint64(15)); // never written
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }

    void opens_an_archive_and_reads_limits_beside_the_program_first()
    {
        QTemporaryDir dir;
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("tavik"))));
        write(config.filePath(QStringLiteral("tavik/limits.ini")), "BRK Temp = red >10\n");
        QCOMPARE(load_limits(dir.path()).classify("BRK Temp", 11), Level::Red);
        write(dir.filePath(QStringLiteral("limits.ini")), "BRK Temp = yellow >10\nbad line\n");
        const LimitsFile beside = load_limits(dir.path());
        QCOMPARE(beside.classify("BRK Temp", 11), Level::Yellow);
        QCOMPARE(beside.problems.size(), std::size_t(1));

        const QString path = dir.filePath(QStringLiteral("archive.sqlite"));
        tavik::testing::add_receptions(path.toStdString(), tavik::testing::generated_receptions(0, 50, 1'767'225'600'000));
        QString error;
        auto window = open_history_window(path, dir.path(), error);
        QVERIFY2(window, qPrintable(error));
        QVERIFY(window->show_parameter(QStringLiteral("Battery Volt")));
        QTRY_VERIFY(!window->plot()->loading());
        QVERIFY(!window->plot()->columns_of(plot_parameter("Battery Volt")->index)->empty());
        window.reset();
        // The window took its connection along, and its reader's thread the reader's own
        // as it ends, right after.
        QTRY_VERIFY(QSqlDatabase::connectionNames().isEmpty());

        qputenv("XDG_DATA_HOME", "/srv/data");
        QCOMPARE(QString::fromStdString(tavik::archive::default_archive_path()), QStringLiteral("/srv/data/tavik/archive.sqlite"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Another user's archive, which this one may not write: the window leaves nothing beside
    // it (files of this user there would stop its owner storing frames), and takes in what
    // the owner stores while it is open. Its name holds what a URI would take for its own.
    void reads_an_archive_it_may_not_write_and_leaves_nothing_beside_it()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("club ?#%20\u00e9.sqlite"));
        const auto receptions = tavik::testing::generated_receptions(0, 100, 1'767'225'600'000);
        tavik::testing::add_receptions(path.toStdString(), {receptions.begin(), receptions.begin() + 60});
        const auto beside = [&] { return QFile::exists(path + QStringLiteral("-wal")) || QFile::exists(path + QStringLiteral("-shm")); };
        QVERIFY(!beside());
        std::optional<tavik::testing::ReadOnlyPath> read_only(std::in_place, QFile::encodeName(path).toStdString());
        if (!read_only->holds())
            QSKIP("nothing here stops this user writing");
        const auto drawn = [](HistoryWindow& w) {
            HistoryPlot& plot = *w.plot();
            plot.set_visible({1'767'225'600'000 - 86'400'000, 1'767'225'600'000 + 30LL * 86'400'000});
            std::int64_t count = 0;
            for (const Column& c : *plot.columns_of(plot_parameter("Battery Volt")->index))
                count += c.count;
            return count;
        };
        QString error;
        auto window = open_history_window(path, dir.path(), error);
        QVERIFY2(window, qPrintable(error));
        QVERIFY(window->show_parameter(QStringLiteral("Battery Volt")));
        QTRY_VERIFY(!window->plot()->loading());
        QCOMPARE(drawn(*window), std::int64_t(60));
        QVERIFY(!beside());

        read_only.reset(); // its owner
        tavik::testing::add_receptions(path.toStdString(), {receptions.begin() + 60, receptions.end()});
        QVERIFY(!beside());
        read_only.emplace(QFile::encodeName(path).toStdString());
        window->plot()->refresh_newer();
        QTRY_VERIFY(!window->plot()->loading());
        QCOMPARE(drawn(*window), std::int64_t(100));
        QVERIFY(!beside());
    }

    // A PostgreSQL URL's parameters reach libpq as the archive passes them: a value with a
    // space or a quote is one value and cannot name another database; a key that is no
    // parameter is refused before anything connects.
    void passes_url_parameters_to_postgresql_as_values()
    {
        tavik::testing::PostgresCluster server;
        const std::string database = server.create_database();
        const std::string url = server.url(database);
        tavik::testing::add_receptions(url, tavik::testing::generated_receptions(0, 20, 1'767'225'600'000));
        QTemporaryDir dir;
        {
            QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
            check.setHostName(QStringLiteral("127.0.0.1"));
            check.setPort(server.port());
            check.setUserName(QStringLiteral("tavik"));
            check.setDatabaseName(QString::fromStdString(database));
            QVERIFY2(check.open(), qPrintable(check.lastError().text()));
        }
        const struct {
            const char* query;
            const char* application_name;
        } cases[] = {
            {"application_name=tavik%20history", "tavik history"},
            {"application_name=x%20dbname%3Dpostgres", "x dbname=postgres"},
            {"application_name=it%27s%20a%20back%5Cslash", "it's a back\\slash"},
        };
        for (const auto& c : cases) {
            QString error;
            auto window = open_history_window(QString::fromStdString(url + "?" + c.query), dir.path(), error);
            QVERIFY2(window, qPrintable(QString::fromUtf8(c.query) + QStringLiteral(": ") + error));
            // The window's reads connect on their thread, as it is drawn.
            QStringList names;
            const auto connected = [&] {
                QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
                names.clear();
                if (query.exec(QStringLiteral("SELECT application_name FROM pg_stat_activity "
                                              "WHERE datname = current_database() AND pid <> pg_backend_pid()")))
                    while (query.next())
                        names << query.value(0).toString();
                return names.contains(QString::fromUtf8(c.application_name));
            };
            QVERIFY2(QTest::qWaitFor(connected, 10000), qPrintable(names.join(QLatin1Char('|'))));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        const struct {
            const char* query;
            const char* says;
        } refused[] = {
            {"application_name%20dbname=postgres", "invalid URI query parameter: \"application_name dbname\""},
            {"application_name=a%3Bb", "application_name holds a ';'"},
        };
        for (const auto& r : refused) {
            QString error;
            QVERIFY(!open_history_window(QString::fromStdString(url + "?" + r.query), dir.path(), error));
            QVERIFY2(error.contains(QString::fromUtf8(r.says)), qPrintable(error));
        }
        QTRY_VERIFY(QSqlDatabase::connectionNames().isEmpty());
        // A server that is not there: its reason on one line, where libpq would name the
        // server again in front of it and give hints after it.
        server.stop();
        QString error;
        QVERIFY(!open_history_window(QString::fromStdString(url), dir.path(), error));
        QCOMPARE(error, QString::fromStdString("cannot open " + url + ": Connection refused"));
    }
};

QTEST_MAIN(TestOpenHistory)
#include "test_open_history.moc"
