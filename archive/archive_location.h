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
    std::string host, database, user; // PostgreSQL; empty: libpq's default
    int port = -1;
    std::vector<std::pair<std::string, std::string>> options; // the URL's ?key=value pairs
    std::string shown; // how messages name it
};

// "postgresql://[user@]host[:port]/db[?k=v&...]" (or "postgres://") names a PostgreSQL
// database; anything else is a SQLite file path. Throws ArchiveError for a URL that
// carries a password: libpq reads it from PGPASSWORD, ~/.pgpass or a service file, and a
// password on the command line would show in the process list and the shell's history.
ArchiveLocation parse_location(std::string_view text);

// $XDG_DATA_HOME/tavik/archive.sqlite, or ~/.local/share/tavik/archive.sqlite.
std::string default_archive_path();

// Whether path names the default archive, however it is spelled ("a//b", "./").
bool is_default_archive(const std::string& path);

} // namespace tavik::archive
