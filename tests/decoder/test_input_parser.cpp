/*
 * Checks how Parse_Input splits text into CR LF lines, recognises frame lines and passes results
 * to a DecoderSink and the Telemetry state. recognise_line accepts only a bare 286-digit frame
 * starting with the 8E marker, or that frame behind a 9-character time label. Every line yields a
 * list entry holding its length and the frames counted before it. Every frame yields a dump line,
 * and frames that fit the 100-slot store also yield a decoded record and a text field.
 * Parse_Input_For_Newest takes an outline of InputBlocks from outline_block and must leave the
 * same state and newest sink output as the full parse.
 */
#include "frame_builder.h"
#include "input_parser.h"
#include "telemetry_difference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>

using namespace tavik;
using tavik::testing::FrameBuilder;

namespace {

// Keeps each list entry as "length : count", concatenates dump lines and keeps every text field.
struct RecordingSink : DecoderSink {
    std::vector<std::string> list1;
    std::string text3;
    std::vector<std::string> text4;
    void list_entry(std::size_t length, std::int64_t count) override
    {
        list1.push_back(std::to_string(length) + " : " + std::to_string(count));
    }
    void dump_line(std::string_view line) override { text3 += line; }
    void text_field(std::string_view bytes) override { text4.emplace_back(bytes); }
};

// Puts CR LF between lines and none after the last, so an empty last element becomes a final empty
// line.
std::string join_crlf(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return text;
}

// A frame whose number and text field both carry n, so slots and decoded fields can be told apart.
FrameBuilder numbered(int n)
{
    return FrameBuilder().set("Frame Number", n).text_field("FRAME " + std::to_string(n));
}

} // namespace

TEST(RecogniseLine, OnlyTheTwoExactFormsAreFrames)
{
    // The frame is 143 bytes: 286 hex digits bare, or 295 characters with the 9-character label.
    const std::string frame = numbered(1).hex();
    std::string bad_colon = "12-34-56 " + frame;
    std::string bad_marker = "12:34:56 " + frame;
    // Index 9 is the first digit of the 8E marker; a 7 there makes the marker 7E.
    bad_marker[9] = '7';
    std::string bare_bad = frame;
    // Turns the bare marker into 8F.
    bare_bad[1] = 'F';
    // bad_colon fails even though the label digits go unchecked, so the colons at indexes 2 and 5
    // belong to the timestamped form.
    const std::vector<std::pair<std::string, LineForm>> cases = {
        {"12:34:56 " + frame, LineForm::Timestamped},
        {"ab:cd:efX" + frame, LineForm::Timestamped}, // separator and label are not examined
        {frame, LineForm::Bare},
        {numbered(1).hex(true), LineForm::Bare},      // "8e" matches
        {frame + " ", LineForm::None},                // 287
        {"12:34:56 " + frame + " ", LineForm::None},  // 296
        {"12:34:56" + frame, LineForm::None},         // 294
        {bad_colon, LineForm::None},
        {bad_marker, LineForm::None},
        {bare_bad, LineForm::None},
        {"", LineForm::None},
    };
    for (const auto& [line, form] : cases)
        EXPECT_EQ(recognise_line(line).form, form) << line.substr(0, 12) << " length " << line.size();

    const std::string line = "12:34:56 " + frame;
    // The 8-character label is split off without its separator, and the rest is the frame's
    // digits.
    const RecognisedLine r = recognise_line(line);
    EXPECT_EQ(r.time_label, "12:34:56");
    EXPECT_EQ(r.frame_text, frame);
}

TEST(ParseInput, EmptyInputAddsNothing)
{
    Telemetry state;
    // A parse resets Frame_Count instead of adding to it. Empty text produces no line at all, so
    // the sink gets no entry.
    state.Frame_Count = 7;
    RecordingSink sink;
    Parse_Input(state, "", sink);
    EXPECT_EQ(state.Frame_Count, 0);
    EXPECT_TRUE(sink.list1.empty());
    EXPECT_TRUE(sink.text3.empty());
}

