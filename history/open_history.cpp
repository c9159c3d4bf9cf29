#include "open_history.h"

#include "archive_reader.h"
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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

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

// An archive's connection as defined on the window's thread: never opened there.
struct Definition {
    QString name;
    QString shown;
    QString path; // an SQLite archive's file
    archive::Engine engine = archive::Engine::Sqlite;
};

bool define_connection(const QString& archive, Definition& definition, QString& error)
{
    static std::atomic<int> defined{0};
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
        return false;
    }
    definition.name = QStringLiteral("tavik-history-%1").arg(++defined);
    definition.shown = QString::fromStdString(location.shown);
    definition.path = target;
    definition.engine = location.engine;
    if (location.engine == archive::Engine::Postgres) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), definition.name);
        db.setHostName(QString::fromStdString(location.host));
        if (location.port > 0)
            db.setPort(location.port);
        if (!location.user.empty())
            db.setUserName(QString::fromStdString(location.user));
        db.setDatabaseName(QString::fromStdString(location.database));
        db.setConnectOptions(QString::fromStdString(connect_options));
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), definition.name);
        db.setDatabaseName(target);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    return true;
}

// A connection of the calling thread on the definition, open, once it holds an archive
// this program reads; else an invalid one and the reason.
QSqlDatabase open_checked(const Definition& definition, QString& error)
{
    struct stat st {};
    if (definition.engine == archive::Engine::Sqlite && ::stat(definition.path.toLocal8Bit().constData(), &st) != 0
        && errno != ENOENT) {
        // A folder on the way that this user may not enter, or a file where a folder
        // should be: the archive may well be there.
        error = QStringLiteral("cannot open %1: %2").arg(definition.shown, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    if (definition.engine == archive::Engine::Sqlite && !QFileInfo(definition.path).isFile()) {
        // A new user's first try: say what makes one.
        error = QStringLiteral("no archive at %1 yet; File > Add to archive, Receive or "
                               "tavik-decode --archive fill one")
                    .arg(definition.path);
        return {};
    }
    static std::atomic<int> checks{0};
    QSqlDatabase db =
        QSqlDatabase::cloneDatabase(definition.name, QStringLiteral("%1-check-%2").arg(definition.name).arg(++checks));
    const auto give_up = [&](const QString& why) {
        error = why;
        close_for_reading(db);
        return QSqlDatabase();
    };
    const QString& shown = definition.shown;
    if (!open_for_reading(db))
        return give_up(QStringLiteral("cannot open %1: %2").arg(shown, error_line(db.lastError())));
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT id, frame, first_received_at, first_station FROM frames LIMIT 1"))) {
            if (not_an_archive(definition.engine, probe.lastError()))
                return give_up(QStringLiteral("%1 is not a TAVIK archive (%2)").arg(shown, error_line(probe.lastError())));
            return give_up(QStringLiteral("cannot read %1: %2").arg(shown, error_line(probe.lastError())));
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
    return db;
}

// The window on a checked archive. Its source only hands the definition on to the reads'
// threads, and removes it when the window goes.
std::unique_ptr<HistoryWindow> window_on(const QString& connection, const QString& program_dir)
{
    auto source = std::make_unique<SqlSeriesSource>(QSqlDatabase::database(connection, false), true);
    return std::make_unique<HistoryWindow>(std::move(source), load_limits(program_dir));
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
    Definition definition;
    if (!define_connection(archive, definition, error))
        return nullptr;
    QSqlDatabase checked = open_checked(definition, error);
    if (!checked.isValid()) {
        QSqlDatabase::removeDatabase(definition.name);
        return nullptr;
    }
    close_for_reading(checked);
    return window_on(definition.name, program_dir);
}

HistoryOpening::HistoryOpening(const QString& archive, const QString& program_dir, Done done, QObject* parent)
    : QObject(parent), done_(std::move(done))
{
    Definition definition;
    QString error;
    if (!define_connection(archive, definition, error)) {
        QMetaObject::invokeMethod(this, [this, error] { finish(nullptr, error); }, Qt::QueuedConnection);
        return;
    }
    shown_ = definition.shown;
    connection_ = definition.name;
    // The check's connection is a reader's own: made, checked and closed on its thread,
    // which the program waits for as it goes, as for the window's reads.
    reader_ = new ArchiveReader(
        [definition]() -> std::unique_ptr<SeriesSource> {
            QString why;
            QSqlDatabase db = open_checked(definition, why);
            if (!db.isValid())
                throw SourceError(why.toStdString());
            return std::make_unique<SqlSeriesSource>(db, true);
        },
        nullptr, this);
    connect(reader_, &ArchiveReader::slow, this, [this](bool on) {
        if (on)
            emit slow();
    });
    reader_->ask(
        QStringLiteral("open"),
        [this, program_dir](SeriesSource&) -> ArchiveReader::Answer {
            return [this, program_dir] {
                const QString connection = std::exchange(connection_, QString());
                finish(window_on(connection, program_dir), QString());
            };
        },
        [this](const QString& message, bool) { finish(nullptr, message); });
}

HistoryOpening::~HistoryOpening()
{
    if (!connection_.isEmpty())
        QSqlDatabase::removeDatabase(connection_);
}

void HistoryOpening::finish(std::unique_ptr<HistoryWindow> window, const QString& error)
{
    if (!connection_.isEmpty())
        QSqlDatabase::removeDatabase(std::exchange(connection_, QString()));
    // Called from the reader's own answer: it goes once that is done, and its thread
    // closes the check's connection as it ends.
    if (reader_)
        std::exchange(reader_, nullptr)->deleteLater();
    if (Done done = std::exchange(done_, nullptr))
        done(std::move(window), error);
}

} // namespace tavik::history
