// The pipeline against the one-thread decoder: whatever the input, the threads, the
// batch size and the chunking, the same bytes and the same counts; the frames in input
// order; memory bounded; failures leave cleanly. Its threads start apart from the
// feeding one and stay free to move.

#include "frame_gen.h"
#include "log_decoder.h"
#include "parallel_decoder.h"
#include "placed_thread.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <sched.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavik::cli;

// One input of a run: its bytes, and whether it breaks off (a read error) at its end.
struct Input {
    // Fed in chunks by feed_inputs.
    std::string bytes;
    bool broken_off = false;
};

// What expect_same compares between the one-thread decoder and the pipeline.
struct Decoded {
    std::string out;
    std::uint64_t frames = 0;
    std::uint64_t other_lines = 0;
};

// Feeds each input in chunks of the given sizes (the last one repeated), as the program does.
template <class Feed, class End, class Broken>
void feed_inputs(const std::vector<Input>& inputs, const std::vector<std::size_t>& chunks, Feed feed, End end,
                 Broken broken)
{
    // Counts chunks across all inputs, so the chunk-size sequence carries on over input
    // boundaries. With {7, 3}, the first chunk of the whole run is 7 bytes and every later chunk
    // is 3, in every input.
    std::size_t next_chunk = 0;
    for (const Input& input : inputs) {
        for (std::size_t at = 0; at < input.bytes.size();) {
            // Past the end of the list, the last size repeats.
            const std::size_t size = chunks[std::min(next_chunk++, chunks.size() - 1)];
            feed(std::string_view(input.bytes).substr(at, size));
            // at may pass the input's size on the last chunk; the loop then ends, and substr has
            // already clamped that chunk to the bytes left.
            at += size;
        }
        if (input.broken_off)
            broken();
        else
            end();
    }
}

// The reference result: LogDecoder with the same chunking, plus its two counts.
Decoded one_thread(OutputFormat format, const std::vector<Input>& inputs, const std::vector<std::size_t>& chunks)
{
    LogDecoder decoder(format);
    Decoded result;
    decoder.begin(result.out);
    feed_inputs(
        inputs, chunks, [&](std::string_view chunk) { decoder.feed(chunk, result.out); },
        [&] { decoder.end_of_input(result.out); }, [&] { decoder.input_broken_off(); });
    result.frames = decoder.frames_decoded();
    result.other_lines = decoder.other_lines();
    return result;
}

// hand_on_each_chunk: everything fed goes out after each chunk, as when a live input waits.
Decoded pipeline(OutputFormat format, ParallelDecoder::Options options, const std::vector<Input>& inputs,
                 const std::vector<std::size_t>& chunks, bool hand_on_each_chunk = false)
{
    // The consumer keeps only the text; the frames it is handed are ignored here.
    Decoded result;
    ParallelDecoder decoder(
        format, [&result](std::string& text, std::vector<DecodedFrame>&) { result.out += text; }, options);
    decoder.begin();
    feed_inputs(
        inputs, chunks,
        [&](std::string_view chunk) {
            decoder.feed(chunk);
            // finish hands on what has been fed without ending the threads, so feeding may go on
            // after it.
            if (hand_on_each_chunk)
                decoder.finish();
        },
        [&] { decoder.end_of_input(); }, [&] { decoder.input_broken_off(); });
    // Ends the threads; the check below shows none are left running.
    decoder.finish_last();
    EXPECT_EQ(decoder.threads_running(), 0u);
    result.frames = decoder.frames_decoded();
    result.other_lines = decoder.other_lines();
    return result;
}

std::string frame_line(std::uint64_t n)
{
    std::string line;
    append_log(n, 1, line);
    // frame_line(0) ends in CR LF, which hostile_runs relies on when it cuts the last two bytes
    // off.
    return line; // "HH:MM:SS 8E..." CR LF, or bare for every fourth n
}

