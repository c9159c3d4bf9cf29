// tavik-decode's road for logs: the archive gets every frame of each input once, decoded,
// in input order, between that input's begin and end and on the feeding thread (where
// its connection lives), whatever the threads; the output stays the one-thread bytes.

#include "archive_sink.h"
#include "frame_gen.h"
#include "log_decoder.h"
#include "log_pipeline.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavik;
using namespace tavik::cli;

// What a run handed to the archive, call by call.
class RecordingSink : public ArchiveSink {
public:
    // One store_decoded call as the archive saw it: the input open at the time, the frame's number
    // and bytes, the record moved out of the frame, and the calling thread, which the test
    // compares with the feeding thread.
    struct Stored {
        std::string input;
        std::uint64_t frame_number;
        FrameBuffer bytes;
        Tlm_Record record;
        std::thread::id thread;
    };

    // Logs "begin <name>" and counts a begin while another input is still open as a test failure;
    // the date is ignored.
    void begin_input(const std::string& name, const InputDate&) override
    {
        EXPECT_FALSE(open_) << "input " << name << " began inside " << input_;
        calls.push_back("begin " + name);
        input_ = name;
        open_ = true;
    }
    // A frame arriving outside a begin/end pair fails the test. At the frame number set by fail_at
    // it throws before storing, so that frame is never kept. Frame numbers here start at 1, so the
    // default fail_at_ of 0 never throws.
    void store_decoded(DecodedFrame& frame) override
    {
        EXPECT_TRUE(open_) << "frame " << frame.frame_number << " outside any input";
        if (fail_at_ == frame.frame_number)
            throw std::runtime_error("archive: no room");
        stored.push_back({input_, frame.frame_number, frame.bytes, {}, std::this_thread::get_id()});
        std::swap(stored.back().record, frame.record); // taken, as the archive takes it
    }
    // Closes the pair opened by begin_input; an end with no open input fails the test.
    void end_of_input() override
    {
        EXPECT_TRUE(open_);
        calls.push_back("end");
        open_ = false;
    }
    void finish() override { calls.push_back("finish"); }
    // A log run must use only store_decoded; the live-reception and retry paths count as failures
    // if reached.
    void store(const Reception&) override { ADD_FAILURE() << "a log's frame came as a live reception"; }
    void commit_if_due() override {}
    void try_again() override { ADD_FAILURE() << "a log's archive was tried again"; }
    std::string away_reason() const override { return {}; }
    std::uint64_t waiting() const override { return 0; }
    std::uint64_t given_up() const override { return 0; }
    // Counts only frames actually kept, so a throw at fail_at leaves it at the frames before that
    // one.
    std::uint64_t frames() const override { return stored.size(); }
    std::string summary() const override { return {}; }
    std::vector<std::string> date_notes() const override { return {}; }

    void fail_at(std::uint64_t frame_number) { fail_at_ = frame_number; }

    std::vector<std::string> calls;
    std::vector<Stored> stored;

private:
    std::string input_;
    // True between begin_input and end_of_input; each of them checks it.
    bool open_ = false;
    std::uint64_t fail_at_ = 0;
};

// broken_off makes the feeders call input_broken_off instead of end_of_input.
struct Input {
    std::string name;
    std::string bytes;
    bool broken_off = false;
};

// Frames 0..2499 in a; none in b and c; d starts with a byte order mark; e breaks off in
// the middle of a line, which is lost.
std::vector<Input> inputs()
{
    std::string a, d = "\xEF\xBB\xBF", e;
    append_log(0, 2500, a);
    append_log(2500, 700, d);
    append_log(3200, 400, e);
    // This partial line has no line end, and since e is broken off it must be lost, not decoded;
    // the test's frame count of 3600 holds only if it is dropped.
    e += "10:00:00 8E0D";
    // The test expects one other line over all inputs: "no frames here" in c is that line. c's
    // blank lines and e's lost tail do not count.
    return {{"a", a}, {"b", ""}, {"c", "no frames here\r\n\r\n"}, {"d", d}, {"e", e, true}};
}

// 2500 frames in a + 700 in d + 400 in e.
constexpr std::uint64_t kFrames = 3600;
constexpr std::size_t kChunk = 7919;

// Drives a LogPipeline as the program does: begin_input, slices of at most kChunk bytes, then
// end_of_input or input_broken_off.
template <class Decoder>
void feed_all(Decoder& decoder, const std::vector<Input>& all)
{
    for (const Input& input : all) {
        decoder.begin_input(input.name);
        for (std::size_t at = 0; at < input.bytes.size(); at += kChunk)
            decoder.feed(std::string_view(input.bytes).substr(at, kChunk));
        if (input.broken_off)
            decoder.input_broken_off();
        else
            decoder.end_of_input();
    }
}