TEST(ParseInput, CountsLinesAndFramesInInputOrder)
{
    Telemetry state;
    RecordingSink sink;
    const std::string text = join_crlf({"10:00:01 " + numbered(1).hex(), "a comment", numbered(2).hex(),
                                        "10:00:03 " + numbered(3).hex(true), ""});
    Parse_Input(state, text, sink);

    EXPECT_EQ(state.Frame_Count, 3);
    // Each entry pairs the line's length with the frames counted before it. The comment line comes
    // after one frame, and the empty text after the final CR LF is a line of length 0 after three
    // frames.
    EXPECT_EQ(sink.list1, (std::vector<std::string>{"295 : 0", "9 : 1", "286 : 1", "295 : 2", "0 : 3"}));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(state.Tlm_Store.slot(n).Values[0], n);
    EXPECT_EQ(state.Tlm_Store.slot(1).Time_Label, "10:00:01");
    EXPECT_EQ(state.Tlm_Store.slot(2).Time_Label, "");
    EXPECT_EQ(state.Tlm_Store.slot(3).Time_Label, "10:00:03");
    ASSERT_EQ(sink.text4.size(), 3u);
    EXPECT_EQ(sink.text4[2].substr(0, 7), "FRAME 3");
    // No partial line is left in Line_Buffer. Frame_Bytes still holds frame 3, whose number has
    // its low byte at position 20.
    EXPECT_EQ(state.Line_Buffer, "");
    EXPECT_EQ(state.Frame_Bytes.at(20), 3);
}

TEST(ParseInput, DumpLinesSpellEveryByteValue)
{
    // Two frames carry the values 0..255 behind their markers; lower-case digits in one.
    Telemetry state;
    RecordingSink sink;
    std::string input;
    std::string expected;
    // Values run (frame * 142 + i) mod 256, covering 0 to 283 in turn, so every byte value
    // appears. Frame 1 uses lower-case digits, yet the expected dump is always upper case, with a
    // space after each byte and CR LF after each frame.
    for (int frame = 0; frame < 2; ++frame) {
        std::string line = "8E";
        std::string dump = "8E ";
        for (int i = 0; i < 142; ++i) {
            const int value = (frame * 142 + i) % 256;
            char pair[4];
            std::snprintf(pair, sizeof pair, frame == 0 ? "%02X" : "%02x", value);
            line += pair;
            std::snprintf(pair, sizeof pair, "%02X ", value);
            dump += pair;
        }
        input += (frame == 0 ? "" : "\r\n") + line;
        expected += dump + "\r\n";
    }
    Parse_Input(state, input, sink);
    EXPECT_EQ(state.Frame_Count, 2);
    EXPECT_EQ(sink.text3, expected);
}

TEST(ParseInput, DumpLinesHoldEveryByteAsHexAndCrLf)
{
    Telemetry state;
    RecordingSink sink;
    // 0x0A at the last position, 143, checks that the final byte is dumped like any other. 143
    // bytes of three characters plus CR LF make kDumpLineLength.
    const FrameBuilder frame = numbered(1).at(143, {0x0A});
    Parse_Input(state, frame.hex(true) + "\r\n" + frame.hex(), sink);
    std::string expected;
    for (std::uint8_t b : frame.bytes()) {
        const char digits[] = "0123456789ABCDEF";
        expected += {digits[b >> 4], digits[b & 15], ' '};
    }
    expected += "\r\n";
    EXPECT_EQ(expected.size(), kDumpLineLength);
    EXPECT_EQ(sink.text3, expected + expected);
}

TEST(ParseInput, UpperCasesTheTimeLabelAndConvertsAnyPair)
{
    Telemetry state;
    RecordingSink sink;
    std::string line = "ab:cd:ef " + numbered(1).hex();
    line.replace(9 + 2 * 20, 2, "ZZ"); // position 21: high byte of the frame number
    line.replace(9 + 2 * 19, 2, "1g"); // position 20: "1g" reads as 1
    // Recognition checks only the marker and the layout, so non-hex pairs still make a frame. ZZ
    // reads as 0 and 1g as 1, giving frame number 1 + 0 * 256 = 1.
    Parse_Input(state, line, sink);
    EXPECT_EQ(state.Frame_Count, 1);
    EXPECT_EQ(state.Tlm_Store.slot(1).Time_Label, "AB:CD:EF");
    EXPECT_EQ(state.Tlm_Store.slot(1).Values[0], 1);
}

TEST(ParseInput, LineFeedsAloneDoNotEndLines)
{
    Telemetry state;
    RecordingSink sink;
    // With LF alone the two frames form one 573-character line (286 + 1 + 286), which matches
    // neither form, so no frame is counted.
    Parse_Input(state, numbered(1).hex() + "\n" + numbered(2).hex(), sink);
    EXPECT_EQ(state.Frame_Count, 0);
    EXPECT_EQ(sink.list1, (std::vector<std::string>{"573 : 0"}));
}

