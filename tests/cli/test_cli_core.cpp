// The parts of tavik-decode in process: line reader, writers, the made-up frames.

#include "csv_reader.h"
#include "frame_gen.h"
#include "log_decoder.h"
#include "text_1252.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik::cli;

// One line as the reader handed it over: the kept text, the full length it counted and its number
// from 1. Comparing all three lets EXPECT_EQ check whole vectors.
struct SeenLine {
    std::string text;
    std::uint64_t length;
    std::uint64_t number;
    bool operator==(const SeenLine& o) const { return text == o.text && length == o.length && number == o.number; }
};

// gtest finds this by argument lookup and prints a mismatching line as number:length:"text".
void PrintTo(const SeenLine& line, std::ostream* os)
{
    *os << line.number << ":" << line.length << ":\"" << line.text << "\"";
}

// Feeds the input in the given chunk sizes (the last one repeated) and finishes it.
std::vector<SeenLine> read_lines(const std::string& input, std::vector<std::size_t> chunk_sizes)
{
    LineReader reader;
    std::vector<SeenLine> seen;
    // The line's text is copied into an owned string before it is stored, so the stored line does
    // not point into the reader.
    const auto keep = [&seen](const InputLine& line) {
        seen.push_back({std::string(line.text), line.length, line.number});
    };
    std::size_t at = 0;
    // i picks the chunk size, and past the end of the list the last size repeats. So {split, size}
    // cuts once at split and hands over the rest in one piece, with substr clamping the last chunk
    // to what remains.
    for (std::size_t i = 0; at < input.size(); ++i) {
        const std::size_t size = chunk_sizes[std::min(i, chunk_sizes.size() - 1)];
        reader.feed(std::string_view(input).substr(at, size), keep);
        at += size;
    }
    // finish is what emits a last line with no line end, as in "no end".
    reader.finish(keep);
    return seen;
}

TEST(LineReader, EveryLineEndInEveryChunkingGivesTheSameLines)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    // CR LF, a lone CR and a lone LF each end one line. "\n\r" is two ends, and "\r\r\n" is a lone
    // CR followed by a CR LF, so both leave an empty line between their neighbours.
    const Case cases[] = {
        {"ab\r\ncd\ref\ngh\r\n\r\nij", {"ab", "cd", "ef", "gh", "", "ij"}},
        {"\r\n\n\r", {"", "", ""}},
        {"one\n\rtwo\r\r\nthree\r", {"one", "", "two", "", "three"}},
        {"", {}},
        {"no end", {"no end"}},
    };
    for (const Case& c : cases) {
        std::vector<SeenLine> expected;
        for (const std::string& line : c.lines)
            expected.push_back({line, line.size(), expected.size() + 1});
        SCOPED_TRACE(::testing::PrintToString(c.input));
        // One byte at a time, so every line end arrives split from its text.
        EXPECT_EQ(read_lines(c.input, {1}), expected);
        EXPECT_EQ(read_lines(c.input, {c.input.size() + 1}), expected);
        // With a cut at every position, a CR LF pair lands across two feeds at least once and must
        // still count as one line end.
        for (std::size_t split = 1; split < c.input.size(); ++split) // every cut, CR LF pairs included
            EXPECT_EQ(read_lines(c.input, {split, c.input.size()}), expected) << "cut at " << split;
    }
}

TEST(LineReader, KeepsOnlyTheHeadOfALongLineButCountsAllOfIt)
{
    // The 100000-byte line is spread across many feeds, a few feeds, or a single feed. Each way,
    // text keeps only kKeptLength bytes while length reports them all.
    const std::string long_line(100000, 'x');
    for (std::size_t chunk : {7u, 4096u, 1000000u}) {
        const std::vector<SeenLine> seen = read_lines("a\r\n" + long_line + "\r\nb", {chunk});
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1].length, long_line.size());
        EXPECT_EQ(seen[1].text, std::string(LineReader::kKeptLength, 'x'));
        // The line after the long one keeps number 3 and its whole text, so cutting the text short
        // does not upset counting or the next line.
        EXPECT_EQ(seen[2], (SeenLine{"b", 1, 3}));
    }
}

