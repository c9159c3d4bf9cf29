#pragma once
// Turns the text a receiver prints (on a serial port or into a log file) into frames.
// A line is hex, with or without an "HH:MM:SS " label; CR LF, LF and a lone CR all end
// a line. A long packet may come as several lines of at most 254 hex characters: the
// pieces that follow one starting with 8E are joined while they add up to one frame.
// A log, read whole or followed, takes tavik-decode's rules instead, so that it gives the
// same frames by every road.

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

enum class LineRules {
    // A serial receiver: every frame line the window takes when pasted (as Log), and
    // besides, lines of hex digits with blanks around them or after their label.
    Receiver,
    // A frame line is exactly what tavik-decode and the window take (recognise_line),
    // its label upper-cased as they store it; a byte order mark before the input's first
    // line is skipped. Pieces are still joined: neither of them would take them.
    Log,
};

class LineJoiner {
public:
    static constexpr std::size_t kLongestLine = 64 * 1024;
    static constexpr std::size_t kLongestPiece = 254;

    using FrameHandler = std::function<void(const JoinedFrame&)>;
    explicit LineJoiner(FrameHandler on_frame, LineRules rules = LineRules::Receiver)
        : on_frame_(std::move(on_frame)), rules_(rules)
    {
    }

    void feed(std::string_view bytes);
    // The input ends (a file read to its end, a port closed): its last line counts too,
    // and pieces still waiting are dropped.
    void finish();
    // The connection broke: a half line and waiting pieces are dropped and counted; what
    // comes after starts a new line.
    void reset();
    // The input is read from some way into it (a followed file from its end): its first
    // line is no file's first, and a byte order mark there is no mark.
    void read_from_middle() { at_input_start_ = false; }

    const LineJoinerCounts& counts() const { return counts_; }

private:
    void take_line(std::string_view line);
    // A frame line by tavik-decode's rules is taken whole; false leaves the line to be
    // looked at as a piece.
    bool took_frame_line(std::string_view line);
    void drop_pieces();

    FrameHandler on_frame_;
    const LineRules rules_;
    bool at_input_start_ = true; // the next line is the input's first
    std::string line_;
    bool skipping_overlong_ = false;
    bool last_was_cr_ = false;
    std::string pieces_;      // hex text joined so far, empty when no frame is begun
    std::string piece_label_; // label of the first piece
    std::size_t piece_count_ = 0;
    LineJoinerCounts counts_;
};

} // namespace tavik::receive
