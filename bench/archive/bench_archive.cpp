// The archive's speed on SQLite: ingest of a 200,000-frame log by tavik-decode's own road
// (new, then again), export of 1,000,000 frames as CSV by tavik-archive's, and one
// parameter over a time range through the telemetry view. Files go to TAVIK_BENCH_DIR,
// else the temporary folder.

#include "archive_export.h"
#include "archive_ingest.h"
#include "archive_records.h"
#include "archive_writer.h"
#include "frame_gen.h"
#include "log_pipeline.h"
#include "time_text.h"

#include <benchmark/benchmark.h>

#include <QSqlQuery>
#include <QVariant>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavik;

constexpr std::uint64_t kIngestFrames = 200000;
constexpr std::uint64_t kLargeFrames = 1000000;
constexpr std::size_t kChunk = 64 * 1024; // as tavik-decode reads

// Removed with everything in it when the program ends.
struct BenchFolder {
    fs::path path;
    BenchFolder()
    {
        const char* given = std::getenv("TAVIK_BENCH_DIR");
        path = fs::path(given ? given : fs::temp_directory_path().string())
               / ("tavik-bench-archive-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& bench_dir()
{
    static const BenchFolder folder;
    return folder.path;
}

void remove_archive(const fs::path& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(path.string() + suffix);
}

const std::string& ingest_log()
{
    static const std::string log = [] {
        std::string text;
        cli::append_log(0, kIngestFrames, text);
        return text;
    }();
    return log;
}

const std::int64_t kDate = *archive::parse_date("2026-06-01");

// tavik-decode --archive DB --date 2026-06-01 --format none: the new frames and receptions.
std::uint64_t ingest(const fs::path& archive_path)
{
    cli::ArchiveIngest ingest(archive_path.string(), kDate, "bench");
    cli::LogPipeline pipeline(cli::OutputFormat::Jsonl, nullptr, &ingest, cli::ParallelDecoder::default_threads());
    pipeline.begin_input("bench.log");
    const std::string& log = ingest_log();
    for (std::size_t at = 0; at < log.size(); at += kChunk)
        pipeline.feed(std::string_view(log).substr(at, kChunk));
    pipeline.end_of_input();
    pipeline.finish();
    return ingest.frames();
}

void BM_IngestNew(benchmark::State& state)
{
    ingest_log();
    const fs::path path = bench_dir() / "ingest.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        remove_archive(path);
        state.ResumeTiming();
        if (ingest(path) != kIngestFrames)
            state.SkipWithError("not every frame was stored");
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kIngestFrames),
                                                    benchmark::Counter::kIsRate);
}

void BM_Reingest(benchmark::State& state)
{
    const fs::path path = bench_dir() / "reingest.sqlite";
    remove_archive(path);
    ingest(path);
    for (auto _ : state)
        ingest(path);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kIngestFrames),
                                                    benchmark::Counter::kIsRate);
}

// One archive of a million frames, one every 10 s (115 days), made once per run.
const fs::path& large_archive()
{
    static const fs::path path = [] {
        const fs::path p = bench_dir() / "large.sqlite";
        remove_archive(p);
        archive::Archive archive(p.string(), archive::Archive::Mode::CreateOrOpen);
        archive::ArchiveWriter writer(archive);
        Reception reception;
        reception.station = "bench";
        reception.source = "bench.log";
        for (std::uint64_t n = 0; n < kLargeFrames; ++n) {
            reception.frame = cli::build_frame(cli::plausible_frame(n));
            reception.received_at_ms = kDate + static_cast<std::int64_t>(n) * 10000;
            reception.time_label = cli::time_label_of(n);
            writer.add(reception);
        }
        writer.commit();
        return p;
    }();
    return path;
}

// tavik-archive export DB --format csv, its output thrown away.
void BM_ExportCsv1M(benchmark::State& state)
{
    const fs::path& path = large_archive();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        archive::Archive archive(path.string(), archive::Archive::Mode::OpenExisting);
        archive::ExportQuery query(archive, {});
        cli::ExportWriter writer(cli::OutputFormat::Csv, [&bytes](std::string& text) {
            bytes += static_cast<std::int64_t>(text.size());
            benchmark::DoNotOptimize(text.data());
        });
        writer.begin();
        archive::ExportedFrame frame;
        while (query.next(frame))
            writer.add(frame);
        writer.finish();
        if (writer.records() != kLargeFrames)
            state.SkipWithError("not every frame was exported");
    }
    state.SetBytesProcessed(bytes);
}

// One parameter for a time range, as a user asks the telemetry view.
void select_range(benchmark::State& state, const char* sql, std::int64_t from, std::int64_t to, std::int64_t rows)
{
    const fs::path& path = large_archive();
    archive::Archive archive(path.string(), archive::Archive::Mode::OpenExisting);
    for (auto _ : state) {
        QSqlQuery query(archive.database());
        query.setForwardOnly(true);
        query.prepare(QString::fromLatin1(sql));
        query.bindValue(0, static_cast<qlonglong>(from));
        query.bindValue(1, static_cast<qlonglong>(to));
        if (!query.exec()) {
            state.SkipWithError("the query failed");
            break;
        }
        std::int64_t count = 0, sum = 0;
        while (query.next()) {
            ++count;
            sum += query.value(1).toLongLong();
        }
        benchmark::DoNotOptimize(sum);
        if (count != rows)
            state.SkipWithError("wrong number of rows");
    }
}

constexpr const char* kByMs = "SELECT received_at_ms, battery_volt FROM telemetry WHERE received_at_ms >= ? AND received_at_ms < ?";

// A day out of the 115: 8,640 frames.
void BM_SelectDay1M(benchmark::State& state)
{
    const std::int64_t from = kDate + 50 * archive::kMillisecondsPerDay;
    select_range(state, kByMs, from, from + archive::kMillisecondsPerDay, 8640);
}

// Every frame of the million.
void BM_SelectAll1M(benchmark::State& state)
{
    select_range(state, kByMs, kDate, kDate + 10000LL * kLargeFrames, static_cast<std::int64_t>(kLargeFrames));
}

BENCHMARK(BM_IngestNew)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Reingest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportCsv1M)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SelectDay1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectAll1M)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
