// The window receiving from a loopback broker: from publish to the grid showing the
// frame, and a keystroke in the input box while frames arrive at 50 a second. And the
// window reading a long log file: how long the event loop waits for a turn.

#include "base64_text.h"
#include "event_loop_gaps.h"
#include "form1.h"
#include "frame_builder.h"
#include "frame_gen.h"
#include "loopback_broker.h"
#include "receive_menu.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

using namespace tavik::testing;

namespace {

const std::string kTopic = "tinygs/bench/station/tele/rx";

std::string message(int frame_number)
{
    const auto bytes = FrameBuilder().set("Frame Number", frame_number).text_field("TAVIK-1 HELLO").bytes();
    return "{\"data\":\"" + base64(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
           + "\",\"rssi\":-110,\"snr\":4.5}";
}

template <class Done>
bool run_until(Done&& done, int timeout_ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct ReceivingWindow {
    LoopbackBroker broker;
    tavik::Form1 form;
    tavik::ReceiveMenu* menu = nullptr;
    ReceivingWindow()
    {
        form.show();
        menu = form.findChild<tavik::ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
        const QString address = QStringLiteral("mqtt://127.0.0.1:%1/tinygs/+/+/tele/rx").arg(broker.port());
        if (!menu || !menu->start(address)
            || !run_until([&] { return form.Text7()->text().startsWith(QStringLiteral("Listening on")); }))
            throw std::runtime_error("the window did not listen");
    }
};

// One frame at a time: from handing it to the broker until the grid's Frame Number box
// shows it. The median of 60 is the iteration's time.
void BM_PublishToGrid(benchmark::State& state)
{
    ReceivingWindow window;
    Publisher publisher(window.broker.port());
    std::vector<double> latencies_ms;
    int n = 1000;
    for (auto _ : state) {
        latencies_ms.clear();
        for (int i = 0; i < 60; ++i) {
            const QString shown = QString::number(++n);
            const auto start = std::chrono::steady_clock::now();
            publisher.publish(kTopic, message(n));
            if (!run_until([&] { return window.form.Text1(0)->text() == shown; })) {
                state.SkipWithError("a frame did not reach the grid within 5 s");
                return;
            }
            latencies_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(latencies_ms.begin(), latencies_ms.end());
        state.SetIterationTime(latencies_ms[latencies_ms.size() / 2] / 1000.0);
    }
    state.counters["p90_ms"] = latencies_ms[latencies_ms.size() * 9 / 10];
}
BENCHMARK(BM_PublishToGrid)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A character typed at the end of the box (and erased, in turn) while another thread
// publishes 50 frames a second: the time until the window has handled it and whatever
// arrived meanwhile. The median of 100 keystrokes.
void BM_KeystrokeWhileReceiving(benchmark::State& state)
{
    ReceivingWindow window;
    std::atomic<bool> publishing{true};
    std::thread publisher_thread([&] {
        Publisher publisher(window.broker.port());
        for (int n = 1; publishing; ++n) {
            publisher.publish(kTopic, message(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto* text8 = window.form.findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    run_until([&] { return window.menu->frames_received() >= 100; }, 10000);
    std::vector<double> keystrokes_ms;
    for (auto _ : state) {
        keystrokes_ms.clear();
        for (int k = 0; k < 100; ++k) {
            run_until([] { return false; }, 7); // frames arrive in between
            const auto start = std::chrono::steady_clock::now();
            QTextCursor cursor(text8->document());
            cursor.movePosition(QTextCursor::End);
            if (k % 2 == 0)
                cursor.insertText(QStringLiteral("A"));
            else
                cursor.deletePreviousChar();
            QApplication::processEvents();
            keystrokes_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(keystrokes_ms.begin(), keystrokes_ms.end());
        state.SetIterationTime(keystrokes_ms[keystrokes_ms.size() / 2] / 1000.0);
    }
    publishing = false;
    publisher_thread.join();
    state.counters["p90_ms"] = keystrokes_ms[keystrokes_ms.size() * 9 / 10];
    state.counters["max_ms"] = keystrokes_ms.back();
    state.counters["frames_received"] = static_cast<double>(window.menu->frames_received());
}
BENCHMARK(BM_KeystrokeWhileReceiving)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Receive > Log file… on a log of 100,000 frames, without follow: the time until the
// source has finished, and the longest the event loop went without a turn meanwhile (a
// zero-timeout timer notes each turn); a keystroke waits at least that long.
void BM_LogFileOfHundredThousandFrames(benchmark::State& state)
{
    constexpr std::uint64_t kFrames = 100000;
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("day.log"));
    {
        std::string text;
        tavik::cli::append_log(0, kFrames, text);
        std::ofstream(log.toStdString(), std::ios::binary) << text;
    }
    tavik::Form1 form;
    form.show();
    auto* menu = form.findChild<tavik::ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    if (!menu) {
        state.SkipWithError("no Receive menu");
        return;
    }
    for (auto _ : state) {
        EventLoopGaps gaps;
        gaps.start();
        menu->start(QStringLiteral("file:") + log);
        const bool ended = run_until([&] { return !menu->receiving(); }, 120000);
        gaps.note();
        state.SetIterationTime(gaps.elapsed_seconds());
        gaps.report(state);
        if (!ended) {
            state.SkipWithError("the log was not read within 120 s");
            return;
        }
    }
    state.counters["frames_received"] = static_cast<double>(menu->frames_received());
    if (menu->frames_received() != kFrames)
        state.SkipWithError("not every frame of the log was received");
}
BENCHMARK(BM_LogFileOfHundredThousandFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window archives what it receives: into a scratch folder, not the user's archive.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