// Inputs that have broken decoders before: marks, cut marks, every line end, lines one
// byte too long, a frame head on a long line, a CR at the very end, a broken-off input
// whose last line must be lost, empty inputs.
std::vector<std::vector<Input>> hostile_runs()
{
    const std::string mark = "\xEF\xBB\xBF";
    const std::string frame = frame_line(0);
    const std::string bare = frame_line(3);
    // The frame line without its CR LF, so the inputs below can give it any line end or none.
    const std::string body = frame.substr(0, frame.size() - 2);
    std::string mixed;
    append_mixed_log(0, 120, mixed);
    // In order: a mixed log; marks before frames, a mark cut to two bytes and to one; lone CR,
    // lone LF, CR LF with an empty line, a CR ending one input and an LF starting the next; a
    // trailing space, a line padded with 5000 zeros, a line missing its first byte; broken-off
    // inputs; empty and end-only inputs; a 300000-byte line, a frame, then 300000 CRs.
    return {
        {{mixed}},
        {{mark + frame + mark + frame}, {mark + bare}, {mark.substr(0, 2) + frame}, {mark.substr(0, 1)}},
        {{body + "\r" + body + "\n" + body + "\r\n\r\n" + body + "\r"}, {"\n" + body}},
        {{body + " \r\n" + body + std::string(5000, '0') + "\r\n" + bare.substr(1) + frame}},
        {{frame + frame + body, true}, {frame + "ab\r", true}, {frame}},
        {{""}, {"", true}, {"\r\n\r\n\n\r"}, {mixed.substr(0, 1000)}},
        {{std::string(300000, 'x') + "\n" + frame + std::string(300000, '\r')}},
    };
}

// A long mixed log with random bytes written over it: broken frames, stray line ends.
std::vector<Input> garbled_run(std::mt19937& random)
{
    std::string text;
    append_mixed_log(0, 400, text);
    // Up to 300 single bytes are overwritten, each with one of the listed bytes.
    const int hits = std::uniform_int_distribution<int>(0, 300)(random);
    for (int i = 0; i < hits; ++i) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        const char bytes[] = {'\r', '\n', '\xEF', '8', 'e', ':', ' ', '\0', '\xFF', 'Z'};
        text[at] = bytes[std::uniform_int_distribution<int>(0, sizeof bytes - 1)(random)];
    }
    // The cut may fall at 0 or at the end, giving an empty input. The first part is broken off
    // with a chance of one in four.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
    return {{text.substr(0, cut), std::uniform_int_distribution<int>(0, 3)(random) == 0}, {text.substr(cut)}};
}

void expect_same(const Decoded& expected, const Decoded& got)
{
    EXPECT_EQ(got.frames, expected.frames);
    EXPECT_EQ(got.other_lines, expected.other_lines);
    // ASSERT on the sizes first, so a length mismatch stops before the byte comparison.
    ASSERT_EQ(got.out.size(), expected.out.size());
    EXPECT_TRUE(got.out == expected.out) << "the same length, different bytes";
}

TEST(ParallelDecoder, WritesTheSameBytesAsOneThreadForEveryInputAndShape)
{
    struct Shape {
        unsigned threads;
        std::size_t batch_bytes;
        std::size_t in_flight;
        bool hand_on_each_chunk;
    };
    // A batch of one line, of a few, of many; as few batches in flight as may be; a
    // live input's pauses, which may fall between a CR and its LF.
    const Shape shapes[] = {{1, 1, 0, false},    {2, 1, 0, false},   {2, 700, 1, false},
                            {3, 4096, 0, false}, {4, 300, 2, false}, {2, ParallelDecoder::Options().batch_bytes, 0, false},
                            {1, 4096, 0, true},  {2, 300, 0, true}};
    // Single bytes, alternating small sizes, sizes near 300, and one large block.
    const std::vector<std::vector<std::size_t>> chunkings = {{1}, {7, 3}, {295, 296, 297}, {65536}};
    for (const std::vector<Input>& run : hostile_runs()) {
        for (const auto& chunks : chunkings) {
            for (OutputFormat format : {OutputFormat::Jsonl, OutputFormat::Csv}) {
                if (chunks[0] == 1 && run[0].bytes.size() > 100000)
                    continue; // a byte at a time through 600 kB of one line says nothing new
                // Computed once for each run, chunking and format, then compared against every
                // shape.
                const Decoded expected = one_thread(format, run, chunks);
                for (const Shape& shape : shapes) {
                    SCOPED_TRACE(::testing::Message() << "threads " << shape.threads << ", batch " << shape.batch_bytes
                                                      << ", chunk " << chunks[0] << ", input of "
                                                      << run[0].bytes.size() << " bytes"
                                                      << (shape.hand_on_each_chunk ? ", handed on after each chunk" : ""));
                    ParallelDecoder::Options options;
                    options.threads = shape.threads;
                    options.batch_bytes = shape.batch_bytes;
                    options.batches_in_flight = shape.in_flight;
                    expect_same(expected, pipeline(format, options, run, chunks, shape.hand_on_each_chunk));
                }
            }
        }
    }
}

