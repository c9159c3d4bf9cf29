#include "archive.h"

#include "archive_location.h"
#include "connect_options.h"
#include "postgres_handle.h"
#include "retryable.h"
#include "sqlite_side_files.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace tavik::archive {

namespace {

constexpr int kBusyTimeoutMs = Archive::kBusyTimeoutMs;
// How often a writer looks again whether the write lock is free.
constexpr std::chrono::milliseconds kWriteLockStep{1};
constexpr int kSqliteBusy = 5;
constexpr int kSqliteReadOnly = 8;
constexpr const char* kInsufficientPrivilege = "42501";

QString next_connection_name()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("tavik-archive-%1").arg(counter.fetch_add(1));
}

// On one line: libpq's messages run over several, and Qt's PostgreSQL driver adds the
// error code in brackets, empty ones when the connection is gone.
std::string driver_text(const QSqlError& error)
{
    QString text = error.databaseText().simplified();
    if (text.endsWith(QLatin1String("()")))
        text = text.chopped(2).trimmed();
    if (text.isEmpty())
        text = error.text().simplified();
    return text.isEmpty() ? "unknown error" : text.toStdString();
}

QtMessageHandler qt_handler = nullptr;

void drop_driver_chatter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        qt_handler(type, context, message);
}

QtMessageHandler handler_before_filter = nullptr;

void drop_lost_statement_notices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Unable to free statement: ")))
        return;
    handler_before_filter(type, context, message);
}

// SQLite says "database or disk is full" for a full disk but only "disk I/O error" when the
// process's file size limit stops a write: the user is told which room ran out.
constexpr int kSqliteIoError = 10;
constexpr int kSqliteFull = 13;
constexpr std::uintmax_t kAlmostFullBytes = 1024 * 1024;

std::uintmax_t file_size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Empty when neither the disk nor the file size limit is the reason.
std::string no_room_reason(const std::string& path, int code)
{
    if (code != kSqliteIoError && code != kSqliteFull)
        return {};
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uintmax_t largest = std::max(file_size(path), file_size(path + "-wal"));
        if (largest + kAlmostFullBytes >= limit.rlim_cur)
            return "the file size limit of this process (" + std::to_string(limit.rlim_cur) + " bytes) is reached";
    }
    struct statvfs disk {};
    if (::statvfs(folder_of(path).c_str(), &disk) == 0
        && static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize < kAlmostFullBytes)
        return "the disk is full";
    return code == kSqliteFull ? "the disk is full" : std::string();
}

} // namespace

void keep_driver_chatter_off_stderr()
{
    static const bool installed = [] {
        qt_handler = qInstallMessageHandler(drop_driver_chatter);
        return true;
    }();
    (void)installed;
}

void keep_lost_statement_notices_off_stderr()
{
    static const bool installed = [] {
        handler_before_filter = qInstallMessageHandler(drop_lost_statement_notices);
        return true;
    }();
    (void)installed;
}

Archive::Archive(const std::string& location, Mode mode, const std::vector<SchemaStep>& steps,
                 const UpgradeNotice& notice, std::shared_ptr<ConnectionInterrupter> interrupter)
    : location_(parse_location(location)), dialect_(&dialect_of(location_.engine)),
      connection_name_(next_connection_name()),
      // A file's waits end with the busy timeout: nothing to cut off.
      interrupter_(location_.engine == Engine::Postgres ? std::move(interrupter) : nullptr)
{
    if (location_.engine == Engine::Sqlite)
        file_had_bytes_ = check_file_is_sqlite(mode);
    try {
        connect(mode == Mode::ReadOnly);
        prepare_schema(mode, steps, notice);
    } catch (...) {
        close();
        throw;
    }
}

Archive::~Archive()
{
    close();
}

void Archive::close()
{
    // Taken back first: once closed, the socket's number may be handed to another file.
    if (interrupter_)
        interrupter_->detach();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_name_);
    if (location_.engine == Engine::Sqlite)
        remove_own_side_files(location_.path);
}

