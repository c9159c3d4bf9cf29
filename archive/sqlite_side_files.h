#pragma once
// The files SQLite keeps beside an archive in write-ahead logging (PATH-wal, PATH-shm),
// when the archive is shared by users on one machine: its owner stores, others only read.

#include <optional>
#include <string>

namespace tavik::archive {

// path as an SQLite "file:" URI followed by ?query (query without the '?'): every byte but
// ASCII letters, digits, "-._~" and '/' percent-encoded, so that '?', '#', '%', spaces and
// non-ASCII names stay part of the path.
std::string sqlite_file_uri(const std::string& path, const std::string& query);

// The side files lie beside the file a link leads to, where SQLite puts them: each
// function below follows links.

// True when this user may not write the archive file at path, which exists: another
// user's archive that it only reads. A reader that cannot write the file opens it
// read-only, makes PATH-wal and PATH-shm as its own (the folder being writable) and
// cannot take them away as it closes: from then on the owner cannot store a frame until
// someone deletes them.
bool only_reads_sqlite_file(const std::string& path);

// How such a reader opens the archive while no write-ahead log lies beside it: the URI
// that opens it immutable and read-only, which makes nothing beside it. Nothing when it
// is opened as it is: the file is writable, or missing, or a log beside it holds committed
// frames. What it costs: a writer that starts while such a reader is open is not seen by
// that reader until it opens the archive again, and a read under way while that writer
// copies its log into the file may fail or mix old rows with new ones.
std::optional<std::string> sqlite_snapshot_uri(const std::string& path);

// After such a reader closed its connection: takes away the PATH-wal (empty: a reader
// writes no log) and PATH-shm that this user owns. They are made when the owner's writer
// ends between sqlite_snapshot_uri's look for a log and the reader's opening. Another
// reader that still has them open reads on; it only misses what the owner stores from
// then on.
void remove_own_side_files(const std::string& path);

// Why a write into an archive this user may write was refused as read-only, when a
// PATH-wal or PATH-shm beside it is not writable for this user (left by another user's
// reader: an older version, or the sqlite3 program): which file, whose, and what to do.
// Empty when that is not so.
std::string foreign_side_files(const std::string& path);

// The folder a file lies in: "." for a bare name, "/" for one in the root.
std::string folder_of(const std::string& path);

// Whether path names the archive at location (as --archive takes it), or a file SQLite
// keeps beside it, however spelled. A program must not open such a file while it holds the
// archive open: closing it would drop every lock of the program's connections to the
// archive. Never for a PostgreSQL archive.
bool is_file_of_archive(const std::string& location, const std::string& path);

} // namespace tavik::archive