TEST(ParallelDecoder, GarbledLogsGiveTheSameBytesAsOneThread)
{
    // A fixed seed makes a failing round repeat.
    std::mt19937 random(20261213);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::vector<Input> run = garbled_run(random);
        // One size, repeated for every chunk of the run.
        const std::vector<std::size_t> chunks = {std::uniform_int_distribution<std::size_t>(1, 5000)(random)};
        ParallelDecoder::Options options;
        options.threads = std::uniform_int_distribution<unsigned>(1, 4)(random);
        options.batch_bytes = std::uniform_int_distribution<std::size_t>(1, 20000)(random);
        for (OutputFormat format : {OutputFormat::Jsonl, OutputFormat::Csv})
            expect_same(one_thread(format, run, chunks), pipeline(format, options, run, chunks));
    }
}

TEST(ParallelDecoder, HandsOnTheFramesOfEachBatchInInputOrderOnTheFeedingThread)
{
    std::string log;
    append_mixed_log(0, 3000, log);
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        ParallelDecoder::Options options;
        options.threads = threads;
        options.batch_bytes = 3000; // about ten frames a batch
        // keep_frames makes the consumer receive the DecodedFrame objects along with the text.
        options.keep_frames = true;
        std::vector<DecodedFrame> seen;
        std::size_t batches = 0;
        bool every_call_on_this_thread = true;
        const std::thread::id feeding = std::this_thread::get_id();
        ParallelDecoder decoder(
            OutputFormat::Jsonl,
            [&](std::string& text, std::vector<DecodedFrame>& frames) {
                every_call_on_this_thread = every_call_on_this_thread && std::this_thread::get_id() == feeding;
                // The text holds exactly the records of these frames.
                std::istringstream records(text);
                std::size_t i = 0;
                for (std::string record; std::getline(records, record); ++i) {
                    ASSERT_LT(i, frames.size());
                    const nlohmann::json parsed = nlohmann::json::parse(record);
                    EXPECT_EQ(parsed["frame"], frames[i].frame_number);
                    EXPECT_EQ(parsed["line"], frames[i].line_number);
                }
                EXPECT_EQ(i, frames.size());
                // Moved out so the consumer's vector can be reused; seen collects them in arrival
                // order.
                for (DecodedFrame& frame : frames)
                    seen.push_back(std::move(frame));
                ++batches;
            },
            options);
        for (std::size_t at = 0; at < log.size(); at += 10000)
            decoder.feed(std::string_view(log).substr(at, 10000));
        decoder.end_of_input();
        decoder.finish();

        EXPECT_TRUE(every_call_on_this_thread);
        // 3000 frames at about ten a batch gives roughly 300 batches, so more than 200 shows that
        // batching happened.
        EXPECT_GT(batches, 200u);
        ASSERT_EQ(seen.size(), 3000u);
        std::uint64_t previous_line = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].frame_number, i + 1);
            // Line numbers rise strictly: the mixed log puts other lines between frames, and order
            // must hold across batches.
            EXPECT_GT(seen[i].line_number, previous_line);
            previous_line = seen[i].line_number;
            EXPECT_EQ(frame_hex(seen[i].bytes), frame_hex(build_frame(plausible_frame(i))));
            EXPECT_EQ(seen[i].record.Values[0], 4200.0 + static_cast<double>(i)); // Frame Number
            // The frames written without a time, every fourth, are marked as not timestamped.
            EXPECT_EQ(seen[i].timestamped, i % 4 != 3);
        }
    }
}

