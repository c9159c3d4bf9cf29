// The KISS deframer over arbitrary bytes: frames, times and counts do not depend on the
// chunking (the first byte picks it); every frame is 143 bytes starting 8E; a time comes
// only from a timestamp frame; a frame re-encoded as KISS is read back the same.

#include "fuzz_support.h"
#include "kiss_deframer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using tavik::receive::KissDeframer;
using tavik::receive::KissFrame;

namespace {

struct Run {
    std::vector<std::string> frames;
    std::vector<std::optional<std::int64_t>> times;
    tavik::receive::KissCounts counts;
};

Run deframe(std::string_view bytes, std::size_t chunk)
{
    Run run;
    KissDeframer deframer([&](const KissFrame& f) {
        run.frames.emplace_back(reinterpret_cast<const char*>(f.frame.data()), tavik::kFrameLength);
        run.times.push_back(f.received_at_ms);
    });
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        deframer.feed(bytes.substr(at, chunk));
    run.counts = deframer.counts();
    return run;
}

std::string encode(const std::string& frame)
{
    // A KISS frame opens with FEND (C0) and a command byte; 0 is a data frame on port 0.
    std::string out = "\xC0";
    out += '\0';
    for (char ch : frame) {
        const auto b = static_cast<std::uint8_t>(ch);
        // Standard KISS escaping: C0 becomes DB DC and DB becomes DB DD, so no frame byte can be
        // taken for a delimiter.
        if (b == 0xC0)
            out += "\xDB\xDC";
        else if (b == 0xDB)
            out += "\xDB\xDD";
        else
            out += ch;
    }
    return out + "\xC0";
}

// Compares all five counters one by one, since the counts type is compared here without an
// equality operator.
bool same_counts(const tavik::receive::KissCounts& a, const tavik::receive::KissCounts& b)
{
    return a.frames == b.frames && a.wrong_length == b.wrong_length && a.bad_frames == b.bad_frames
           && a.other_frames == b.other_frames && a.garbage_bytes == b.garbage_bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Adding 1 keeps the chunk between 1 and 32 bytes, so the feeding loop always advances; a zero
    // chunk would never end it.
    const std::size_t chunk = 1 + data[0] % 32;
    const std::string_view bytes = tavik::fuzz::as_text(data + 1, size - 1);
    // A chunk one byte longer than the input gives a single feed of everything (none when empty),
    // the reference the chunked run must match.
    const Run whole = deframe(bytes, bytes.size() + 1);
    const Run cut = deframe(bytes, chunk);
    FUZZ_CHECK(whole.frames == cut.frames);
    FUZZ_CHECK(whole.times == cut.times);
    FUZZ_CHECK(same_counts(whole.counts, cut.counts));
    FUZZ_CHECK(whole.counts.frames == whole.frames.size());
    FUZZ_CHECK(whole.counts.garbage_bytes <= bytes.size());
    // Any timestamp frame needs a 0x09 byte somewhere in the input, so a time seen without one is
    // wrong.
    const bool has_timestamp_command = bytes.find('\x09') != std::string_view::npos;
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        FUZZ_CHECK(static_cast<std::uint8_t>(whole.frames[i][0]) == 0x8E);
        FUZZ_CHECK(!whole.times[i] || (has_timestamp_command && *whole.times[i] >= 0));
        // Feeding in 7-byte chunks makes the re-encoded frame, and sometimes an escape pair,
        // straddle feeds.
        const Run again = deframe(encode(whole.frames[i]), 7);
        FUZZ_CHECK(again.frames.size() == 1 && again.frames[0] == whole.frames[i]);
    }
    return 0;
}
