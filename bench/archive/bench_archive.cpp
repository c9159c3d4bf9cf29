// The archive's speed: ingest of a 200,000-frame log by tavik-decode's own road (new,
// then again), export of 1,000,000 frames as CSV by tavik-archive's, and one parameter
// over a time range through the telemetry view. Each on SQLite, whose files go to
// TAVIK_BENCH_DIR, else the temporary folder, and the same on a throwaway PostgreSQL
// server on 127.0.0.1 when PostgreSQL is installed (the _Postgres runs; left out, with a
// line on stderr, when it is not).

#include "archive_export.h"
#include "archive_ingest.h"
#include "archive_records.h"
#include "archive_writer.h"
#include "frame_gen.h"
#include "log_pipeline.h"
#include "postgres_cluster.h"
#include "resident_memory.h"
#include "time_text.h"

#include <benchmark/benchmark.h>

#include <QSqlQuery>
#include <QVariant>


#include <algorithm>
#include <cstdio>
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

// One server for the whole run, started by the first PostgreSQL benchmark.
testing::PostgresCluster& postgres()
{
    static testing::PostgresCluster cluster;
    return cluster;
}

// A new, empty archive's location: a file named after tag, or a new PostgreSQL database.
std::string fresh_archive(archive::Engine engine, const std::string& tag)
{
    if (engine == archive::Engine::Postgres)
        return postgres().url(postgres().create_database());
    const fs::path path = bench_dir() / (tag + ".sqlite");
    remove_archive(path);
    return path.string();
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
std::uint64_t ingest(const std::string& location)
{
    cli::ArchiveIngest ingest(location, "bench");
    cli::LogPipeline pipeline(cli::OutputFormat::Jsonl, nullptr, &ingest, cli::ParallelDecoder::default_threads());
    pipeline.begin_input("bench.log", {kDate, "given by --date"});
    const std::string& log = ingest_log();
    for (std::size_t at = 0; at < log.size(); at += kChunk)
        pipeline.feed(std::string_view(log).substr(at, kChunk));
    pipeline.end_of_input();
    pipeline.finish();
    return ingest.frames();
}

// A failure of the archive or the server is the benchmark's error, not the program's end.
template <typename Body>
void guarded(benchmark::State& state, Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void frames_per_second(benchmark::State& state)
{
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kIngestFrames),
                                                    benchmark::Counter::kIsRate);
}

void BM_IngestNew(benchmark::State& state, archive::Engine engine)
{
    guarded(state, [&] {
        ingest_log();
        for (auto _ : state) {
            state.PauseTiming();
            const std::string location = fresh_archive(engine, "ingest");
            state.ResumeTiming();
            if (ingest(location) != kIngestFrames)
                state.SkipWithError("not every frame was stored");
        }
        frames_per_second(state);
    });
}

void BM_Reingest(benchmark::State& state, archive::Engine engine)
{
    guarded(state, [&] {
        const std::string location = fresh_archive(engine, "reingest");
        ingest(location);
        for (auto _ : state)
            ingest(location);
        frames_per_second(state);
    });
}

// One archive of a million frames, one every 10 s (115 days), made once per run and engine.
std::string make_large_archive(archive::Engine engine)
{
    const std::string location = fresh_archive(engine, "large");
    archive::Archive archive(location, archive::Archive::Mode::CreateOrOpen);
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
    if (engine == archive::Engine::Postgres)
        archive.run("VACUUM ANALYZE", "cannot analyse the archive");
    return location;
}

const std::string& large_archive(archive::Engine engine)
{
    if (engine == archive::Engine::Postgres) {
        static const std::string location = make_large_archive(engine);
        return location;
    }
    static const std::string location = make_large_archive(engine);
    return location;
}

// tavik-archive export DB --format csv, its output thrown away.
void BM_ExportCsv1M(benchmark::State& state, archive::Engine engine)
{
    guarded(state, [&] {
        const std::string& location = large_archive(engine);
        std::int64_t bytes = 0;
        for (auto _ : state) {
            archive::Archive archive(location, archive::Archive::Mode::OpenExisting);
            archive::ExportQuery query(archive, {});
            cli::ExportWriter writer(cli::OutputFormat::Csv, [&bytes](std::string& text) {
                bytes += static_cast<std::int64_t>(text.size());
                benchmark::DoNotOptimize(text.data());
            });
            writer.begin();
            archive::ExportedFrame frame;
            // The driver may hold the whole result: the most memory grew while it was read.
            const double before = testing::resident_mib();
            double growth = 0;
            for (std::uint64_t n = 0; query.next(frame); ++n) {
                writer.add(frame);
                if (n % 50000 == 0)
                    growth = std::max(growth, testing::resident_mib() - before);
            }
            writer.finish();
            state.counters["rss_growth_MiB"] = growth;
            if (writer.records() != kLargeFrames)
                state.SkipWithError("not every frame was exported");
        }
        state.SetBytesProcessed(bytes);
    });
}

// One parameter for a time range, as a user asks the telemetry view.
void select_range(benchmark::State& state, archive::Engine engine, const char* sql, std::int64_t from, std::int64_t to,
                  std::int64_t rows)
{
    guarded(state, [&] {
        archive::Archive archive(large_archive(engine), archive::Archive::Mode::OpenExisting);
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
    });
}

constexpr const char* kByMs = "SELECT received_at_ms, battery_volt FROM telemetry WHERE received_at_ms >= ? AND received_at_ms < ?";

// A day out of the 115: 8,640 frames.
void BM_SelectDay1M(benchmark::State& state, archive::Engine engine)
{
    const std::int64_t from = kDate + 50 * archive::kMillisecondsPerDay;
    select_range(state, engine, kByMs, from, from + archive::kMillisecondsPerDay, 8640);
}

// Every frame of the million.
void BM_SelectAll1M(benchmark::State& state, archive::Engine engine)
{
    select_range(state, engine, kByMs, kDate, kDate + 10000LL * kLargeFrames, static_cast<std::int64_t>(kLargeFrames));
}

void register_all(archive::Engine engine, const std::string& suffix)
{
    using Body = void (*)(benchmark::State&, archive::Engine);
    const auto add = [&](const char* name, Body body) {
        return benchmark::RegisterBenchmark((name + suffix).c_str(), body, engine)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("BM_IngestNew", BM_IngestNew)->Iterations(1);
    add("BM_Reingest", BM_Reingest)->Iterations(1);
    add("BM_ExportCsv1M", BM_ExportCsv1M)->Iterations(1);
    add("BM_SelectDay1M", BM_SelectDay1M);
    add("BM_SelectAll1M", BM_SelectAll1M)->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    register_all(archive::Engine::Sqlite, "");
    if (testing::PostgresCluster::installed())
        register_all(archive::Engine::Postgres, "_Postgres");
    else
        std::fprintf(stderr, "bench_archive: PostgreSQL is not installed (no initdb under /usr/lib/postgresql);"
                             " the _Postgres runs are left out\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