std::vector<nlohmann::json> decode_jsonl(const std::string& input, std::size_t chunk, LogDecoder& decoder)
{
    std::string out;
    // The last chunk may be shorter, and end_of_input flushes any trailing line. Every output line
    // is then parsed as JSON, so a malformed record throws and fails the test.
    for (std::size_t at = 0; at < input.size(); at += chunk)
        decoder.feed(std::string_view(input).substr(at, chunk), out);
    decoder.end_of_input(out);
    std::vector<nlohmann::json> records;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

TEST(LogDecoder, DecodesEveryFrameOfALongLogWithoutALimit)
{
    std::string log;
    // Each line of this log is a frame, so frame and line numbers must run together from 1. The
    // checks expect Frame Number to start at 4200 and every fourth record to lack a time label.
    append_log(0, 250, log);
    LogDecoder decoder(OutputFormat::Jsonl);
    const std::vector<nlohmann::json> records = decode_jsonl(log, 1000, decoder);
    ASSERT_EQ(records.size(), 250u);
    EXPECT_EQ(decoder.frames_decoded(), 250u);
    EXPECT_EQ(decoder.other_lines(), 0u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["frame"], i + 1);
        EXPECT_EQ(records[i]["line"], i + 1);
        EXPECT_EQ(records[i]["values"]["Frame Number"], 4200 + i);
        EXPECT_EQ(records[i]["time_label"].is_null(), i % 4 == 3);
    }
}

TEST(LogDecoder, AnOverlongLineIsNoFrameEvenWhenItsHeadLooksLikeOne)
{
    std::string frame_line;
    append_log(0, 1, frame_line); // "10:15:00 8E..." CR LF
    // head drops the CR LF. The first line gets 1000 more bytes behind the same frame-like start,
    // and only the second, plain copy may decode; the long one counts as an other line.
    const std::string head = frame_line.substr(0, frame_line.size() - 2);
    LogDecoder decoder(OutputFormat::Jsonl);
    EXPECT_EQ(decode_jsonl(head + std::string(1000, '0') + "\n" + head + "\n", 64, decoder).size(), 1u);
    EXPECT_EQ(decoder.other_lines(), 1u);
}

TEST(LogDecoder, ABrokenOffInputLosesOnlyItsUnfinishedLine)
{
    std::string two;
    append_log(0, 2, two);
    LogDecoder decoder(OutputFormat::Jsonl);
    std::string out;
    // Without its last two bytes the second line has no CR LF. After input_broken_off,
    // end_of_input drops that line instead of decoding it, leaving one frame.
    decoder.feed(std::string_view(two).substr(0, two.size() - 2), out); // the second line lacks its end
    decoder.input_broken_off();
    decoder.end_of_input(out);
    EXPECT_EQ(decoder.frames_decoded(), 1u);
}

