#pragma once
// Made-up but plausible TAVIK frames, laid out by Parameter_Table: the sample log, test
// fixtures and benchmark inputs all come from here.

#include "telemetry.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::cli {

// What one frame holds: for each parameter a whole number written little-endian over its
// positions (for a raw-only parameter these are simply its bytes), and the text field.
struct FrameContent {
    std::array<std::int64_t, kParameterCount> fields{};
    std::string text_field; // at most 24 bytes; the rest stays zero

    // Sets the field of the parameter with this caption; throws std::invalid_argument
    // when no parameter has it.
    void set(std::string_view caption, std::int64_t value);
};

// The marker, the fields and the text field; every other byte is zero.
FrameBuffer build_frame(const FrameContent& content);

// Frame n (from 0) of an endless made-up pass: temperatures near 23 C, battery near
// 7400 mV, TX power 20, a GLONASS track, the text "TAVIK-1 HELLO FROM ORBIT".
FrameContent plausible_frame(std::uint64_t n);

// "HH:MM:SS" of frame n: one frame every 10 s from 10:15:00, round the clock.
std::string time_label_of(std::uint64_t n);

// 286 upper-case hex digits.
std::string frame_hex(const FrameBuffer& frame);

// One line: the time label, one space and the hex, or the hex alone when the label is
// empty; then CR LF.
void append_frame_line(const FrameBuffer& frame, std::string_view time_label, std::string& out);

// Frames first .. first + count - 1 of the pass as lines; every fourth is bare.
void append_log(std::uint64_t first, std::uint64_t count, std::string& out);

// The same frames as a receiver prints them among its own lines: each frame line
// follows a signal report, every tenth an empty line, every fiftieth a comment.
void append_mixed_log(std::uint64_t first, std::uint64_t count, std::string& out);

} // namespace tavik::cli
