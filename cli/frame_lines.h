#pragma once
// The sequential front of tavik-decode: bytes in, numbered frame lines out. Byte order
// marks, line ends and recognition live here once, for the one-thread decoder and the
// pipeline alike; what is done with a frame line is the caller's.

#include "input_parser.h"
#include "line_reader.h"
#include "record_writers.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik::cli {

// One recognised frame line. The views are valid only during the call.
struct FrameLine {
    std::string_view text; // the whole line, without its line end
    RecognisedLine recognised;
    std::uint64_t frame_number = 0; // 1-based among recognised lines
    std::uint64_t line_number = 0;  // 1-based input line
};

class FrameLines {
public:
    // Calls on_frame(const FrameLine&) for every frame line that the chunk finishes.
    // A UTF-8 byte order mark at the very start of an input is skipped: editors put it
    // there, and it would make the first line no frame.
    template <class OnFrame>
    void feed(std::string_view chunk, OnFrame&& on_frame)
    {
        feed_lines(skip_byte_order_mark(chunk, on_frame), on_frame);
    }

    // One input ends: its unfinished last line is a line of its own. The next input
    // starts anew (its byte order mark too); line numbers go on counting.
    template <class OnFrame>
    void end_of_input(OnFrame&& on_frame)
    {
        if (mark_bytes_ < kDecided)
            feed_lines(kByteOrderMark.substr(0, mark_bytes_), on_frame);
        mark_bytes_ = 0;
        reader_.finish([&](const InputLine& line) { take_line(line, on_frame); });
    }

    // One input broke off: its unfinished last line is dropped.
    void input_broken_off()
    {
        mark_bytes_ = 0;
        reader_.abandon();
    }

    std::uint64_t frames() const { return frames_; }
    // Non-empty lines that were not frames.
    std::uint64_t other_lines() const { return other_lines_; }

private:
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // mark_bytes_ once the input is known to start with a mark or without.
    static constexpr std::size_t kDecided = 3;

    template <class OnFrame>
    void feed_lines(std::string_view text, OnFrame& on_frame)
    {
        reader_.feed(text, [&](const InputLine& line) { take_line(line, on_frame); });
    }

    // The mark may arrive a byte at a time (a pipe); what matched only in part is text.
    template <class OnFrame>
    std::string_view skip_byte_order_mark(std::string_view chunk, OnFrame& on_frame)
    {
        while (mark_bytes_ < kDecided && !chunk.empty()) {
            if (chunk.front() != kByteOrderMark[mark_bytes_]) {
                feed_lines(kByteOrderMark.substr(0, mark_bytes_), on_frame);
                mark_bytes_ = kDecided;
                return chunk;
            }
            ++mark_bytes_;
            chunk.remove_prefix(1);
        }
        return chunk;
    }

    template <class OnFrame>
    void take_line(const InputLine& line, OnFrame& on_frame)
    {
        if (line.length == 0)
            return;
        // A cut line is longer than any frame line, so only whole lines can be frames.
        FrameLine frame;
        if (line.whole())
            frame.recognised = recognise_line(line.text);
        if (frame.recognised.form == LineForm::None) {
            ++other_lines_;
            return;
        }
        frame.text = line.text;
        frame.frame_number = ++frames_;
        frame.line_number = line.number;
        on_frame(static_cast<const FrameLine&>(frame));
    }

    LineReader reader_;
    std::uint64_t frames_ = 0;
    std::uint64_t other_lines_ = 0;
    std::size_t mark_bytes_ = 0; // bytes of a byte order mark seen so far at the input's start
};

// Decodes one frame line into frame, every member set.
void decode_frame_line(const FrameLine& line, DecodedFrame& frame);

// Appends the frame's record in the format.
void write_record(OutputFormat format, const DecodedFrame& frame, std::string& out);

} // namespace tavik::cli
