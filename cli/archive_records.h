#pragma once
// Records of tavik-archive export: the record tavik-decode writes for the frame, then
// received_at and station of its first reception and how many receptions it has.

#include "archive_export.h"
#include "record_writers.h"

#include <cstdint>
#include <string>

namespace tavik::cli {

// The CSV header row; JSON Lines has none.
void write_export_header(OutputFormat format, std::string& out);

// "frame" is the frame's number in the archive, "line" the record's number in this export.
// Reuses decoded's record between calls.
void write_export_record(OutputFormat format, const archive::ExportedFrame& frame, std::uint64_t ordinal,
                         DecodedFrame& decoded, std::string& out);

} // namespace tavik::cli
