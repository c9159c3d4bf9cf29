// The main window's costs as a user meets them: a paste, a keystroke (into a big log
// too, at its end, in its middle and at its start), a big paste, the memory that typing
// leaves behind, and the time to the first shown window.
#include "form1.h"
#include "frames.h"
#include "input_text.h"
#include "resident_memory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

QPlainTextEdit* text8_of(tavik::Form1& form)
{
    auto* text8 = form.findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    if (text8 == nullptr) {
        std::fprintf(stderr, "bench_window: Form1 has no QPlainTextEdit named Text8\n");
        std::exit(1);
    }
    return text8;
}

std::unique_ptr<tavik::Form1> shown_form()
{
    auto form = std::make_unique<tavik::Form1>();
    form->show();
    QApplication::processEvents();
    return form;
}

// Sets the text as a paste does, and lets the window finish what the change started.
void paste(QPlainTextEdit* text8, const QString& text)
{
    text8->setPlainText(text);
    QApplication::processEvents();
}

// One typed character at the end of the box, or one backspace there.
void keystroke(QPlainTextEdit* text8, bool type)
{
    QTextCursor cursor(text8->document());
    cursor.movePosition(QTextCursor::End);
    if (type)
        cursor.insertText(QStringLiteral("A"));
    else
        cursor.deletePreviousChar();
    QApplication::processEvents();
}

// Runs first, in a heap that no other benchmark has churned yet.
// Typing must not pile up memory: RSS after 1,000 keystrokes (typing and erasing one
// character in turn) against RSS right after the first paste of 100 frames.
void BM_MemoryAfter1000Keystrokes(benchmark::State& state)
{
    double after_paste = 0;
    double after_keys[4] = {};
    for (auto _ : state) {
        auto form = shown_form();
        QPlainTextEdit* text8 = text8_of(*form);
        paste(text8, tavik_bench::frame_lines(100, 4));
        after_paste = tavik::testing::resident_mib();
        for (int k = 0; k < 1000; ++k) {
            keystroke(text8, k % 2 == 0);
            if ((k + 1) % 250 == 0)
                after_keys[k / 250] = tavik::testing::resident_mib();
        }
    }
    state.counters["rss_after_paste_MiB"] = after_paste;
    // The growth after each quarter tells a bound that fills up from a steady leak.
    state.counters["growth_250_MiB"] = after_keys[0] - after_paste;
    state.counters["growth_500_MiB"] = after_keys[1] - after_paste;
    state.counters["growth_750_MiB"] = after_keys[2] - after_paste;
    state.counters["growth_MiB"] = after_keys[3] - after_paste;
}
BENCHMARK(BM_MemoryAfter1000Keystrokes)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two different texts so that every paste really changes the box.
void paste_frames(benchmark::State& state, int frames)
{
    const QString texts[2] = {tavik_bench::frame_lines(frames, 1), tavik_bench::frame_lines(frames, 2)};
    auto form = shown_form();
    QPlainTextEdit* text8 = text8_of(*form);
    int which = 0;
    for (auto _ : state) {
        paste(text8, texts[which]);
        which ^= 1;
    }
    // A paste that decoded nothing would time nothing.
    if (form->telemetry().Frame_Count != frames)
        state.SkipWithError("the paste did not give one record per frame line");
    state.counters["frames"] = frames;
}

void BM_Paste100Frames(benchmark::State& state) { paste_frames(state, 100); }
BENCHMARK(BM_Paste100Frames)->Unit(benchmark::kMillisecond);

void BM_Paste5000Frames(benchmark::State& state) { paste_frames(state, 5000); }
BENCHMARK(BM_Paste5000Frames)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KeystrokeInto100Frames(benchmark::State& state)
{
    auto form = shown_form();
    QPlainTextEdit* text8 = text8_of(*form);
    paste(text8, tavik_bench::frame_lines(100, 3));
    if (form->telemetry().Frame_Count != 100) {
        state.SkipWithError("the paste did not give 100 records");
        return;
    }
    bool type = true;
    for (auto _ : state) {
        keystroke(text8, type);
        type = !type;
    }
}
BENCHMARK(BM_KeystrokeInto100Frames)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values);

// A keystroke at the end of a log of 10,000 lines, as many as List1 and Text3 keep: every
// change parses all of them again. Each keystroke is timed alone; median_ms is the median
// of them, steadier than the mean on a shared machine.
void keystroke_into(benchmark::State& state, const QString& text, int frames)
{
    auto form = shown_form();
    QPlainTextEdit* text8 = text8_of(*form);
    paste(text8, text);
    if (form->telemetry().Frame_Count != frames) {
        state.SkipWithError("the paste did not give one record per frame line");
        return;
    }
    std::vector<double> times;
    bool type = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        keystroke(text8, type);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        type = !type;
    }
    state.counters["median_ms"] = median(times);
    state.counters["lines"] = text8->blockCount();
}

void BM_KeystrokeInto10000Frames(benchmark::State& state)
{
    keystroke_into(state, tavik_bench::frame_lines(10000, 5), 10000);
}
BENCHMARK(BM_KeystrokeInto10000Frames)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_KeystrokeInto10000MixedLines(benchmark::State& state)
{
    keystroke_into(state, tavik_bench::mixed_lines(10000, 6), tavik_bench::mixed_line_frames(10000));
}
BENCHMARK(BM_KeystrokeInto10000MixedLines)->Unit(benchmark::kMillisecond)->Iterations(40);

// Where in a long log the typing happens: at its end, in its middle line, at its start.
// Typing at the start turns the first frame into a note: every count behind it moves, and
// the grid and the chart show other records.
enum class Place { End, Middle, Start };