void Archive::fail(const std::string& what, const QSqlQuery& query) const
{
    fail(what, query.lastError());
}

void Archive::fail(const std::string& what, const QSqlError& error) const
{
    if (location_.engine == Engine::Sqlite) {
        // An extended result code keeps its primary one in the low byte.
        const int code = error.nativeErrorCode().toInt() & 0xFF;
        const std::string reason = no_room_reason(location_.path, code);
        if (!reason.empty())
            throw ArchiveError("archive " + location_.shown + ": " + what + ": " + reason + " ("
                               + driver_text(error) + ")");
        // SQLite's "attempt to write a readonly database" would send the owner after the
        // archive's own permissions.
        if (const std::string foreign = code == kSqliteReadOnly ? foreign_side_files(location_.path) : std::string();
            !foreign.empty())
            throw ArchiveError("archive " + location_.shown + ": " + foreign);
    }
    std::string message = "archive " + location_.shown + ": " + what + ": " + driver_text(error);
    // A member's newer program meeting an older archive: the tables are its owner's.
    if (upgrading_from_ > 0 && location_.engine == Engine::Postgres
        && error.nativeErrorCode() == QLatin1String(kInsufficientPrivilege))
        message += "; this role may not upgrade the archive from schema version " + std::to_string(upgrading_from_)
                   + ": its owner has to open it once with tavik-decode --archive to upgrade it";
    throw ArchiveError(message, may_pass(error, location_.engine));
}

void Archive::fail(const std::string& what, const QString& detail, bool passing) const
{
    throw ArchiveError("archive " + location_.shown + ": " + what + ": " + detail.trimmed().toStdString(), passing);
}

void Archive::run(const std::string& sql, const char* what)
{
    QSqlQuery query(db_);
    if (!query.exec(QString::fromStdString(sql)))
        fail(what, query);
}

// SQLite's own wait sleeps up to 100 ms between two looks at the lock, and a long ingest
// lets go of it only for the moment between two of its transactions: another writer
// (a live source, a second ingest) would miss every such moment and fail after the busy
// timeout. Looking every millisecond, it gets its turn. The timeout counts from the last
// commit of another writer: writers taking turns are busy, not stuck, however long the
// waiting one has to wait for its turn on a loaded machine.
void Archive::begin_write(const char* what)
{
    if (location_.engine != Engine::Sqlite) {
        run(dialect_->begin, what);
        return;
    }
    run("PRAGMA busy_timeout = 0", what);
    QSqlQuery begin(db_);
    QSqlQuery version(db_);
    version.setForwardOnly(true);
    // Changes whenever another connection commits.
    const auto data_version = [&version]() -> qlonglong {
        const qlonglong v = version.exec(QStringLiteral("PRAGMA data_version")) && version.next() ? version.value(0).toLongLong() : -1;
        version.finish();
        return v;
    };
    qlonglong seen = data_version();
    auto give_up = std::chrono::steady_clock::now() + write_wait_;
    bool begun = false;
    bool busy = false;
    for (;;) {
        begun = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        busy = !begun && (begin.lastError().nativeErrorCode().toInt() & 0xFF) == kSqliteBusy;
        if (!busy)
            break;
        const auto now = std::chrono::steady_clock::now();
        if (const qlonglong v = data_version(); v != seen) {
            seen = v;
            give_up = now + write_wait_;
        }
        if (now >= give_up)
            break;
        std::this_thread::sleep_for(kWriteLockStep);
    }
    QSqlQuery(db_).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kBusyTimeoutMs));
    if (busy)
        fail(what,
             QStringLiteral("another writer kept the archive locked for more than %1 (%2)")
                 .arg(write_wait_.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(write_wait_.count() / 1000)
                                                       : QStringLiteral("%1 ms").arg(write_wait_.count()))
                 .arg(begin.lastError().databaseText()),
             true);
    if (!begun)
        fail(what, begin);
}

