#pragma once
// The whole road of tavik-decode without its files: bytes in, records out. The program,
// the tests and the benchmarks all drive this one class.

#include "line_reader.h"
#include "record_writers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::cli {

class LogDecoder {
public:
    explicit LogDecoder(OutputFormat format);

    // What goes before the first record (the CSV header).
    void begin(std::string& out);

    // Decodes every frame line that the chunk finishes and appends its record to out.
    void feed(std::string_view chunk, std::string& out);

    // One input ends: its unfinished last line is a line of its own.
    void end_of_input(std::string& out);

    // One input broke off: its unfinished last line is dropped, not decoded.
    void input_broken_off();

    std::uint64_t frames_decoded() const { return frame_.frame_number; }
    // Non-empty lines that were not frames.
    std::uint64_t other_lines() const { return other_lines_; }

private:
    void take_line(const InputLine& line, std::string& out);

    OutputFormat format_;
    LineReader reader_;
    DecodedFrame frame_;
    std::uint64_t other_lines_ = 0;
};

// "6 frames decoded, 2 non-empty lines were not frames"
std::string summary_text(std::uint64_t frames, std::uint64_t other_lines);

} // namespace tavik::cli
