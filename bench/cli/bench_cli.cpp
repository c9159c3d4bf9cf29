// Throughput of tavik-decode's own road, in process: line reader, recognition, decoding
// and one writer, over a 5,000-frame log fed in the program's chunk size.

#include "frame_gen.h"
#include "log_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

const std::string& sample_input()
{
    static const std::string log = [] {
        std::string text;
        tavik::cli::append_log(0, 5000, text);
        return text;
    }();
    return log;
}

void decode_log(benchmark::State& state, tavik::cli::OutputFormat format)
{
    constexpr std::size_t kChunk = 256 * 1024; // as the program reads
    constexpr std::size_t kFlush = 1024 * 1024;
    const std::string& input = sample_input();
    std::string out;
    out.reserve(kFlush + 64 * 1024);
    for (auto _ : state) {
        tavik::cli::LogDecoder decoder(format);
        decoder.begin(out);
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            decoder.feed(std::string_view(input).substr(at, kChunk), out);
            if (out.size() >= kFlush) {
                benchmark::DoNotOptimize(out.data());
                out.clear();
            }
        }
        decoder.end_of_input(out);
        benchmark::DoNotOptimize(out.data());
        out.clear();
        if (decoder.frames_decoded() != 5000)
            state.SkipWithError("not every frame was decoded");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 5000),
                                                    benchmark::Counter::kIsRate);
}

void BM_DecodeJsonl(benchmark::State& state) { decode_log(state, tavik::cli::OutputFormat::Jsonl); }
void BM_DecodeCsv(benchmark::State& state) { decode_log(state, tavik::cli::OutputFormat::Csv); }

BENCHMARK(BM_DecodeJsonl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCsv)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