TEST(LogDecoder, AByteOrderMarkAtTheStartOfEachInputIsSkipped)
{
    std::string frame_line;
    append_log(0, 1, frame_line);
    const std::string mark = "\xEF\xBB\xBF";
    // Chunks of 1 and 2 bytes split the three-byte mark across feeds, and a chunk of 4 ends just
    // past it.
    for (const std::size_t chunk : {1u, 2u, 4u, 1000u}) {
        SCOPED_TRACE(chunk);
        LogDecoder decoder(OutputFormat::Jsonl);
        // Two inputs, each saved with a mark; the mark counts only at an input's start.
        EXPECT_EQ(decode_jsonl(mark + frame_line + mark + frame_line, chunk, decoder).size(), 1u);
        EXPECT_EQ(decoder.other_lines(), 1u);
        // Another input on the same decoder has its mark skipped again, and frames_decoded keeps
        // adding across inputs: 1 from the first call plus 1 gives 2.
        EXPECT_EQ(decode_jsonl(mark + frame_line, chunk, decoder).size(), 1u);
        EXPECT_EQ(decoder.frames_decoded(), 2u);

        // Only the whole mark is skipped; a part of one stays text, and so no frame.
        LogDecoder partial(OutputFormat::Jsonl);
        EXPECT_TRUE(decode_jsonl(mark.substr(0, 2) + frame_line, chunk, partial).empty());
        EXPECT_EQ(partial.other_lines(), 1u);
        LogDecoder alone(OutputFormat::Jsonl);
        // Two bytes of a mark with no line end still come out at end_of_input as one line that is
        // no frame.
        EXPECT_TRUE(decode_jsonl(mark.substr(0, 2), chunk, alone).empty());
        EXPECT_EQ(alone.other_lines(), 1u);
    }
}

TEST(Writers, StayValidForEveryByteInTheTextFieldAndTimeLabel)
{
    const auto& utf8 = utf8_of_1252();
    // A few bytes whose UTF-8 form is known without the table.
    EXPECT_EQ(utf8[0x80], "\u20AC");
    EXPECT_EQ(utf8[0x81], "\u0081");
    EXPECT_EQ(utf8[0x9D], "\u009D");
    EXPECT_EQ(utf8[0x9F], "\u0178");
    EXPECT_EQ(utf8[0xE9], "\u00E9");

    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        DecodedFrame frame;
        frame.frame_number = 1;
        frame.line_number = 1;
        frame.timestamped = true;
        // Each byte is repeated three times. The time label also carries a comma and a quote, so
        // both writers must quote or escape these while mapping the byte through the same table.
        const std::string bytes(3, static_cast<char>(b));
        frame.record.Time_Label = "1" + bytes + ",\"x";
        frame.record.Text_Field = bytes;

        std::string json;
        write_jsonl_record(frame, json);
        ASSERT_EQ(json.back(), '\n');
        // Exactly one newline, at the end: a 0x0A or 0x0D in the text must be escaped, or the
        // JSONL record would break into two lines.
        ASSERT_EQ(json.find('\n'), json.size() - 1);
        const nlohmann::json parsed = nlohmann::json::parse(json); // throws on invalid JSON or UTF-8
        const std::string expected = utf8[b] + utf8[b] + utf8[b];
        EXPECT_EQ(parsed["text_field"], expected);
        EXPECT_EQ(parsed["time_label"], "1" + expected + ",\"x");

        std::string csv;
        write_csv_header(csv);
        write_csv_record(frame, csv);
        const auto rows = tavik_test::read_csv(csv);
        ASSERT_EQ(rows.size(), 2u);
        // Row 0 is the header. The record must have as many fields, so no byte may split or merge
        // fields, and field 2 holds the time label.
        ASSERT_EQ(rows[1].size(), rows[0].size());
        EXPECT_EQ(rows[1][2], "1" + expected + ",\"x");
    }
}

