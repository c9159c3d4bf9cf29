#pragma once
// KISS framing as a TNC sends it over TCP: FEND (C0) around each frame, FESC (DB)
// followed by TFEND (DC) or TFESC (DD) for a data byte C0 or DB. The first byte of a
// frame is the port (high nibble) and command (low nibble). Data frames on port 0 carry
// one frame each; a timestamp frame (0x09, 8 bytes big-endian milliseconds since the
// epoch) gives the reception time of the data frame after it.

#include "field_readers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik::receive {

struct KissFrame {
    FrameBuffer frame;
    std::optional<std::int64_t> received_at_ms; // from a timestamp frame just before
};

struct KissCounts {
    std::uint64_t frames = 0;
    std::uint64_t wrong_length = 0;  // port-0 data frames that are no 143-byte frame starting 8E
    std::uint64_t bad_frames = 0;    // a bad escape, too long, a malformed timestamp (or one past year 9999)
    std::uint64_t other_frames = 0;  // other ports and commands, ignored
    std::uint64_t garbage_bytes = 0; // bytes outside any frame
};

class KissDeframer {
public:
    static constexpr std::uint8_t kFend = 0xC0;
    static constexpr std::uint8_t kFesc = 0xDB;
    static constexpr std::uint8_t kTfend = 0xDC;
    static constexpr std::uint8_t kTfesc = 0xDD;
    static constexpr std::uint8_t kData = 0x00;
    static constexpr std::uint8_t kTimestamp = 0x09;
    // Longer than any frame worth reading; past it a frame is dropped whole.
    static constexpr std::size_t kLongestFrame = 1024;
    // 9999-12-31T23:59:59.999Z: a later timestamp is malformed, as no date can show it.
    static constexpr std::uint64_t kLatestTimestampMs = 253402300799999ull;

    using FrameHandler = std::function<void(const KissFrame&)>;
    explicit KissDeframer(FrameHandler on_frame) : on_frame_(std::move(on_frame)) {}

    void feed(std::string_view bytes);
    // The connection broke: a half frame is counted and dropped; bytes up to the next
    // FEND are outside any frame again.
    void reset();

    const KissCounts& counts() const { return counts_; }

private:
    void end_frame();

    FrameHandler on_frame_;
    enum class State { Outside, Inside, Escape, Skipping } state_ = State::Outside;
    std::vector<std::uint8_t> body_;
    bool bad_escape_ = false;
    std::optional<std::int64_t> timestamp_ms_;
    KissCounts counts_;
};

} // namespace tavik::receive
