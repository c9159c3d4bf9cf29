// The line joiner over arbitrary bytes: the frames and counts do not depend on how the
// bytes are cut into chunks (the first byte picks the cut); every frame starts with 8E
// and takes 286 characters of input; its label is the line's, upper-cased; counts match
// what was delivered.

#include "ansi_text.h"
#include "fuzz_support.h"
#include "line_joiner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Run {
    std::vector<std::string> frames;
    std::vector<std::string> labels;
    tavik::receive::LineJoinerCounts counts;
};

Run join(std::string_view text, std::size_t chunk)
{
    Run run;
    tavik::receive::LineJoiner joiner([&](const tavik::receive::JoinedFrame& f) {
        run.frames.emplace_back(reinterpret_cast<const char*>(f.frame.data()), tavik::kFrameLength);
        run.labels.push_back(f.time_label);
    });
    for (std::size_t at = 0; at < text.size(); at += chunk)
        joiner.feed(text.substr(at, chunk));
    joiner.finish();
    run.counts = joiner.counts();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view text = tavik::fuzz::as_text(data + 1, size - 1);
    const Run whole = join(text, text.size() + 1);
    const Run cut = join(text, chunk);
    FUZZ_CHECK(whole.frames == cut.frames);
    FUZZ_CHECK(whole.labels == cut.labels);
    FUZZ_CHECK(whole.counts.frames == cut.counts.frames);
    FUZZ_CHECK(whole.counts.other_lines == cut.counts.other_lines);
    FUZZ_CHECK(whole.counts.dropped_pieces == cut.counts.dropped_pieces);
    FUZZ_CHECK(whole.counts.overlong_lines == cut.counts.overlong_lines);
    FUZZ_CHECK(whole.counts.frames == whole.frames.size());
    // Each frame needs 286 characters of input.
    FUZZ_CHECK(whole.frames.size() * 286 <= text.size());
    const std::string upper = tavik::upper_cased_1252(text);
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        FUZZ_CHECK(static_cast<std::uint8_t>(whole.frames[i][0]) == 0x8E);
        FUZZ_CHECK(whole.labels[i].empty() || (whole.labels[i].size() == 8 && whole.labels[i][2] == ':'));
        FUZZ_CHECK(whole.labels[i].empty() || upper.find(whole.labels[i]) != std::string::npos);
    }
    return 0;
}