// Before SQLite sees the file: messages of our own for what SQLite says unclearly. The file
// itself is never opened here (read_state asks SQLite what it holds): POSIX locks are the
// process's, so closing any descriptor of the file would drop the locks of every SQLite
// connection of this program to it. Another program's reader, then taking itself for the
// last one at its close, would take the log away from under this program's writer.
bool Archive::check_file_is_sqlite(Mode mode) const
{
    struct stat st {};
    if (::stat(location_.path.c_str(), &st) != 0) {
        // A folder on the way that this user may not enter, or a file where a folder
        // should be, is said as it is: the file may well be there.
        if (errno != ENOENT)
            throw ArchiveError("archive " + location_.shown + ": cannot open: " + std::strerror(errno));
        if (mode != Mode::CreateOrOpen)
            throw ArchiveError("archive " + location_.shown + ": no such file");
        // SQLite would only say "unable to open database file"; a mistyped folder is
        // never created behind the user's back. The default archive's folder is ours, and
        // a new user's first ingest into it must not depend on the window having run.
        const std::string folder = folder_of(location_.path);
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (!is_default_archive(location_.path))
                throw ArchiveError("archive " + location_.shown + ": no such folder: " + folder);
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error)
                throw ArchiveError("archive " + location_.shown + ": cannot create its folder " + folder + ": "
                                   + error.message());
        }
        return false;
    }
    if (!S_ISREG(st.st_mode))
        throw ArchiveError("archive " + location_.shown + ": not a regular file");
    // SQLite would say only "unable to open database file".
    if (::access(location_.path.c_str(), R_OK) != 0)
        throw ArchiveError("archive " + location_.shown + ": cannot read: " + std::strerror(errno));
    return st.st_size > 0;
}

void Archive::connect(bool read_only)
{
    if (location_.engine == Engine::Sqlite) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_name_);
        // Another user's archive is read as it is now, leaving nothing beside it that would
        // lock its owner out (sqlite_side_files.h).
        const std::optional<std::string> snapshot = read_only ? sqlite_snapshot_uri(location_.path) : std::nullopt;
        db_.setDatabaseName(QString::fromStdString(snapshot ? *snapshot : location_.path));
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                  .arg(kBusyTimeoutMs)
                                  .arg(snapshot ? QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI") : QString()));
    } else {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection_name_);
        if (!location_.host.empty())
            db_.setHostName(QString::fromStdString(location_.host));
        if (location_.port > 0)
            db_.setPort(location_.port);
        if (!location_.database.empty())
            db_.setDatabaseName(QString::fromStdString(location_.database));
        if (!location_.user.empty())
            db_.setUserName(QString::fromStdString(location_.user));
        // No password is ever set: libpq then reads PGPASSWORD, ~/.pgpass or the service
        // file itself.
        db_.setConnectOptions(QString::fromStdString(archive_connect_options(location_)));
    }
    if (!db_.isValid())
        throw ArchiveError("archive " + location_.shown + ": the Qt SQL driver for this engine is not installed");
    if (!db_.open()) {
        const std::string reason = driver_text(db_.lastError());
        throw ArchiveError("archive " + location_.shown + ": cannot open: " + reason,
                           location_.engine == Engine::Postgres && connect_may_pass(QString::fromStdString(reason)));
    }
    if (interrupter_)
        interrupter_->attach(postgres_socket(db_));
    // The engine refuses any write of a reader, whatever its code would try. SQLite's file
    // is opened for writing all the same: its last connection then takes the shared files
    // beside it away again, where a read-only one would leave them behind.
    if (read_only)
        run(location_.engine == Engine::Sqlite ? "PRAGMA query_only = ON" : "SET default_transaction_read_only = on",
            "cannot make the connection read-only");
}

