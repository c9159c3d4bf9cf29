// File > Add to archive with 200,000 frames in the input box: the longest wait of the
// window's event loop (a keystroke, a repaint) from the confirmed dialog until the status
// line says how many were new, by the clock and by the window thread's CPU time. The
// add runs on a thread of its own; before it did, the whole add was one gap (about 10 s
// of the window thread's CPU time on a two-core machine, 20 s by the clock).
//   BM_AddToArchive/locked:0   into an empty archive
//   BM_AddToArchive/locked:1   the same while another connection holds the write lock
//                              for the first two seconds
//   BM_StoreBesideEmptyLoop    the floor: the same store on a thread beside an event loop
//                              that has nothing to do. On a small virtual machine the
//                              interrupts of the store's disk writes are served on either
//                              core and counted to whichever thread ran there, so even an
//                              empty loop shows gaps of 10 to 20 ms of "CPU time".
#include "archive.h"
#include "archive_date_dialog.h"
#include "code_page.h"
#include "event_loop_gaps.h"
#include "form1.h"
#include "frames.h"
#include "message_box.h"
#include "text_ingest.h"
#include "text_box.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kFrames = 200000;
constexpr auto kLockHeld = std::chrono::seconds(2);

const QString& many_frames()
{
    static const QString text = tavik_bench::frame_lines(kFrames, 11);
    return text;
}

// Another writer: its own connection on its own thread, holding the write lock a while.
std::thread hold_write_lock(const QString& path, std::atomic<bool>& holding)
{
    return std::thread([path, &holding] {
        const QString name = QStringLiteral("bench-lock-holder");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                    holding = true;
                    std::this_thread::sleep_for(kLockHeld);
                    query.exec(QStringLiteral("COMMIT"));
                }
            }
            holding = true; // also when it failed: the benchmark must not wait forever
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
}

void BM_AddToArchive(benchmark::State& state)
{
    const bool locked = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir data_home(QDir::tempPath() + QStringLiteral("/bench_window_archive-XXXXXX"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home.path()));
        QStringList messages;
        tavik::set_message_capture([&](const QString&, const QString& text) { messages << text; });
        tavik::set_archive_date_capture([](const QDate&) { return std::optional<QDate>(QDate(2026, 6, 1)); });
        auto form = std::make_unique<tavik::Form1>();
        form->show();
        form->Text8()->setPlainText(many_frames());
        // The window's first paints after the paste are no part of the add.
        for (const auto settle = std::chrono::steady_clock::now();
             std::chrono::steady_clock::now() - settle < std::chrono::milliseconds(300);)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::atomic<bool> holding{false};
        std::thread holder;
        if (locked) {
            QDir().mkpath(data_home.filePath(QStringLiteral("tavik")));
            { tavik::archive::Archive made(form->archive_location().toStdString(), tavik::archive::Archive::Mode::CreateOrOpen); }
            holder = hold_write_lock(form->archive_location(), holding);
            while (!holding)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.ResumeTiming();

        EventLoopGaps gaps;
        gaps.start();
        form->findChild<QAction*>(QStringLiteral("MnuAddToArchive"))->trigger();
        const auto start = std::chrono::steady_clock::now();
        while (form->adding_to_archive() && std::chrono::steady_clock::now() - start < std::chrono::minutes(3))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        gaps.note();
        state.SetIterationTime(gaps.elapsed_seconds());
        gaps.report(state);
        if (holder.joinable())
            holder.join();
        const QString status = form->Text7()->text();
        form.reset();
        tavik::set_message_capture({});
        tavik::set_archive_date_capture({});
        if (!status.startsWith(QStringLiteral("%1 of %1 frames new").arg(kFrames))) {
            std::fprintf(stderr, "bench_window_archive: %s %s\n", qPrintable(status), qPrintable(messages.join(' ')));
            state.SkipWithError("the add did not store every frame");
        }
    }
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_AddToArchive)->ArgName("locked")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StoreBesideEmptyLoop(benchmark::State& state)
{
    // Lines joined by CR LF, as the window hands the box's text over.
    QString crlf = many_frames();
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const std::string text = tavik::code_page::to_bytes(crlf);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/bench_window_archive-XXXXXX"));
        const std::string location = folder.filePath(QStringLiteral("archive.sqlite")).toStdString();
        state.ResumeTiming();
        EventLoopGaps gaps;
        gaps.start();
        std::atomic<bool> done{false};
        tavik::archive::TextIngestOutcome outcome;
        std::thread store([&] {
            const std::atomic<bool> never{false};
            outcome = tavik::archive::ingest_text(location, text, 0, "bench", never);
            done = true;
        });
        while (!done)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        gaps.note();
        store.join();
        state.SetIterationTime(gaps.elapsed_seconds());
        gaps.report(state);
        if (outcome.new_frames != static_cast<std::uint64_t>(kFrames)) {
            std::fprintf(stderr, "bench_window_archive: %llu new frames; %s\n",
                static_cast<unsigned long long>(outcome.new_frames), outcome.error.c_str());
            state.SkipWithError("the store did not store every frame");
        }
    }
}
BENCHMARK(BM_StoreBesideEmptyLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
