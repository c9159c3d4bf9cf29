// Throughput of tavik-decode's own road, in process: line reader, recognition, decoding
// and one writer, over a 5,000-frame log fed in the program's chunk size. Then the
// same road over several threads, in process and as the whole program.

#include "frame_gen.h"
#include "log_decoder.h"
#include "parallel_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kChunk = 64 * 1024; // as the program reads
constexpr std::size_t kFlush = 1024 * 1024;
constexpr std::size_t kMixedLogBytes = 6'000'000;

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

// A 6 MB receiver log with its own lines among the frames, as tavik-decode meets it.
const std::string& mixed_log()
{
    static const std::string log = [] {
        std::string text;
        for (std::uint64_t first = 0; text.size() < kMixedLogBytes; first += 100)
            tavik::cli::append_mixed_log(first, 100, text);
        return text;
    }();
    return log;
}

double process_cpu_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time of every thread per iteration: on a machine shared with other work, the
// wall clock says how long it took, this says how much work it was.
void count_cpu(benchmark::State& state, double started_ms)
{
    state.counters["cpu_ms"] = (process_cpu_ms() - started_ms) / static_cast<double>(state.iterations());
}

// Today's one-thread class on the mixed log: what the pipeline must beat.
void BM_LogDecoderMixedJsonl(benchmark::State& state)
{
    const std::string& input = mixed_log();
    std::string out;
    const double cpu = process_cpu_ms();
    for (auto _ : state) {
        tavik::cli::LogDecoder decoder(tavik::cli::OutputFormat::Jsonl);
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
    }
    count_cpu(state, cpu);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The log through the pipeline in chunks as the program reads them; its frames.
std::uint64_t decode_with_pipeline(const std::string& log, const tavik::cli::ParallelDecoder::Options& options)
{
    tavik::cli::ParallelDecoder decoder(
        tavik::cli::OutputFormat::Jsonl,
        [](std::string& text, std::vector<tavik::cli::DecodedFrame>&) { benchmark::DoNotOptimize(text.data()); },
        options);
    for (std::size_t at = 0; at < log.size(); at += kChunk)
        decoder.feed(std::string_view(log).substr(at, kChunk));
    decoder.end_of_input();
    decoder.finish();
    return decoder.frames_decoded();
}

// Two one-thread pipelines at once in one process, each over its own copy of the log: what
// two cores give inside one process when its threads share no data, the ceiling of the
// two-thread pipeline.
void BM_PipelinePairMixedJsonl(benchmark::State& state)
{
    const std::string& input = mixed_log();
    const std::string copy = input;
    const tavik::cli::ParallelDecoder::Options one_thread;
    std::uint64_t frames = 0;
    const double cpu = process_cpu_ms();
    for (auto _ : state) {
        std::thread other([&] { decode_with_pipeline(copy, one_thread); });
        frames = decode_with_pipeline(input, one_thread);
        other.join();
    }
    count_cpu(state, cpu);
    if (frames == 0)
        state.SkipWithError("no frame was decoded");
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * state.iterations() * input.size()));
}

// The pipeline in process, with as many threads as the argument.
void BM_PipelineMixedJsonl(benchmark::State& state)
{
    const std::string& input = mixed_log();
    tavik::cli::ParallelDecoder::Options options;
    options.threads = static_cast<unsigned>(state.range(0));
    std::uint64_t frames = 0;
    const double cpu = process_cpu_ms();
    for (auto _ : state)
        frames = decode_with_pipeline(input, options);
    count_cpu(state, cpu);
    if (frames == 0)
        state.SkipWithError("no frame was decoded");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Runs the program copies times at once per iteration, standard input from and standard
// output to /dev/null, and counts their CPU time; an error when one fails.
void run_program(benchmark::State& state, std::vector<const char*> argv, int copies = 1)
{
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    double child_cpu_ms = 0;
    for (auto _ : state) {
        bool failed = false;
        std::vector<pid_t> pids;
        for (int i = 0; i < copies; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
                failed = true;
            else
                pids.push_back(pid);
        }
        for (const pid_t pid : pids) {
            int status = 0;
            rusage usage{};
            if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failed = true;
            for (const timeval& t : {usage.ru_utime, usage.ru_stime})
                child_cpu_ms += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        }
        if (failed) {
            state.SkipWithError((std::string(argv[0]) + " failed").c_str());
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["cpu_ms"] = child_cpu_ms / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// The whole program as a user runs it, start-up included: tavik-decode --format jsonl
// --threads N on the mixed log in a file, its records to /dev/null.
const std::string& mixed_log_file()
{
    static const std::string path = [] {
        char name[] = "/tmp/bench_cli_mixed_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return std::string();
        const std::string& log = mixed_log();
        const bool written = ::write(fd, log.data(), log.size()) == static_cast<ssize_t>(log.size());
        ::close(fd);
        static const std::string kept = name;
        std::atexit([] { ::unlink(kept.c_str()); });
        return written ? kept : std::string();
    }();
    return path;
}

// tavik-decode --threads threads on the log in a file, copies of it at once; every copy
// decodes the whole log.
void run_on_mixed_log(benchmark::State& state, int threads, int copies)
{
    const std::string& path = mixed_log_file();
    if (path.empty()) {
        state.SkipWithError("cannot write the log to /tmp");
        return;
    }
    const std::string thread_count = std::to_string(threads);
    run_program(state, {TAVIK_DECODE_PATH, "--format", "jsonl", "--quiet", "--threads", thread_count.c_str(), path.c_str()},
                copies);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copies * mixed_log().size()));
}

void BM_ProgramMixedJsonl(benchmark::State& state) { run_on_mixed_log(state, static_cast<int>(state.range(0)), 1); }

// Two one-thread runs at once, each on its own core if the machine keeps them apart:
// what two cores give this program here when its threads share nothing at all. Start-up
// counts twice, so a two-thread run may even beat it; mostly it is the ceiling.
void BM_ProgramPairMixedJsonl(benchmark::State& state) { run_on_mixed_log(state, 1, 2); }

// What every run of the program costs besides decoding: start-up and exit, on an empty
// input. A process that does nothing (/bin/true) for scale: what no program here avoids.
void BM_ProgramStartup(benchmark::State& state) { run_program(state, {TAVIK_DECODE_PATH, "--quiet"}); }
void BM_ProcessFloor(benchmark::State& state) { run_program(state, {"/bin/true"}); }

BENCHMARK(BM_LogDecoderMixedJsonl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineMixedJsonl)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinePairMixedJsonl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgramMixedJsonl)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgramPairMixedJsonl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgramStartup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