// Frame lines with random bytes written over them, random line ends and random chunks:
// whatever comes in, every record must come out as valid JSON and valid CSV.
TEST(Writers, OutputStaysValidForGarbledLogs)
{
    // A fixed seed garbles the same way on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    std::string clean;
    append_log(0, 8, clean);
    std::uint64_t garbled_frames = 0;
    for (int round = 0; round < 200; ++round) {
        std::string input = clean;
        const int hits = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < hits; ++i) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, input.size() - 1)(random);
            // Keep line lengths mostly intact so that garbled lines still pass as frames.
            input[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        // Chunks from 1 to 700 bytes can cut any line, or any line end, across feeds.
        const std::size_t chunk = std::uniform_int_distribution<std::size_t>(1, 700)(random);
        for (OutputFormat format : {OutputFormat::Jsonl, OutputFormat::Csv}) {
            LogDecoder decoder(format);
            std::string out;
            // For CSV this writes the header, which is why the rows below number frames_decoded
            // plus one.
            decoder.begin(out);
            for (std::size_t at = 0; at < input.size(); at += chunk)
                decoder.feed(std::string_view(input).substr(at, chunk), out);
            decoder.end_of_input(out);
            if (format == OutputFormat::Jsonl) {
                std::istringstream lines(out);
                std::size_t records = 0;
                for (std::string line; std::getline(lines, line); ++records)
                    ASSERT_TRUE(nlohmann::json::accept(line)) << line;
                EXPECT_EQ(records, decoder.frames_decoded());
                garbled_frames += records;
            } else {
                std::vector<tavik_test::CsvRow> rows;
                ASSERT_NO_THROW(rows = tavik_test::read_csv(out));
                ASSERT_EQ(rows.size(), decoder.frames_decoded() + 1);
                for (const auto& row : rows)
                    ASSERT_EQ(row.size(), rows[0].size());
            }
        }
    }
    // 200 rounds of 8 frames give at most 1600 JSONL records, and more than 800 must come out.
    // That shows most garbled lines still decode, so the validity checks ran on real records.
    EXPECT_GT(garbled_frames, 200u * 8 / 2); // most garbled lines still passed as frames
}

TEST(Writers, SummaryCountsInWords)
{
    EXPECT_EQ(summary_text(0, 0), "0 frames decoded, 0 non-empty lines were not frames");
    // Both counts take the singular at 1.
    EXPECT_EQ(summary_text(1, 1), "1 frame decoded, 1 non-empty line was not a frame");
    // A count above 32 bits must print in full.
    EXPECT_EQ(summary_text(123456789012, 2), "123456789012 frames decoded, 2 non-empty lines were not frames");
}

TEST(Writers, ReceptionTimesInUtcToTheMillisecondForEveryStoredValue)
{
    const struct {
        std::int64_t ms;
        // Negative values lie before 1970 and round down, so -1 gives the last millisecond of the
        // day before. The int64 extremes give years of more than four digits, with a minus sign
        // before year 1.
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951868799999, "2000-02-29T23:59:59.999Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},
        {-62135596800000, "0001-01-01T00:00:00.000Z"},
        // An archive row edited by hand may hold anything.
        {std::numeric_limits<std::int64_t>::max(), "292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iso_utc_ms(c.ms), c.text) << c.ms;
}

TEST(FrameGen, FieldsLandWhereTheDecoderReadsThem)
{
    // A frame built from known content is decoded again, and each parameter with a reader must
    // come back as the value that was put in. Parameters with Reader::None are not compared.
    const FrameContent content = plausible_frame(0);
    const tavik::FrameBuffer frame = build_frame(content);
    tavik::Tlm_Record record;
    tavik::DecoderSink silent;
    tavik::decode_frame(frame, record, silent);
    for (int k = 0; k < tavik::kParameterCount; ++k) {
        if (tavik::Parameter_Table[k].reader != tavik::Reader::None) {
            EXPECT_EQ(record.Values[k], static_cast<double>(content.fields[k])) << tavik::Parameter_Table[k].caption;
        }
    }
    EXPECT_EQ(record.Text_Field, "TAVIK-1 HELLO FROM ORBIT");
    EXPECT_EQ(record.Raw_Ang_Velocity_Vect, "0C FF 03 00 F8 FF");
    // set rejects a parameter name that is not in the table.
    EXPECT_THROW(FrameContent().set("No Such Parameter", 1), std::invalid_argument);

    std::string line;
    append_frame_line(frame, time_label_of(8640), line); // a day later: the clock wraps
    EXPECT_EQ(line.substr(0, 11), "10:15:00 8E");
    // 295 bytes of line, then 2 for CR LF.
    EXPECT_EQ(line.size(), 295u + 2u);
}

} // namespace