TEST(ParallelDecoder, KeepsNoMoreBatchesThanItsBoundHoweverLongTheInput)
{
    std::string log;
    append_log(0, 2000, log);
    for (std::size_t in_flight : {1u, 3u}) {
        ParallelDecoder::Options options;
        options.threads = 2;
        options.batch_bytes = 1000;
        options.batches_in_flight = in_flight;
        std::size_t most = 0;
        std::size_t most_pooled = 0;
        std::uint64_t records = 0;
        // Set only after construction, because the consumer is built before the decoder exists;
        // the null check covers any call before then.
        ParallelDecoder* watched = nullptr;
        ParallelDecoder decoder(
            OutputFormat::Csv,
            [&](std::string& text, std::vector<DecodedFrame>&) {
                for (char c : text)
                    records += c == '\n';
                // Slow to take: the feeding thread must wait, not pile batches up.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                if (watched) {
                    most = std::max(most, watched->batches_held());
                    most_pooled = std::max(most_pooled, watched->texts_pooled());
                }
            },
            options);
        watched = &decoder;
        // Five passes of the 2000-frame log, ended separately, give 10000 CSV rows.
        for (int pass = 0; pass < 5; ++pass) {
            for (std::size_t at = 0; at < log.size(); at += 4096) {
                decoder.feed(std::string_view(log).substr(at, 4096));
                most = std::max(most, decoder.batches_held());
            }
            decoder.end_of_input();
        }
        decoder.finish();
        EXPECT_EQ(records, 5u * 2000u);
        // Held batches may exceed the in-flight bound by one at most, however long the input.
        EXPECT_LE(most, in_flight + 1);
        EXPECT_GE(most, in_flight); // the bound was reached, so it was tested
        // Pooled texts stay within one per in-flight batch plus one per thread.
        EXPECT_LE(most_pooled, in_flight + options.threads);
        EXPECT_GE(most_pooled, 1u);
    }
}

TEST(ParallelDecoder, AFailingConsumerStopsTheRunAndTheThreadsEnd)
{
    std::string log;
    append_log(0, 2000, log);
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        ParallelDecoder::Options options;
        options.threads = threads;
        options.batch_bytes = 2000;
        int batches = 0;
        const auto feed_all = [&] {
            ParallelDecoder decoder(
                OutputFormat::Jsonl,
                [&](std::string&, std::vector<DecodedFrame>&) {
                    // Throws on the third batch. The count staying at 3 shows that no batch
                    // reaches the consumer after the throw.
                    if (++batches == 3)
                        throw std::runtime_error("disk full");
                },
                options);
            for (std::size_t at = 0; at < log.size(); at += 1000)
                decoder.feed(std::string_view(log).substr(at, 1000));
            decoder.end_of_input();
            decoder.finish();
        }; // batches still being decoded are dropped and the threads joined here
        EXPECT_THROW(feed_all(), std::runtime_error);
        EXPECT_EQ(batches, 3);
    }
}

