#pragma once
// The archive's tables, written once for both engines: only the few type names and
// time expressions that differ come from the engine's dialect.

#include "archive_location.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tavik::archive {

class Archive;

// PostgreSQL text cannot hold a NUL character, and Qt's driver ends the statement at one:
// a NUL byte of a stored text is kept as the symbol for NUL, which no code-page byte gives,
// in both engines alike.
constexpr char16_t kStoredNul = 0x2400;

struct Dialect {
    Engine engine;
    std::string id_column;  // an auto-numbered 64-bit primary key
    std::string integer;    // 64 bits: some parameters are unsigned 32-bit values
    std::string real;
    std::string blob;
    std::string begin;      // SQLite takes the write lock at once, so two writers queue
                            // in the busy handler instead of failing on a stale snapshot
    // The UTC time of a column of milliseconds since the epoch, as the engine's own
    // tools show and compare times: ISO-8601 text in SQLite, timestamptz in PostgreSQL.
    std::function<std::string(const std::string& ms_column)> readable_time;
    // Whether that readable time gets an index of its own: cheap in PostgreSQL; in SQLite
    // its date functions would cost a fifth of the ingest, and received_at_ms is indexed.
    bool index_readable_time;
    // Lists the tables and views of the schema a new archive would be made in, and the
    // meta table the archive's unqualified names reach wherever it is.
    std::string list_tables;
    // Whether an insert hands its new row's id back through RETURNING. SQLite buffers
    // RETURNING rows in a temporary table on every insert (a fifth of an ingest's time)
    // and keeps the last id at hand anyway; PostgreSQL would need a second round trip.
    bool returning_id;
    // How many rows one insert or look-up of the writer carries. Every statement is a
    // round trip to a PostgreSQL server, which costs more than its rows; SQLite has no
    // round trip to save, and one row keeps its statements' bound values from frame to
    // frame. More than one needs returning_id. PostgreSQL: 128 frames are 6,272 values,
    // far below its 65,535 parameters; at 256 a re-ingest's look-up of the frames was
    // twice as slow, and below 128 nothing was gained.
    std::size_t rows_per_statement;
    // A text column's UTF-8 bytes, read as a blob: a text value comes out of Qt SQL as a
    // QString, by way of SQLite's UTF-16, which costs half of an export's reading.
    std::function<std::string(const std::string& text_column)> text_bytes;
};

const Dialect& dialect_of(Engine engine);

// The column that orders the frames' unique index before their bytes: their time on board.
const std::string& frame_order_column();

// The version this program writes. Archives of an older version are upgraded when a
// writer opens them, those of a newer one refused.
constexpr int kSchemaVersion = 2;
// The oldest version whose frames and receptions a reader takes as they are: those tables
// are as version 1 made them, and version 2 only added a summary beside them.
constexpr int kOldestReadableVersion = 1;
constexpr const char* kApplicationName = "tavik-archive";

// The statements that bring a schema from version - 1 to version, then what fills the
// new tables from the old ones (nothing when empty), in the same transaction.
struct SchemaStep {
    int version;
    std::function<std::vector<std::string>(const Dialect&)> statements;
    std::function<void(Archive&)> fill = nullptr;
};

// Every step from an empty database to kSchemaVersion.
const std::vector<SchemaStep>& schema_steps();

} // namespace tavik::archive
