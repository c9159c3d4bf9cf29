// Live reception through tavik-decode on a loopback broker: from publish to the record
// printed, and a burst of 10,000 frames that must all be decoded and archived. And a log
// of 100,000 frames read by a file source: how long the event loop waits for a turn.

#include "base64_text.h"
#include "archive.h"
#include "child_process.h"
#include "event_loop_gaps.h"
#include "file_source.h"
#include "frame_builder.h"
#include "frame_gen.h"
#include "loopback_broker.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavik::testing;

namespace {

const std::string kProgram = TAVIK_DECODE_PATH;
const std::string kTopic = "tinygs/bench/station/tele/rx";

std::string message(int n)
{
    const auto bytes = FrameBuilder().at(2, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}).bytes();
    return "{\"data\":\"" + base64(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
           + "\",\"rssi\":-110,\"snr\":4.5,\"frequency_error\":-1200,\"crc_error\":false}";
}

std::vector<std::string> live_arguments(int port, const std::string& archive)
{
    std::vector<std::string> args{kProgram};
    if (!archive.empty())
        args.insert(args.end(), {"--archive", archive});
    args.push_back("mqtt://127.0.0.1:" + std::to_string(port) + "/tinygs/+/+/tele/rx");
    return args;
}

struct LiveDecode {
    LoopbackBroker broker;
    ChildProcess decode;
    explicit LiveDecode(const std::string& archive = {}) : decode(live_arguments(broker.port(), archive))
    {
        if (!decode.wait_for_error_text("Listening on"))
            throw std::runtime_error("tavik-decode did not listen: " + decode.error_text());
    }
};

// One message at a time: the time from handing it to the broker until its record has
// been read from tavik-decode's output. The median of 200 is the iteration's time.
void BM_PublishToRecordPrinted(benchmark::State& state)
{
    LiveDecode live;
    Publisher publisher(live.broker.port());
    std::vector<double> latencies_ms;
    int n = 0;
    for (auto _ : state) {
        latencies_ms.clear();
        for (int i = 0; i < 200; ++i) {
            const std::string payload = message(++n);
            const auto start = std::chrono::steady_clock::now();
            publisher.publish(kTopic, payload);
            const std::string line = live.decode.read_line(std::chrono::seconds(5));
            const auto end = std::chrono::steady_clock::now();
            if (line.empty()) {
                state.SkipWithError("a record did not come within 5 s");
                return;
            }
            latencies_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(latencies_ms.begin(), latencies_ms.end());
        state.SetIterationTime(latencies_ms[latencies_ms.size() / 2] / 1000.0);
    }
    state.counters["p90_ms"] = latencies_ms[latencies_ms.size() * 9 / 10];
    state.counters["max_ms"] = latencies_ms.back();
    publisher.wait_all();
}
BENCHMARK(BM_PublishToRecordPrinted)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A fresh archive file, removed with its WAL files at the end.
struct ScratchArchive {
    std::filesystem::path dir = std::filesystem::temp_directory_path()
                                / ("tavik-bench-receive-" + std::to_string(::getpid()));
    ScratchArchive()
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ScratchArchive() { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "archive.sqlite").string(); }
    std::int64_t receptions() const
    {
        tavik::archive::Archive archive(path(), tavik::archive::Archive::Mode::OpenExisting);
        QSqlQuery query(archive.database());
        return query.exec("SELECT count(*) FROM receptions") && query.next() ? query.value(0).toLongLong() : -1;
    }
};

// 10,000 messages published as fast as the broker acknowledges them, into tavik-decode
// --archive: the time until the last record is printed, how many were decoded, and how
// many the archive holds once the program has ended.
void BM_TenThousandFrames(benchmark::State& state)
{
    constexpr int kFrames = 10000;
    ScratchArchive archive;
    LiveDecode live(archive.path());
    Publisher publisher(live.broker.port());
    int decoded = 0;
    double publish_s = 0;
    for (auto _ : state) {
        decoded = 0;
        const auto start = std::chrono::steady_clock::now();
        // Read while publishing, as a consumer of the output would.
        std::thread reader([&] {
            while (decoded < kFrames && !live.decode.read_line(std::chrono::seconds(10)).empty())
                ++decoded;
        });
        for (int n = 1; n <= kFrames; ++n)
            publisher.publish(kTopic, message(n));
        publish_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reader.join();
        const auto end = std::chrono::steady_clock::now();
        publisher.wait_all();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    live.decode.signal(SIGINT);
    const int exit_code = live.decode.wait_exit(std::chrono::seconds(30));
    const std::int64_t archived = exit_code == 0 ? archive.receptions() : -1;
    state.counters["decoded"] = decoded;
    state.counters["archived"] = static_cast<double>(archived);
    state.counters["publish_s"] = publish_s;
    state.counters["frames_per_s"] = benchmark::Counter(decoded, benchmark::Counter::kIsRate);
    if (decoded != kFrames)
        state.SkipWithError(("only " + std::to_string(decoded) + " of 10000 frames decoded").c_str());
    else if (archived != kFrames)
        state.SkipWithError(("only " + std::to_string(archived) + " of 10000 frames archived (exit "
                             + std::to_string(exit_code) + "): " + live.decode.error_text()).c_str());
}
BENCHMARK(BM_TenThousandFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A log of 100,000 frames read without follow by a file source in this process, the
// frames only counted: the time until it has finished, and the longest the event loop
// went without a turn meanwhile (a zero-timeout timer notes each turn). The window needs
// a turn well within 15 ms to answer a keystroke.
void BM_FileOfHundredThousandFrames(benchmark::State& state)
{
    constexpr std::uint64_t kFrames = 100000;
    ScratchArchive folder;
    const std::filesystem::path log = folder.dir / "day.log";
    {
        std::string text;
        tavik::cli::append_log(0, kFrames, text);
        std::ofstream(log, std::ios::binary) << text;
    }
    tavik::receive::SourceAddress address;
    address.kind = tavik::receive::SourceKind::File;
    address.path = log.string();

    int argc = 1;
    char name[] = "bench_receive";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        tavik::receive::FileSource source(address);
        QEventLoop loop;
        EventLoopGaps gaps;
        frames = 0;
        QObject::connect(&source, &tavik::receive::Source::received, [&] { ++frames; });
        QObject::connect(&source, &tavik::receive::Source::finished, [&] {
            gaps.note();
            loop.quit();
        });
        QMetaObject::invokeMethod(&source, [&] { source.start(); }, Qt::QueuedConnection);
        gaps.start();
        loop.exec();
        state.SetIterationTime(gaps.elapsed_seconds());
        gaps.report(state);
    }
    if (frames != kFrames)
        state.SkipWithError(("only " + std::to_string(frames) + " of 100000 frames read").c_str());
}
BENCHMARK(BM_FileOfHundredThousandFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
