// The worst hostile inputs, pasted over the whole box the way a user does it (select all,
// paste): 10 MB of frame lines, and one line of a megabyte.
#include "form1.h"
#include "frames.h"
#include "text_box.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QTextCursor>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kTenMegabytesOfFrames = 10 * 1024 * 1024 / 297 + 1; // 297 characters a line

// Select all, paste, and let the window finish what the change started.
void paste_over(tavik::TextBox* text8, const QString& text)
{
    QApplication::clipboard()->setText(text);
    text8->selectAll();
    text8->paste();
    QApplication::processEvents();
}

void paste_in_turn(benchmark::State& state, const QString (&texts)[2], std::int64_t frames)
{
    auto form = std::make_unique<tavik::Form1>();
    form->show();
    QApplication::processEvents();
    tavik::TextBox* text8 = form->Text8();
    paste_over(text8, texts[1]); // the first paste into an empty box is not the case here
    int which = 0;
    for (auto _ : state) {
        paste_over(text8, texts[which]);
        which ^= 1;
    }
    if (form->telemetry().Frame_Count != frames)
        state.SkipWithError("the paste did not give the frames it holds");
    state.SetBytesProcessed(state.iterations() * texts[0].size());
}

void BM_Paste10MB(benchmark::State& state)
{
    static const QString texts[2] = {tavik_bench::frame_lines(kTenMegabytesOfFrames, 5),
                                     tavik_bench::frame_lines(kTenMegabytesOfFrames, 6)};
    paste_in_turn(state, texts, kTenMegabytesOfFrames);
    state.counters["frames"] = kTenMegabytesOfFrames;
}
BENCHMARK(BM_Paste10MB)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_PasteMegabyteLine(benchmark::State& state)
{
    // A frame line, a megabyte of hex digits on one line, another frame line.
    static const QString texts[2] = {
        tavik_bench::frame_lines(1, 7) + QStringLiteral("\n8E") + QString(1024 * 1024, QLatin1Char('A'))
            + QLatin1Char('\n') + tavik_bench::frame_lines(1, 8),
        tavik_bench::frame_lines(1, 9) + QStringLiteral("\n8E") + QString(1024 * 1024, QLatin1Char('B'))
            + QLatin1Char('\n') + tavik_bench::frame_lines(1, 10),
    };
    paste_in_turn(state, texts, 2);
}
BENCHMARK(BM_PasteMegabyteLine)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
