#pragma once
// tavik-decode SOURCE ...: decodes frames as live sources deliver them and prints each
// record at once, until SIGINT or SIGTERM (or until every source has ended).

#include "record_writers.h"

#include <string>
#include <vector>

namespace tavik::cli {

// True when any input names a live source (serial:, kiss+tcp://, mqtt://, file:).
bool names_live_source(const std::vector<std::string>& inputs);

// Runs the live mode; plain file names among the inputs are read once from their start.
// Returns the exit code: 0 when ended by a signal or when every source has ended,
// 1 when the output cannot be written or a source cannot be set up, 2 for a bad address.
int run_live(const std::vector<std::string>& inputs, OutputFormat format, bool quiet);

} // namespace tavik::cli
