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

} // namespace tavik::archive
