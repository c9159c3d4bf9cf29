#pragma once
// The two output formats of tavik-decode. Each writer appends to a caller's buffer and
// keeps its output valid (JSON, RFC 4180 CSV) whatever bytes the input held.

#include "telemetry.h"

#include <cstdint>
#include <string>

namespace tavik::cli {

enum class OutputFormat { Jsonl, Csv };

// One decoded frame line with where it came from.
struct DecodedFrame {
    std::uint64_t frame_number = 0; // 1-based among recognised lines
    std::uint64_t line_number = 0;  // 1-based input line
    bool timestamped = false;
    FrameBuffer bytes;
    Tlm_Record record; // Time_Label: the upper-cased label of a timestamped line, else empty
};

// One JSON object and LF.
void write_jsonl_record(const DecodedFrame& frame, std::string& out);

// The header row and each record row, both ending in CR LF.
void write_csv_header(std::string& out);
void write_csv_record(const DecodedFrame& frame, std::string& out);

} // namespace tavik::cli
