#pragma once
// tavik-decode SOURCE ...: decodes frames as live sources deliver them and prints each
// record at once, until SIGINT or SIGTERM (or until every source has ended). Lives in
// the live module (live_module.cpp); the program reaches it through live_mode.h.

#include "live_mode.h"

namespace tavik::cli {

// Runs the live mode; plain file names among the inputs are read once from their start,
// as file: addresses without follow are, their first labels dated date when given.
// print false: records are only stored in the archive. Returns the exit code: 0 when
// ended by a signal or when every source has ended, 1 when the output cannot be written,
// the archive fails in a way that cannot pass or still has receptions it did not take at
// the end (live_archive.h), or a source cannot be set up; 2 for a bad address, or a date
// with no log read from its start to take it.
int run_live(const std::vector<std::string>& inputs, OutputFormat format, bool print, bool quiet,
             const OpenArchive& open_archive = {}, const std::optional<std::int64_t>& date = std::nullopt);

} // namespace tavik::cli