// What the database holds now: its tables, and the version when it is an archive.
// Throws for anything that is not an archive of a version this program can open.
bool Archive::read_state(int target)
{
    const auto not_sqlite = [this] {
        return ArchiveError("archive " + location_.shown + ": not a TAVIK archive (not a SQLite database); left untouched");
    };
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QString::fromStdString(dialect_->list_tables))) {
        constexpr int kSqliteCantOpen = 14, kSqliteNotADatabase = 26;
        const int code = query.lastError().nativeErrorCode().toInt();
        if (location_.engine == Engine::Sqlite && code == kSqliteNotADatabase)
            throw not_sqlite();
        // Every reader of a write-ahead log shares a file beside it; SQLite's own words for
        // a folder it cannot create that file in ("readonly database", "unable to open
        // database file") would send the user after the archive's own permissions.
        const std::string folder = folder_of(location_.path);
        if (location_.engine == Engine::Sqlite && ((code & 0xFF) == kSqliteReadOnly || (code & 0xFF) == kSqliteCantOpen)
            && ::access((location_.path + "-shm").c_str(), F_OK) != 0 && ::access(folder.c_str(), W_OK) != 0)
            throw ArchiveError("archive " + location_.shown + ": SQLite cannot create " + location_.path
                               + "-shm beside it: the folder " + folder + " is not writable for this user");
        fail("cannot read it", query);
    }
    QStringList tables;
    while (query.next())
        tables << query.value(0).toString();
    query.finish();
    if (tables.isEmpty()) {
        // SQLite takes a file of one byte for an empty database, and would write over it.
        if (location_.engine == Engine::Sqlite && file_had_bytes_) {
            if (!query.exec(QStringLiteral("PRAGMA page_count")) || !query.next())
                fail("cannot read it", query);
            const bool no_pages = query.value(0).toLongLong() == 0;
            query.finish();
            if (no_pages)
                throw not_sqlite();
        }
        schema_version_ = -1;
        return false;
    }
    if (!tables.contains(QStringLiteral("meta")))
        throw ArchiveError("archive " + location_.shown + ": not a TAVIK archive (it holds other tables); left untouched");
    if (!query.exec(QStringLiteral("SELECT key, value FROM meta")))
        fail("cannot read its version", query);
    QString application;
    schema_version_ = -1;
    while (query.next()) {
        if (query.value(0).toString() == QLatin1String("application"))
            application = query.value(1).toString();
        else if (query.value(0).toString() == QLatin1String("schema_version"))
            schema_version_ = query.value(1).toString().toInt();
    }
    query.finish();
    if (application != QLatin1String(kApplicationName) || schema_version_ < 0)
        throw ArchiveError("archive " + location_.shown
                           + ": not a TAVIK archive (its meta table is another program's); left untouched");
    if (schema_version_ > target)
        throw ArchiveError("archive " + location_.shown + ": written by a newer program (schema version "
                           + std::to_string(schema_version_) + ", this program knows up to "
                           + std::to_string(target) + "); left untouched");
    return true;
}

