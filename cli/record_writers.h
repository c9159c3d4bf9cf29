#pragma once
// The two output formats of tavik-decode. Each writer appends to a caller's buffer and
// keeps its output valid (JSON, RFC 4180 CSV) whatever bytes the input held.

#include "reception.h"
#include "telemetry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::cli {

enum class OutputFormat { Jsonl, Csv };

// One decoded frame line with where it came from.
struct DecodedFrame {
    std::uint64_t frame_number = 0; // 1-based among recognised lines
    std::uint64_t line_number = 0;  // 1-based input line; 0 for a frame that came on no line (null, empty)
    bool timestamped = false;
    FrameBuffer bytes;
    Tlm_Record record; // Time_Label: the upper-cased label of a timestamped line, else empty
    // Where and when a live frame was heard; its fields follow frame_hex. Null for logs.
    const Reception* reception = nullptr;
};

// The columns a reception adds after frame_hex.
inline constexpr const char* kReceptionColumns[] = {"received_at", "station", "source", "rssi", "snr", "frequency_error"};

// "2026-12-13T03:04:05.678Z"
std::string iso_utc_ms(std::int64_t ms_since_epoch);

// A JSON string of UTF-8 text (a station, a source): bytes that are not UTF-8 become
// U+FFFD, control characters are escaped.
void append_json_utf8_string(std::string_view text, std::string& out);

// A CSV field of UTF-8 text: the same U+FFFD for bytes that are not UTF-8, quoted when it
// holds a comma, a quote or a control character.
void append_csv_utf8_field(std::string_view text, std::string& out);

// One JSON object and LF.
void write_jsonl_record(const DecodedFrame& frame, std::string& out);

// The header row and each record row, both ending in CR LF. with_reception adds the
// reception columns; every record must then carry one.
void write_csv_header(std::string& out, bool with_reception = false);
void write_csv_record(const DecodedFrame& frame, std::string& out);

} // namespace tavik::cli
