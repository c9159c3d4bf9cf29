#pragma once
// The whole road of tavik-decode without its files, on one thread: bytes in, records
// out. ParallelDecoder shares its front (FrameLines) and its step per frame, and the
// tests hold the pipeline to the bytes this class writes.

#include "frame_lines.h"
#include "record_writers.h"

#include <cstddef>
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
    // A UTF-8 byte order mark at the very start of an input is skipped: editors put it
    // there, and it would make the first line no frame.
    void feed(std::string_view chunk, std::string& out);

    // One input ends: its unfinished last line is a line of its own. The next input
    // starts anew (its byte order mark too); line numbers go on counting.
    void end_of_input(std::string& out);

    // One input broke off: its unfinished last line is dropped, not decoded.
    void input_broken_off();

    std::uint64_t frames_decoded() const { return lines_.frames(); }
    // Non-empty lines that were not frames.
    std::uint64_t other_lines() const { return lines_.other_lines(); }

private:
    void take_frame(const FrameLine& line, std::string& out);

    OutputFormat format_;
    FrameLines lines_;
    DecodedFrame frame_;
};

// "6 frames decoded, 2 non-empty lines were not frames"
std::string summary_text(std::uint64_t frames, std::uint64_t other_lines);

} // namespace tavik::cli