// The reference bytes: LogDecoder fed the same slices on one thread. It takes no input names, so
// no begin_input is called.
std::string one_thread_output(OutputFormat format, const std::vector<Input>& all)
{
    LogDecoder decoder(format);
    std::string out;
    decoder.begin(out);
    for (const Input& input : all) {
        for (std::size_t at = 0; at < input.bytes.size(); at += kChunk)
            decoder.feed(std::string_view(input.bytes).substr(at, kChunk), out);
        if (input.broken_off)
            decoder.input_broken_off();
        else
            decoder.end_of_input(out);
    }
    return out;
}

// Maps a zero-based frame index to its input by the ranges in inputs(): 2499 → a, 2500 → d, 3199 →
// d, 3200 → e.
std::string input_of(std::uint64_t n)
{
    return n < 2500 ? "a" : n < 3200 ? "d" : "e";
}

TEST(LogPipeline, HandsEachInputsFramesToTheArchiveInOrderOnTheFeedingThread)
{
    struct Case {
        unsigned threads;
        bool print;
        OutputFormat format;
    };
    // Covers one, two and four threads, both formats, and runs with no writer at all.
    const Case cases[] = {
        {1, true, OutputFormat::Jsonl}, {2, true, OutputFormat::Csv}, {2, false, OutputFormat::Jsonl},
        {4, true, OutputFormat::Jsonl}, {4, false, OutputFormat::Csv},
    };
    const std::vector<Input> all = inputs();
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + (c.print ? ", printing" : ", --format none"));
        RecordingSink sink;
        std::string out;
        // With printing off the Write is nullptr, so only the archive gets anything.
        LogPipeline pipeline(
            c.format, c.print ? LogPipeline::Write([&out](std::string& text) { out += text; }) : nullptr, &sink,
            c.threads);
        pipeline.begin();
        feed_all(pipeline, all);
        pipeline.finish();

        EXPECT_EQ(pipeline.frames(), kFrames);
        EXPECT_EQ(pipeline.other_lines(), 1u);
        // The empty inputs b and c still get their begin/end pair, and finish comes once, after
        // the last end.
        const std::vector<std::string> calls{"begin a", "end",   "begin b", "end",   "begin c", "end",
                                             "begin d", "end",   "begin e", "end",   "finish"};
        EXPECT_EQ(sink.calls, calls);
        ASSERT_EQ(sink.stored.size(), kFrames);
        for (std::uint64_t n = 0; n < kFrames; ++n) {
            const RecordingSink::Stored& got = sink.stored[n];
            // stored[n] is frame n + 1, because frame numbers start at 1.
            ASSERT_EQ(got.frame_number, n + 1);
            ASSERT_EQ(got.input, input_of(n)) << "frame " << n;
            const FrameBuffer bytes = build_frame(plausible_frame(n));
            ASSERT_EQ(frame_hex(got.bytes), frame_hex(bytes)) << "frame " << n;
            // Every fourth frame (n % 4 == 3) is written without a time, so its record carries an
            // empty Time_Label.
            ASSERT_EQ(got.record.Time_Label, n % 4 == 3 ? std::string() : time_label_of(n)) << "frame " << n;
            Tlm_Record expected;
            DecoderSink silent;
            // The expected record is decoded afresh from the same bytes into a DecoderSink, and is
            // then compared field by field.
            decode_frame(bytes, expected, silent);
            ASSERT_EQ(got.record.Values, expected.Values) << "frame " << n;
            ASSERT_EQ(got.record.Text_Field, expected.Text_Field) << "frame " << n;
            ASSERT_EQ(got.thread, std::this_thread::get_id());
        }
        // EXPECT_TRUE on == reports a mismatch without printing both whole outputs.
        if (c.print)
            EXPECT_TRUE(out == one_thread_output(c.format, all)) << "the output changed beside the archive";
        else
            EXPECT_EQ(out, "");
    }
}

// An archive that fails (a full disk) ends the run with its message; the threads end.
TEST(LogPipeline, AFailingArchiveEndsTheRunWithItsMessage)
{
    for (const unsigned threads : {1u, 2u, 4u}) {
        RecordingSink sink;
        // Frames 1–1499 are stored and frame 1500 throws. All of them lie in input a, so the only
        // call recorded is "begin a": no end and no finish.
        sink.fail_at(1500);
        std::string message;
        try {
            // Built inside the try, so its destructor runs, ending its threads, before the catch
            // sees the message.
            LogPipeline pipeline(OutputFormat::Jsonl, nullptr, &sink, threads);
            feed_all(pipeline, inputs());
            pipeline.finish();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "archive: no room") << threads << " threads";
        EXPECT_EQ(sink.stored.size(), 1499u) << threads << " threads";
        EXPECT_EQ(sink.calls, std::vector<std::string>{"begin a"});
    }
}

} // namespace
