#include "open_history.h"

#include "sql_series_source.h"

#include "archive_error.h"
#include "archive_location.h"
#include "connect_options.h"
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace tavik::history {

namespace {

// Whether the probe failed on what the database holds (no such table or column, not a
// database at all) rather than on reaching it: a locked or unreadable archive is still one.
bool not_an_archive(archive::Engine engine, const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    if (engine == archive::Engine::Postgres)
        return code == QLatin1String("42P01") || code == QLatin1String("42703"); // undefined table, column
    constexpr int kSqliteError = 1;  // "no such table", "no such column"
    constexpr int kSqliteNotADatabase = 26;
    const int primary = code.toInt() & 0xFF;
    return primary == kSqliteError || primary == kSqliteNotADatabase;
}

} // namespace

LimitsFile load_limits(const QString& program_dir)
{
    for (const std::string& path : limits_file_candidates(program_dir.toStdString())) {
        QFile file(QString::fromStdString(path));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly)) {
            LimitsFile none;
            none.problems.push_back({0, "cannot read " + path});
            return none;
        }
        const QByteArray text = file.read(1 << 20);
        return parse_limits(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    }
    return {};
}

std::unique_ptr<HistoryWindow> open_history_window(const QString& archive, const QString& program_dir, QString& error)
{
    static int opened = 0;
    const QString name = QStringLiteral("tavik-history-%1").arg(++opened);
    const QString target = archive.isEmpty() ? QString::fromStdString(archive::default_archive_path()) : archive;
    archive::ArchiveLocation location;
    // Quoted as the archive quotes them: a value with a space or a quote stays one value
    // and cannot set another parameter.
    std::string connect_options;
    try {
        location = archive::parse_location(target.toStdString());
        connect_options = archive::archive_connect_options(location);
    } catch (const archive::ArchiveError& e) {
        error = QString::fromStdString(e.what());
        return nullptr;
    }
    const QString shown = QString::fromStdString(location.shown);
    QSqlDatabase db;
    if (location.engine == archive::Engine::Postgres) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QString::fromStdString(location.host));
        if (location.port > 0)
            db.setPort(location.port);
        if (!location.user.empty())
            db.setUserName(QString::fromStdString(location.user));
        db.setDatabaseName(QString::fromStdString(location.database));
        db.setConnectOptions(QString::fromStdString(connect_options));
    } else {
        if (!QFileInfo(target).isFile()) {
            // A new user's first try: say what makes one.
            error = QStringLiteral("no archive at %1 yet; File > Add to archive, Receive or "
                                   "tavik-decode --archive fill one")
                        .arg(target);
            return nullptr;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(target);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    const auto give_up = [&](const QString& why) {
        error = why;
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return nullptr;
    };
    if (!db.open())
        return give_up(QStringLiteral("cannot open %1: %2").arg(shown, db.lastError().text()));
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT id, frame, first_received_at, first_station FROM frames LIMIT 1"))) {
            if (not_an_archive(location.engine, probe.lastError()))
                return give_up(QStringLiteral("%1 is not a TAVIK archive (%2)").arg(shown, probe.lastError().text()));
            return give_up(QStringLiteral("cannot read %1: %2").arg(shown, probe.lastError().text()));
        }
    }
    {
        // Read only here, yet a newer program's tables may mean something else: refused
        // as every other program refuses them.
        QSqlQuery version(db);
        if (version.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")) && version.next()
            && version.value(0).toString().toInt() > archive::kSchemaVersion)
            return give_up(QStringLiteral("%1 was written by a newer program (schema version %2, this program knows "
                                          "up to %3); left untouched")
                               .arg(shown, version.value(0).toString())
                               .arg(archive::kSchemaVersion));
    }
    auto source = std::make_unique<SqlSeriesSource>(db, true);
    db = QSqlDatabase();
    return std::make_unique<HistoryWindow>(std::move(source), load_limits(program_dir));
}

} // namespace tavik::history