TEST(ParseInput, LaterParsesReuseSlotsFromOneAndKeepOlderOnes)
{
    Telemetry state;
    RecordingSink sink;
    Parse_Input(state, join_crlf({"01:00:00 " + numbered(1).hex(), "02:00:00 " + numbered(2).hex(),
                                  "03:00:00 " + numbered(3).hex()}),
                sink);
    // The second parse counts from 0 again and writes only slots 1 and 2.
    Parse_Input(state, join_crlf({numbered(11).hex(), numbered(12).hex()}), sink);
    EXPECT_EQ(state.Frame_Count, 2);
    EXPECT_EQ(state.Tlm_Store.slot(1).Values[0], 11);
    EXPECT_EQ(state.Tlm_Store.slot(1).Time_Label, "01:00:00"); // a bare line keeps the old label
    EXPECT_EQ(state.Tlm_Store.slot(3).Values[0], 3);           // above the count: untouched
    EXPECT_EQ(state.Tlm_Store.slot(3).Time_Label, "03:00:00");
}

TEST(ParseInput, CountsPastTheStoreAndPastSixteenBits)
{
    Telemetry state;
    RecordingSink sink;
    std::vector<std::string> lines;
    // Odd n are bare and even n timestamped; 40000 exceeds both the 100-slot store and a 16-bit
    // count.
    for (int n = 1; n <= 40000; ++n)
        lines.push_back(n % 2 ? numbered(n).hex() : "00:00:00 " + numbered(n).hex());
    Parse_Input(state, join_crlf(lines), sink);
    EXPECT_EQ(state.Frame_Count, 40000);
    EXPECT_EQ(sink.list1.size(), 40000u);
    EXPECT_EQ(sink.list1.back(), "295 : 39999");
    EXPECT_EQ(sink.text4.size(), 100u); // frames past slot 100 decode nothing
    EXPECT_EQ(state.Tlm_Store.slot(100).Values[0], 100);
    // Every frame gets its dump line, whether it was stored or not.
    EXPECT_EQ(sink.text3.size(), 40000 * kDumpLineLength);
    EXPECT_EQ(state.Frame_Bytes.at(20), 40000 & 0xFF); // the buffer holds the last frame read
}

namespace {

// Every line and dump line in order, and every text field.
struct AllLinesSink : DecoderSink {
    std::vector<std::string> entries;
    std::vector<std::string> dump;
    std::vector<std::string> fields;
    void list_entry(std::size_t length, std::int64_t count) override
    {
        entries.push_back(std::to_string(length) + " : " + std::to_string(count));
    }
    void dump_line(std::string_view line) override { dump.emplace_back(line); }
    void text_field(std::string_view bytes) override { fields.emplace_back(bytes); }
};

// The last kept elements, or all of them when there are fewer.
std::vector<std::string> newest(const std::vector<std::string>& lines, std::size_t kept)
{
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(kept, lines.size())), lines.end()};
}

// Passes only when telemetry_difference reports the empty string.
void expect_same_state(const Telemetry& a, const Telemetry& b)
{
    EXPECT_EQ(tavik::testing::telemetry_difference(a, b), "");
}

// Lines of every kind the parser tells apart, picked at random.
std::string random_line(std::mt19937& random)
{
    // Frame numbers up to 59999 and a TX Power up to 99 vary the bytes; the label is always two
    // digits, colon, two digits, colon, two digits.
    const FrameBuilder frame = numbered(static_cast<int>(random() % 60000)).set("TX Power", static_cast<int>(random() % 100));
    char label[16];
    std::snprintf(label, sizeof label, "%02u:%02u:%02u", unsigned(random() % 24), unsigned(random() % 60),
                  unsigned(random() % 60));
    switch (random() % 8) {
    case 0: return frame.timestamped_line(label);
    case 1: return frame.bare_line();
    case 2: return frame.hex(true);
    case 3: return frame.bare_line() + "0";           // one character too many
    case 4: return std::string(label) + " " + frame.hex().substr(2); // one pair short
    case 5: return "";
    case 6: return "# note \xE9 " + std::to_string(random() % 1000);
    default: return frame.timestamped_line(label, '-');
    }
}

} // namespace