int place_position(QPlainTextEdit* text8, Place place)
{
    QTextDocument* document = text8->document();
    switch (place) {
    case Place::End: return document->characterCount() - 1;
    case Place::Middle: return document->findBlockByNumber(document->blockCount() / 2).position() + 100;
    case Place::Start: return 0;
    }
    return 0;
}

// One character typed at the place, or the one typed there erased.
void keystroke_at(QPlainTextEdit* text8, int position, bool type)
{
    QTextCursor cursor(text8->document());
    cursor.setPosition(position);
    if (type)
        cursor.insertText(QStringLiteral("A"));
    else
        cursor.deleteChar();
    QApplication::processEvents();
}

// A keystroke into a log of the given frames, at the place, each keystroke timed alone.
// qt_ms: the same keystrokes with the window's handlers of the change taken off (the
// parse, and the parser's text that follows the box), so the box's own work alone: the
// change into the document, its layout and paint.
void keystroke_into_log(benchmark::State& state, int frames, Place place)
{
    auto form = shown_form();
    QPlainTextEdit* text8 = text8_of(*form);
    paste(text8, tavik_bench::frame_lines(frames, 7));
    if (form->telemetry().Frame_Count != frames) {
        state.SkipWithError("the paste did not give one record per frame line");
        return;
    }
    const int position = place_position(text8, place);
    std::vector<double> times;
    bool type = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        keystroke_at(text8, position, type);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        type = !type;
    }
    if (!type)
        keystroke_at(text8, position, false);
    state.counters["median_ms"] = median(times);

    QObject::disconnect(text8, &QPlainTextEdit::textChanged, form.get(), nullptr);
    QObject::disconnect(text8->document(), nullptr, text8->findChild<tavik::InputText*>(), nullptr);
    std::vector<double> qt_times;
    for (int k = 0; k < 10; ++k) {
        const auto start = std::chrono::steady_clock::now();
        keystroke_at(text8, position, k % 2 == 0);
        qt_times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["qt_ms"] = median(qt_times);
}

void BM_KeystrokeAtEndOf50000Frames(benchmark::State& state) { keystroke_into_log(state, 50000, Place::End); }
BENCHMARK(BM_KeystrokeAtEndOf50000Frames)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_KeystrokeInMiddleOf50000Frames(benchmark::State& state) { keystroke_into_log(state, 50000, Place::Middle); }
BENCHMARK(BM_KeystrokeInMiddleOf50000Frames)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_KeystrokeAtStartOf50000Frames(benchmark::State& state) { keystroke_into_log(state, 50000, Place::Start); }
BENCHMARK(BM_KeystrokeAtStartOf50000Frames)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_KeystrokeAtStartOf10000Frames(benchmark::State& state) { keystroke_into_log(state, 10000, Place::Start); }
BENCHMARK(BM_KeystrokeAtStartOf10000Frames)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_KeystrokeAtEndOf200000Frames(benchmark::State& state) { keystroke_into_log(state, 200000, Place::End); }
BENCHMARK(BM_KeystrokeAtEndOf200000Frames)->Unit(benchmark::kMillisecond)->Iterations(6);
void BM_KeystrokeAtStartOf200000Frames(benchmark::State& state) { keystroke_into_log(state, 200000, Place::Start); }
BENCHMARK(BM_KeystrokeAtStartOf200000Frames)->Unit(benchmark::kMillisecond)->Iterations(6);



long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Milliseconds from starting a probe process to its first shown window.
double probe_ms(const char* mode)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    const std::string t0 = std::to_string(monotonic_ns());
    const std::string program = TAVIK_STARTUP_PROBE;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode),
        const_cast<char*>(t0.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    std::string reply;
    char buffer[64];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty())
        return -1;
    return std::strtod(reply.c_str(), nullptr);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Start-up of the window program against a bare Qt window, each from process start to
// its first expose, run in turn. The ratio is the median over the rounds of each round's
// ratio: on a shared machine the runs of a round see the same load, which shifts whole
// stretches of runs by ten milliseconds and more.
// Two plain Qt windows in the same rounds, for information: one line of text, and a menu
// bar alone. A bare window never loads a font; these show what a window pays for its text
// and its menu bar before any control of its own.
// The target (at most 1.5) holds on a real X server, where both windows also pay for the
// connection: scripts/run-benchmarks.sh runs this once more under Xvfb. Offscreen, the
// figures are for information.
void BM_StartupRatio(benchmark::State& state)
{
    const char* const modes[] = {"bare", "form1", "text", "menu"};
    constexpr std::size_t kModes = std::size(modes);
    std::vector<double> times[kModes];
    std::vector<double> ratios[kModes];
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            double ms[kModes];
            for (std::size_t m = 0; m < kModes; ++m) {
                ms[m] = probe_ms(modes[m]);
                if (ms[m] <= 0) {
                    state.SkipWithError("the start-up probe failed");
                    return;
                }
                times[m].push_back(ms[m]);
            }
            for (std::size_t m = 1; m < kModes; ++m)
                ratios[m].push_back(ms[m] / ms[0]);
        }
    }
    state.counters["bare_ms"] = median(times[0]);
    state.counters["form1_ms"] = median(times[1]);
    state.counters["ratio"] = median(ratios[1]);
    state.counters["text_ratio"] = median(ratios[2]);
    state.counters["menu_ratio"] = median(ratios[3]);
}
BENCHMARK(BM_StartupRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // No display needed: the window draws offscreen, the probes inherit the setting.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