TEST(ParallelDecoder, CountsBeforeFinishAndCanBeFedAgainAfterIt)
{
    ParallelDecoder::Options options;
    options.threads = 2;
    // A batch of one byte, so each line becomes its own batch.
    options.batch_bytes = 1;
    std::string out;
    ParallelDecoder decoder(
        OutputFormat::Jsonl, [&out](std::string& text, std::vector<DecodedFrame>&) { out += text; }, options);
    // One frame, then one other line.
    decoder.feed(frame_line(0) + "noise\r\n");
    decoder.finish();
    EXPECT_EQ(decoder.frames_decoded(), 1u);
    EXPECT_EQ(decoder.other_lines(), 1u);
    // finish hands everything on but leaves a thread running; only finish_last brings the count to
    // zero.
    EXPECT_EQ(decoder.threads_running(), 1u);
    decoder.feed(frame_line(1));
    decoder.finish_last();
    EXPECT_EQ(decoder.threads_running(), 0u);
    // Fed again after the last finish: the threads start anew and nothing is lost.
    decoder.feed(frame_line(2) + frame_line(3));
    EXPECT_EQ(decoder.threads_running(), 1u);
    decoder.end_of_input();
    decoder.finish_last();
    EXPECT_EQ(decoder.threads_running(), 0u);
    std::istringstream records(out);
    std::vector<nlohmann::json> parsed;
    for (std::string record; std::getline(records, record);)
        parsed.push_back(nlohmann::json::parse(record));
    ASSERT_EQ(parsed.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(parsed[i]["frame"], i + 1);
    EXPECT_EQ(parsed[1]["line"], 3);
    EXPECT_EQ(parsed[3]["line"], 5);
}

// The affinity mask of the calling thread (pid 0), which tests narrow per thread.
cpu_set_t own_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    EXPECT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    return cores;
}

// For each allowed home core: -1 when fewer than two cores are allowed. Otherwise a core that is
// never home, always allowed, and repeats with period count - 1, so it reaches every other allowed
// core.
TEST(PlacedThread, PicksEachOtherAllowedCoreInTurnAndNeverHome)
{
    const cpu_set_t allowed = own_cores();
    const int count = CPU_COUNT(&allowed);
    for (int home = 0; home < CPU_SETSIZE; ++home) {
        if (!CPU_ISSET(home, &allowed))
            continue;
        std::set<int> picked;
        for (int index = 0; index < 2 * count; ++index) {
            const int core = PlacedThread::core_apart(home, static_cast<unsigned>(index));
            if (count < 2) {
                EXPECT_EQ(core, -1);
                continue;
            }
            ASSERT_GE(core, 0);
            EXPECT_NE(core, home);
            EXPECT_TRUE(CPU_ISSET(core, &allowed)) << core;
            // With 4 allowed cores, index 0 and index 3 pick the same core.
            EXPECT_EQ(core, PlacedThread::core_apart(home, static_cast<unsigned>(index + count - 1)));
            picked.insert(core);
        }
        EXPECT_EQ(picked.size(), static_cast<std::size_t>(count < 2 ? 0 : count - 1));
    }
}

// Started on a core or not, the thread ends up allowed exactly where its creator is.
TEST(PlacedThread, RunsItsBodyFreeToGoWhereverItsCreatorMay)
{
    const cpu_set_t allowed = own_cores();
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        ++first;
    // Affinity is narrowed on this thread only, so the test's main thread keeps its own cores.
    std::thread creator([&] {
        for (const bool narrowed : {false, true}) {
            SCOPED_TRACE(narrowed);
            cpu_set_t mine = allowed;
            if (narrowed) {
                // A creator held to one core: no other core is open to it or its threads.
                CPU_ZERO(&mine);
                CPU_SET(first, &mine);
                ASSERT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
                // With only one core open, no core apart from it exists.
                EXPECT_EQ(PlacedThread::core_apart(first, 0), -1);
            }
            // A core apart from the current one, no placement (-1), and the highest core number
            // the set can hold.
            for (const int core : {PlacedThread::core_apart(::sched_getcpu(), 0), -1, CPU_SETSIZE - 1}) {
                SCOPED_TRACE(core);
                cpu_set_t seen;
                CPU_ZERO(&seen);
                std::thread::id ran_on;
                {
                    PlacedThread thread(core, [&] {
                        ran_on = std::this_thread::get_id();
                        seen = own_cores();
                    });
                } // joined
                EXPECT_NE(ran_on, std::thread::id());
                EXPECT_NE(ran_on, std::this_thread::get_id());
                // Wherever it started, the body ends up with its creator's exact mask, narrowed or
                // not.
                EXPECT_TRUE(CPU_EQUAL(&seen, &mine));
            }
        }
    });
    creator.join();
}

} // namespace