// The counted shortcut must leave everything a sink keeping the newest lines holds, and the
// whole state, as the full parse does: for random texts, outlines of one-line and
// many-line blocks, and the newest few or many lines kept.
TEST(ParseInputForNewest, GivesWhatTheFullParseGivesToTheNewestLines)
{
    // A fixed seed, so every run checks the same 120 texts.
    std::mt19937 random(20260);
    for (int round = 0; round < 120; ++round) {
        const std::size_t kept = std::vector<std::size_t>{1, 2, 5, 40, 300}[random() % 5];
        const int block_count = static_cast<int>(random() % 400);
        std::string text;
        std::vector<InputBlock> blocks;
        for (int b = 0; b < block_count; ++b) {
            std::string block = random_line(random);
            // Now and then a block of several lines, as a line break typed inside it makes.
            for (int extra = random() % 10 == 0 ? 1 + static_cast<int>(random() % 3) : 0; extra > 0; --extra)
                block += "\r\n" + random_line(random);
            // Each block is outlined on its own, and the text joins the blocks with CR LF, just as
            // the outline assumes.
            blocks.push_back(outline_block(block));
            text += (b ? "\r\n" : "") + block;
        }
        // Empty text still outlines as one empty block, matching the one empty line a parse of it
        // sees.
        if (block_count == 0)
            blocks.push_back(outline_block(""));

        // Both start from the same earlier parse: labels of bare frames stay from it.
        Telemetry before;
        AllLinesSink ignored;
        std::string earlier;
        // 150 timestamped frames fill all 100 slots with data and label 11:11:11 before either
        // parse runs, so both start from full slots.
        for (int k = 0; k < 150; ++k)
            earlier += (k ? "\r\n" : "") + numbered(k).timestamped_line("11:11:11");
        Parse_Input(before, earlier, ignored);

        Telemetry full = before;
        AllLinesSink full_sink;
        Parse_Input(full, text, full_sink);
        Telemetry shortcut = before;
        AllLinesSink shortcut_sink;
        Parse_Input_For_Newest(shortcut, text, blocks, kept, shortcut_sink);

        SCOPED_TRACE("round " + std::to_string(round) + ", kept " + std::to_string(kept));
        expect_same_state(full, shortcut);
        // Only the newest kept entries and dump lines, and the last text field, must agree;
        // earlier sink output may differ.
        EXPECT_EQ(newest(full_sink.entries, kept), newest(shortcut_sink.entries, kept));
        EXPECT_EQ(newest(full_sink.dump, kept), newest(shortcut_sink.dump, kept));
        EXPECT_EQ(newest(full_sink.fields, 1), newest(shortcut_sink.fields, 1));
        // Stops at the first failing round so one mismatch does not repeat through later rounds.
        if (HasFailure())
            return;
    }
}

TEST(ParseInputForNewest, AnOutlineThatDoesNotFitTheTextParsesItAll)
{
    std::string text;
    for (int k = 1; k <= 30; ++k)
        text += (k > 1 ? "\r\n" : "") + numbered(k).bare_line();
    // 29 outlines against 30 lines do not match the text, so the shortcut must parse everything,
    // and the whole sink outputs are compared.
    std::vector<InputBlock> blocks(30, outline_block(numbered(1).bare_line()));
    blocks.pop_back(); // one block short

    Telemetry full;
    AllLinesSink full_sink;
    Parse_Input(full, text, full_sink);
    Telemetry shortcut;
    AllLinesSink shortcut_sink;
    Parse_Input_For_Newest(shortcut, text, blocks, 3, shortcut_sink);
    expect_same_state(full, shortcut);
    EXPECT_EQ(full_sink.entries, shortcut_sink.entries);
    EXPECT_EQ(full_sink.dump, shortcut_sink.dump);
}

TEST(OutlineBlock, CountsLinesAndFrames)
{
    const std::string frame = numbered(1).bare_line();
    // bytes is the block's length and lines is the CR LF count plus one. frames counts recognised
    // lines, so a lone CR joins two frames into one 573-character line that is no frame.
    const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> cases = {
        {"", 1, 0},
        {"note", 1, 0},
        {frame, 1, 1},
        {"12:00:00 " + frame, 1, 1},
        {frame + "\r\n" + frame, 2, 2},
        {frame + "\r\n", 2, 1},
        {frame + "\r" + frame, 1, 0}, // a lone CR joins
    };
    for (const auto& [bytes, lines, frames] : cases) {
        const InputBlock block = outline_block(bytes);
        EXPECT_EQ(block.bytes, bytes.size());
        EXPECT_EQ(block.lines, lines) << bytes.size();
        EXPECT_EQ(block.frames, frames) << bytes.size();
    }
}
