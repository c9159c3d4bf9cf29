#pragma once
// Turns the text a receiver prints (on a serial port or into a log file) into frames.
// A line is hex, with or without an "HH:MM:SS " label; CR LF, LF and a lone CR all end
// a line. A long packet may come as several lines of at most 254 hex characters: the
// pieces that follow one starting with 8E are joined while they add up to one frame.

#include "field_readers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavik::receive {

struct JoinedFrame {
    FrameBuffer frame;
    std::string time_label; // the label of the frame's first line, empty when it had none
};

struct LineJoinerCounts {
    std::uint64_t frames = 0;
    std::uint64_t other_lines = 0;    // non-empty lines that were no frame nor piece of one
    std::uint64_t dropped_pieces = 0; // pieces that never added up to a frame
    std::uint64_t overlong_lines = 0; // over kLongestLine bytes without a line end
    std::uint64_t broken_lines = 0;   // half lines cut off by a broken connection
};

class LineJoiner {
public:
    static constexpr std::size_t kLongestLine = 64 * 1024;
    static constexpr std::size_t kLongestPiece = 254;

    using FrameHandler = std::function<void(const JoinedFrame&)>;
    explicit LineJoiner(FrameHandler on_frame) : on_frame_(std::move(on_frame)) {}

    void feed(std::string_view bytes);
    // The input ends (a file read to its end, a port closed): its last line counts too,
    // and pieces still waiting are dropped.
    void finish();
    // The connection broke: a half line and waiting pieces are dropped and counted; what
    // comes after starts a new line.
    void reset();

    const LineJoinerCounts& counts() const { return counts_; }

private:
    void take_line(std::string_view line);
    void drop_pieces();

    FrameHandler on_frame_;
    std::string line_;
    bool skipping_overlong_ = false;
    bool last_was_cr_ = false;
    std::string pieces_;      // hex text joined so far, empty when no frame is begun
    std::string piece_label_; // label of the first piece
    std::size_t piece_count_ = 0;
    LineJoinerCounts counts_;
};

} // namespace tavik::receive
