// The pipeline against the one-thread decoder over arbitrary bytes: whatever the threads,
// the batch size, the chunks, where the inputs end or break off and where the pipeline
// hands on what it was fed (as a live input's pauses make it), the same bytes out and the
// same counts.

#include "fuzz_support.h"
#include "log_decoder.h"
#include "parallel_decoder.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace tavik::cli;

namespace {

// The chunks, input ends, breaks and pauses of one run, drawn from a seed, applied to both
// decoders.
template <class Feed, class End, class Broken, class Pause>
void feed_all(std::string_view input, std::uint32_t seed, Feed feed, End end, Broken broken, Pause pause)
{
    std::uint32_t x = seed | 1;
    std::size_t at = 0;
    while (at < input.size()) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::size_t length = (x & 0x100) ? (x % 700) : (x % 7);
        if (length > input.size() - at)
            length = input.size() - at;
        feed(input.substr(at, length));
        at += length;
        if ((x & 0x3E00) == 0)
            end(); // one input ends here and the next begins
        else if ((x & 0x3E00) == 0x200)
            broken();
        else if ((x & 0xC000) == 0)
            pause();
    }
    end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // First the shape: threads, batch size, chunk seed; then the input.
    ParallelDecoder::Options options;
    options.threads = 1 + data[0] % 3;
    options.batch_bytes = 1 + (data[1] | (data[2] & 0x0F) << 8);
    options.batches_in_flight = data[2] >> 6;
    const std::uint32_t seed = data[3] | data[0] << 8 | data[1] << 16;
    const std::string_view input(reinterpret_cast<const char*>(data) + 4, size - 4);

    for (OutputFormat format : {OutputFormat::Jsonl, OutputFormat::Csv}) {
        LogDecoder one(format);
        std::string expected;
        one.begin(expected);
        feed_all(
            input, seed, [&](std::string_view chunk) { one.feed(chunk, expected); },
            [&] { one.end_of_input(expected); }, [&] { one.input_broken_off(); }, [] {});

        std::string got;
        ParallelDecoder many(
            format, [&got](std::string& text, std::vector<DecodedFrame>&) { got += text; }, options);
        many.begin();
        feed_all(
            input, seed, [&](std::string_view chunk) { many.feed(chunk); }, [&] { many.end_of_input(); },
            [&] { many.input_broken_off(); }, [&] { many.finish(); });
        many.finish();

        FUZZ_CHECK(got == expected);
        FUZZ_CHECK(many.frames_decoded() == one.frames_decoded());
        FUZZ_CHECK(many.other_lines() == one.other_lines());
    }
    return 0;
}
