#pragma once
// Where an archive lives: a SQLite file, or a PostgreSQL database named by a libpq URL.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::archive {

enum class Engine { Sqlite, Postgres };

struct ArchiveLocation {
    Engine engine = Engine::Sqlite;
    std::string path; // SQLite
    // PostgreSQL; empty: libpq's default. host may be a socket folder, or several hosts
    // separated by ','.
    std::string host, database, user;
    int port = -1; // -1 also when the URL names several ports: they are among options
    // Every other libpq keyword the URL gives a value, in the query or not.
    std::vector<std::pair<std::string, std::string>> options;
    std::string shown; // how messages name it: what is used, never a password
};

// "postgresql://[user@]host[:port]/db[?k=v&...]" (or "postgres://") names a PostgreSQL
// database, read as libpq reads it; anything else is a SQLite file path. Throws
// ArchiveError for a URL that libpq refuses, and for one that carries a password: libpq
// reads it from PGPASSWORD, ~/.pgpass or a service file, and a password on the command
// line would show in the process list and the shell's history. No message quotes a
// password.
ArchiveLocation parse_location(std::string_view text);

// Whether an archive location names a PostgreSQL database; else it is a SQLite file.
inline bool names_postgres(std::string_view text)
{
    return text.substr(0, 13) == "postgresql://" || text.substr(0, 11) == "postgres://";
}

// $XDG_DATA_HOME/tavik/archive.sqlite, or ~/.local/share/tavik/archive.sqlite.
std::string default_archive_path();

// Whether path names the default archive, however it is spelled ("a//b", "./").
bool is_default_archive(const std::string& path);

} // namespace tavik::archive
