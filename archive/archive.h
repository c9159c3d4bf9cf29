#pragma once
// One open archive: a connection through Qt SQL, its schema checked, created or upgraded.
// The same code drives SQLite (QSQLITE) and PostgreSQL (QPSQL).

#include "archive_error.h"
#include "archive_location.h"
#include "connection_interrupter.h"
#include "schema.h"

#include <QSqlDatabase>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSqlError;
class QSqlQuery;

namespace tavik::archive {

struct ArchiveStats {
    std::int64_t frames = 0;
    std::int64_t receptions = 0;
    std::int64_t stations = 0; // distinct non-empty station names
    std::optional<std::int64_t> first_ms, last_ms;
};

// Qt's SQL drivers write warnings and server notices of their own to standard error (a
// statement they cannot free once the server is gone, for each one). A command-line
// program reports every failure itself, in one line: it calls this once, before opening.
void keep_driver_chatter_off_stderr();

// The window keeps its own warnings and Qt's, and drops only the driver's word for each
// prepared statement it cannot free on a connection that is gone: the failure itself is
// told once, on the status line. Calls the handler installed before for everything else.
void keep_lost_statement_notices_off_stderr();

class Archive {
public:
    // SQLite waits this long for another writer before giving up.
    static constexpr int kBusyTimeoutMs = 5000;

    enum class Mode {
        CreateOrOpen, // a missing SQLite file or an empty database becomes an archive
        OpenExisting, // they are an error
        ReadOnly,     // as OpenExisting, and nothing is ever written: an older version is
                      // read as it is, not upgraded
    };

    // Told, before it starts, that an existing archive is being upgraded: for a large one
    // that takes a while, and a program that seems to hang is worse than a line saying why.
    using UpgradeNotice = std::function<void(const std::string& message)>;

    // Throws ArchiveError with a message for the user. A file or database that is not an
    // archive, or one of a newer version, is left exactly as it was. A PostgreSQL
    // connection is cut off by interrupter (from another thread) from the moment it opens:
    // what waits on it then fails as a lost connection.
    Archive(const std::string& location, Mode mode, const std::vector<SchemaStep>& steps = schema_steps(),
            const UpgradeNotice& notice = {}, std::shared_ptr<ConnectionInterrupter> interrupter = nullptr);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    QSqlDatabase& database() { return db_; }
    const Dialect& dialect() const { return *dialect_; }
    Engine engine() const { return location_.engine; }
    const std::string& shown_name() const { return location_.shown; }
    int schema_version() const { return schema_version_; }

    ArchiveStats stats();

    // An ArchiveError naming the archive, with the driver's words; whether it may pass is
    // told by the driver's code (retryable.h), or by passing for a detail of our own.
    [[noreturn]] void fail(const std::string& what, const QSqlQuery& query) const;
    [[noreturn]] void fail(const std::string& what, const QSqlError& error) const;
    [[noreturn]] void fail(const std::string& what, const QString& detail, bool passing = false) const;

    // A query on this connection; exec of the text, throwing on failure.
    void run(const std::string& sql, const char* what);

    // Begins a write transaction. SQLite: waits for other writers, failing once none of them
    // has committed for the busy timeout (the lock is held, not passed round).
    void begin_write(const char* what);
    // SQLite: how long begin_write waits without another writer's commit; the busy timeout
    // unless set.
    void set_write_wait(std::chrono::milliseconds wait) { write_wait_ = wait; }

private:
    // True when the file holds anything.
    bool check_file_is_sqlite(Mode mode) const;
    void connect(bool read_only);
    void close();
    bool read_state(int target);
    void prepare_schema(Mode mode, const std::vector<SchemaStep>& steps, const UpgradeNotice& notice);

    ArchiveLocation location_;
    const Dialect* dialect_;
    QString connection_name_;
    QSqlDatabase db_;
    std::shared_ptr<ConnectionInterrupter> interrupter_;
    int schema_version_ = 0;
    bool file_had_bytes_ = false; // SQLite: when it was opened
    int upgrading_from_ = 0; // the version of an existing archive while it is upgraded
    std::chrono::milliseconds write_wait_{kBusyTimeoutMs};
};

} // namespace tavik::archive
