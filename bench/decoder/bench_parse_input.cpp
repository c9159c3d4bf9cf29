// Parse_Input against the floor of any parser: a bare table-driven hex-to-bytes
// conversion of the same input.
#include "frame_builder.h"
#include "input_parser.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

using namespace tavik;
using tavik::testing::FrameBuilder;

namespace {

// Builds one frame line numbered n with fixed field values; odd n get a time label, even n are
// bare, so both line shapes appear in turn.
std::string frame_line(int n)
{
    const FrameBuilder frame = FrameBuilder()
                                   .set("Frame Number", n)
                                   .set("Frame Time", 1000 + n)
                                   .set("TX Power", 20)
                                   .set("BRK Temp", 23)
                                   .set("Battery Volt", 7400)
                                   .text_field("TAVIK-1 HELLO FROM ORBIT");
    char label[16];
    // Label is n seconds as hh:mm:ss wrapped at a day: n = 3725 gives 3725/3600 = 1, 3725/60 % 60
    // = 2, 3725 % 60 = 5, so "01:02:05".
    std::snprintf(label, sizeof label, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
    return n % 2 ? frame.timestamped_line(label) : frame.bare_line();
}

// 100 frame lines joined by CR LF, as the window hands its text over.
std::string frames_input(int frames)
{
    std::string text;
    // Separators go before every line but the first, so the text has no trailing CR LF.
    for (int n = 1; n <= frames; ++n)
        text += (n > 1 ? "\r\n" : "") + frame_line(n);
    return text;
}

// A receiver log: frame lines among status lines, blank lines and near-misses.
std::string mixed_input(int lines)
{
    std::string text;
    for (int n = 1; n <= lines; ++n) {
        std::string line;
        // Of every five lines, residues 3 and 4 are full frames, so 5000 lines hold 2000 decodable
        // frames among 3000 lines the parser must reject.
        switch (n % 5) {
        case 0: line = "RX: rssi=-112 snr=7.25 freq=436.000 MHz"; break;
        case 1: line = ""; break;
        case 2: line = frame_line(n).substr(1); break; // one character short
        default: line = frame_line(n); break;
        }
        text += (n > 1 ? "\r\n" : "") + line;
    }
    return text;
}

const std::string& input_for(int which)
{
    // Both inputs are built once, on the first call, and shared by every benchmark; any argument
    // other than 0 selects the mixed log.
    static const std::string frames = frames_input(100);
    static const std::string mixed = mixed_input(5000);
    return which == 0 ? frames : mixed;
}

void BM_Parse_Input(benchmark::State& state)
{
    const std::string& text = input_for(static_cast<int>(state.range(0)));
    Telemetry telemetry;
    DecoderSink no_op;
    for (auto _ : state) {
        Parse_Input(telemetry, text, no_op);
        // Keeps the parse from being optimised away, since its only visible result is the
        // telemetry.
        benchmark::DoNotOptimize(telemetry.Frame_Count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(state.range(0) == 0 ? "100 frames" : "5000 mixed lines");
}

// The floor: every pair of input characters through a 256-entry table into a byte.
void BM_Hex_Floor(benchmark::State& state)
{
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        // Characters that are not hex digits, CR and LF included, map to 0 rather than being
        // skipped, so the floor does no validation or line handling.
        for (int c = 0; c < 256; ++c)
            t[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
        return t;
    }();
    const std::string& text = input_for(static_cast<int>(state.range(0)));
    // One byte per character pair; an odd last character is left out.
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (auto _ : state) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(table[in[2 * i]] << 4 | table[in[2 * i + 1]]);
        benchmark::DoNotOptimize(bytes.data());
        // Forces the table writes to memory each iteration so the loop cannot be dropped as dead.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(state.range(0) == 0 ? "100 frames" : "5000 mixed lines");
}

} // namespace

BENCHMARK(BM_Parse_Input)->Arg(0)->Arg(1);
BENCHMARK(BM_Hex_Floor)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
