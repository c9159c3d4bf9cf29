#pragma once
// tavik-decode SOURCE ...: the program's side of live mode. The sources (Qt, libmosquitto)
// live in a module loaded only when a live source is named, so that decoding a log
// starts without them. Plain C++ here.

#include "archive_sink.h"
#include "record_writers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik::cli {

// True when any input names a live source (serial:, kiss+tcp://, mqtt://, file:).
bool names_live_source(const std::vector<std::string>& inputs);

// The file an input reads: its name, or the path of a file: address; empty for standard
// input and the other live sources.
std::string file_of_input(const std::string& input);

// Opens the archive once the event loop's application exists, on the thread that will
// use it; empty for none.
using OpenArchive = std::function<std::unique_ptr<ArchiveSink>()>;

// Loads the live module and runs live mode (run_live in live_decoder.h) with these
// arguments; returns its exit code, or 1 with a message when the module cannot be loaded.
int run_live_mode(const std::vector<std::string>& inputs, OutputFormat format, bool print, bool quiet,
                  const OpenArchive& open_archive, const std::optional<std::int64_t>& date);

// The module's one entry point: run_live.
using RunLive = int (*)(const std::vector<std::string>& inputs, OutputFormat format, bool print, bool quiet,
                        const OpenArchive& open_archive, const std::optional<std::int64_t>& date);
constexpr const char* kRunLiveSymbol = "tavik_run_live";
constexpr const char* kLiveModuleName = "tavik-decode-live.so";

} // namespace tavik::cli