void Archive::prepare_schema(Mode mode, const std::vector<SchemaStep>& steps, const UpgradeNotice& notice)
{
    const int target = steps.empty() ? 0 : steps.back().version;
    const bool exists = read_state(target);
    if (!exists && mode != Mode::CreateOrOpen)
        throw ArchiveError("archive " + location_.shown + ": holds no archive yet");
    if (mode == Mode::ReadOnly) {
        if (schema_version_ < kOldestReadableVersion)
            throw ArchiveError("archive " + location_.shown + ": schema version " + std::to_string(schema_version_)
                               + " is too old to read as it is; tavik-decode --archive or the window upgrades it "
                                 "when it next stores frames in it");
        return;
    }

    if (location_.engine == Engine::Sqlite) {
        // WAL lets readers go on while one process writes; with WAL, NORMAL loses no
        // committed transaction when a process dies, only on a power cut.
        run("PRAGMA journal_mode = WAL", "cannot switch to write-ahead logging");
        run("PRAGMA synchronous = NORMAL", "cannot set synchronous mode");
        // Frames arrive in time order but their unique index is ordered by their bytes:
        // every transaction touches pages all over it. A cache that holds it saves
        // reading them again, and rarer checkpoints write each page fewer times.
        run("PRAGMA cache_size = -65536", "cannot set the cache size");
        run("PRAGMA wal_autocheckpoint = 16384", "cannot set the checkpoint interval");
    }
    if (schema_version_ == target)
        return;

    // Every step and the new version in one transaction: an upgrade happens whole or not
    // at all. Another process may be creating or upgrading the same archive: look again
    // once the transaction holds the lock.
    begin_write("cannot begin the schema upgrade");
    try {
        if (location_.engine == Engine::Postgres)
            run("SELECT pg_advisory_xact_lock(7316036)", "cannot lock the schema");
        if (!read_state(target)) {
            run("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)", "cannot create the meta table");
            QSqlQuery insert(db_);
            insert.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?)"));
            const std::pair<QString, QString> rows[] = {{QStringLiteral("application"), QLatin1String(kApplicationName)},
                                                        {QStringLiteral("schema_version"), QStringLiteral("0")}};
            for (const auto& [key, value] : rows) {
                insert.bindValue(0, key);
                insert.bindValue(1, value);
                if (!insert.exec())
                    fail("cannot write the meta table", insert);
            }
            schema_version_ = 0;
        }
        if (schema_version_ == target) { // the other process did it while this one waited
            run("ROLLBACK", "cannot end the schema check");
            return;
        }
        if (notice && schema_version_ > 0)
            notice("archive " + location_.shown + ": upgrading from schema version " + std::to_string(schema_version_)
                   + " to " + std::to_string(target) + "; this happens once, and takes a while for a large archive");
        upgrading_from_ = schema_version_;
        // New tables go beside meta: unqualified, they would land in the first schema of
        // the search_path, a member's own, and split the archive.
        if (location_.engine == Engine::Postgres)
            run("SELECT pg_catalog.set_config('search_path', (SELECT pg_catalog.quote_ident(n.nspname)"
                " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                " WHERE c.oid = 'meta'::regclass) || ', ' || pg_catalog.current_setting('search_path'), true)",
                "cannot find the archive's schema");
        for (const SchemaStep& step : steps) {
            if (step.version <= schema_version_)
                continue;
            for (const std::string& statement : step.statements(*dialect_))
                run(statement, ("cannot upgrade to schema version " + std::to_string(step.version)).c_str());
            if (step.fill)
                step.fill(*this);
        }
        QSqlQuery version(db_);
        version.prepare(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'schema_version'"));
        version.bindValue(0, QString::number(target));
        if (!version.exec())
            fail("cannot write the schema version", version);
        run("COMMIT", "cannot commit the schema upgrade");
        upgrading_from_ = 0;
        schema_version_ = target;
    } catch (const ArchiveError&) {
        upgrading_from_ = 0;
        if (db_.isOpen()) // a broken connection has nothing to roll back
            QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

ArchiveStats Archive::stats()
{
    ArchiveStats stats;
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT (SELECT count(*) FROM frames), count(*), count(DISTINCT NULLIF(station, '')),"
                                   " min(received_at), max(received_at) FROM receptions")))
        fail("cannot count", query);
    if (query.next()) {
        stats.frames = query.value(0).toLongLong();
        stats.receptions = query.value(1).toLongLong();
        stats.stations = query.value(2).toLongLong();
        if (!query.value(3).isNull())
            stats.first_ms = query.value(3).toLongLong();
        if (!query.value(4).isNull())
            stats.last_ms = query.value(4).toLongLong();
    }
    return stats;
}

} // namespace tavik::archive
