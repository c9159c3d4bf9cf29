#pragma once
// The ?key=value pairs of a PostgreSQL archive URL as the connect options Qt's PostgreSQL
// driver hands on to libpq.

#include "archive_location.h"

#include <string>

namespace tavik::archive {

// "key='value';key='value'": each value quoted so that its spaces, quotes and backslashes
// stay its own when libpq splits the text (Qt turns every ';' into a space first). Empty
// when the URL has no pairs. Throws ArchiveError for a key that is no libpq keyword
// (lower-case letters and '_'), and for a value holding a ';' or a NUL, which the driver
// cannot pass on.
std::string postgres_connect_options(const ArchiveLocation& location);

// What every archive connection hands on: a connect timeout; TCP keepalives and a user
// timeout on both ends, so that neither waits long for the other once it went away
// without a word; no JIT compilation; then the URL's pairs as postgres_connect_options
// quotes them (a user's own `options`, `keepalives_idle` and the like come after ours,
// and win). Throws as postgres_connect_options does.
std::string archive_connect_options(const ArchiveLocation& location);

} // namespace tavik::archive
