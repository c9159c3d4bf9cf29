/*
 * Checks the parameter table, the decoding of one frame into a Tlm_Record, and the storing of that
 * record in the Telemetry store. decode_frame reads each table entry with its reader into Values,
 * writes raw entries as spaced hex into the record's raw members, and copies the 24-byte text
 * field, passing it to the sink. Decode_Packet decodes Frame_Bytes into slot Frame_Count, which
 * must lie between 1 and 100. Frames are built with FrameBuilder and copied into a FrameBuffer
 * position by position.
 */
#include "frame_builder.h"
#include "step_failure.h"
#include "telemetry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tavik;
using tavik::testing::FrameBuilder;

namespace {

// Records only text fields.
struct RecordingSink : DecoderSink {
    std::vector<std::string> text_fields;
    void text_field(std::string_view bytes) override { text_fields.emplace_back(bytes); }
};

// Builder byte p - 1 goes to frame position p, since frame positions start at 1.
FrameBuffer to_frame(const FrameBuilder& builder)
{
    FrameBuffer frame;
    for (int p = 1; p <= kFrameLength; ++p)
        frame.set(p, builder.bytes()[static_cast<std::size_t>(p - 1)]);
    return frame;
}

Tlm_Record decode(const FrameBuilder& builder)
{
    Tlm_Record record;
    RecordingSink sink;
    decode_frame(to_frame(builder), record, sink);
    return record;
}

// Finds a value by caption through the builder's index for that caption.
double value_of(const Tlm_Record& record, std::string_view caption)
{
    return record.Values[static_cast<std::size_t>(FrameBuilder::index_of(caption))];
}

} // namespace

TEST(ParameterTable, CoversTheFrameLayoutWithoutGapsOrOverlaps)
{
    // Parameters 2..43 fill positions 50..136 back to back; 0 and 1 fill 20..25; 44 is 140..141.
    int next = 50;
    for (std::size_t k = 2; k <= 43; ++k) {
        EXPECT_EQ(Parameter_Table[k].first, next) << Parameter_Table[k].caption;
        next = Parameter_Table[k].last + 1;
    }
    EXPECT_EQ(next, 137);
    EXPECT_EQ(Parameter_Table[0].first, 20);
    EXPECT_EQ(Parameter_Table[1].last, 25);
    EXPECT_EQ(Parameter_Table[44].first, 140);
    EXPECT_EQ(Parameter_Table[44].last, 141);

    // Counts entries per reader and checks each reader's width; entries with reader None must
    // carry raw text.
    std::map<Reader, int> kinds;
    std::set<std::string> raw_names;
    for (const Parameter& p : Parameter_Table) {
        ++kinds[p.reader];
        const int width = p.last - p.first + 1;
        switch (p.reader) {
        case Reader::U8:
        case Reader::S8: EXPECT_EQ(width, 1) << p.caption; break;
        case Reader::U16LE:
        case Reader::S16LE: EXPECT_EQ(width, 2) << p.caption; break;
        case Reader::U32LE:
        case Reader::S32LE: EXPECT_EQ(width, 4) << p.caption; break;
        case Reader::None: EXPECT_NE(p.raw_member, nullptr) << p.caption; break;
        }
        // A raw member and a raw name come together or not at all. Nine raw names against four
        // None entries means at least five entries have both a reader value and raw text.
        EXPECT_EQ(p.raw_member == nullptr, std::string(p.raw_name).empty()) << p.caption;
        if (p.raw_member)
            raw_names.insert(p.raw_name);
        EXPECT_LE(std::string(p.caption).size(), 19u);
    }
    EXPECT_EQ(kinds[Reader::S8], 15);
    EXPECT_EQ(kinds[Reader::U8], 4);
    EXPECT_EQ(kinds[Reader::U16LE], 15);
    EXPECT_EQ(kinds[Reader::S16LE], 1);
    EXPECT_EQ(kinds[Reader::U32LE], 3);
    EXPECT_EQ(kinds[Reader::S32LE], 3);
    EXPECT_EQ(kinds[Reader::None], 4);
    EXPECT_EQ(raw_names.size(), 9u);
}

TEST(DecodeFrame, ReadsEveryKindOfFieldAtItsPosition)
{
    // Multi-byte fields are least significant first. 01 02 is 513; 18 FC is 0xFC18 = 64536
    // unsigned or -1000 signed; E8 1C is 0x1CE8 = 7400. F6 is 246 or -10, depending on the reader.
    const Tlm_Record r = decode(FrameBuilder()
                                    .at(20, {0x01, 0x02})
                                    .at(56, {0xF6})
                                    .at(50, {0xF6})
                                    .at(128, {0x18, 0xFC})
                                    .at(130, {0x18, 0xFC})
                                    .at(73, {0xFF, 0xFF, 0xFF, 0xFF})
                                    .at(85, {0xFF, 0xFF, 0xFF, 0xFF})
                                    .at(91, {1, 2, 3, 4, 5, 6})
                                    .at(58, {0x34, 0x12})
                                    .at(140, {0xE8, 0x1C}));
    const std::vector<std::pair<std::string, double>> expected = {
        {"Frame Number", 513},       {"TX Power", -10},
        {"Number Active", 246},      {"Tot Charging Pwr", -1000},
        {"Tot Generated Pwr", 64536}, {"GLONASS Altitude", -1},
        {"GLONASS DateTime", 4294967295.0}, {"Ang Velocity Vect", 0},
        {"BRK Module State", 4660},  {"Battery Volt", 7400},
    };
    for (const auto& [caption, value] : expected)
        EXPECT_EQ(value_of(r, caption), value) << caption;
    // An entry with both a reader and raw text keeps both: the value 0x1234 = 4660 and the text
    // "34 12". grid_text shows the raw text for it and the number for the others.
    EXPECT_EQ(r.Raw_Ang_Velocity_Vect, "01 02 03 04 05 06");
    EXPECT_EQ(r.Raw_BRK_Module_State, "34 12");
    EXPECT_EQ(grid_text(r, FrameBuilder::index_of("BRK Module State")), "34 12");
    EXPECT_EQ(grid_text(r, FrameBuilder::index_of("TX Power")), "-10");
    EXPECT_EQ(grid_text(r, FrameBuilder::index_of("GLONASS DateTime")), "4294967295");
}

TEST(DecodeFrame, RawOnlyParametersAreZeroAndRawTextsHaveTheirWidths)
{
    FrameBuilder builder;
    // With 0xAB everywhere, a raw text of n bytes is n pairs joined by single spaces, 3n - 1
    // characters.
    for (int p = 2; p <= kFrameLength; ++p)
        builder.at(p, {0xAB});
    const Tlm_Record r = decode(builder);
    for (const char* caption : {"Ang Velocity Vect", "SOP State Dsg", "Solar Panel State", "Battery State"})
        EXPECT_EQ(value_of(r, caption), 0) << caption;
    for (const Parameter& p : Parameter_Table) {
        if (!p.raw_member)
            continue;
        EXPECT_EQ((r.*(p.raw_member)).size(), static_cast<std::size_t>(3 * (p.last - p.first + 1) - 1)) << p.caption;
    }
    EXPECT_EQ(r.Raw_Battery_State, "AB AB AB");
    // decode_frame leaves Spare_Text unset.
    EXPECT_TRUE(r.Spare_Text.empty());
}

TEST(DecodeFrame, UndecodedPositionsChangeNothing)
{
    const FrameBuilder plain = FrameBuilder().set("Battery Volt", 7400).text_field("HELLO");
    FrameBuilder noisy = plain;
    // These positions belong to no parameter and not to the text field, so changing them must
    // leave values, text and raw texts equal.
    for (int p : {2, 10, 19, 137, 138, 139, 142, 143})
        noisy.at(p, {0x5A});
    const Tlm_Record a = decode(plain);
    const Tlm_Record b = decode(noisy);
    EXPECT_EQ(a.Values, b.Values);
    EXPECT_EQ(a.Text_Field, b.Text_Field);
    for (const Parameter& p : Parameter_Table) {
        if (!p.raw_member)
            continue;
        EXPECT_EQ(a.*(p.raw_member), b.*(p.raw_member));
    }
}

TEST(DecodeFrame, TextFieldKeepsAll24BytesIncludingZeros)
{
    FrameBuilder builder;
    builder.text_field("AB");
    // The text field starts at position 26, so 28 is its third byte. The zero and the high bytes
    // are copied as they are, and nothing is cut off at the zero.
    builder.at(28, {0x00, 0xE9, 0x80});
    RecordingSink sink;
    Tlm_Record record;
    decode_frame(to_frame(builder), record, sink);
    ASSERT_EQ(record.Text_Field.size(), 24u);
    EXPECT_EQ(record.Text_Field.substr(0, 5), std::string("AB\0\xE9\x80", 5));
    ASSERT_EQ(sink.text_fields.size(), 1u);
    EXPECT_EQ(sink.text_fields[0], record.Text_Field);
}

TEST(DecodePacket, WritesTheCountedSlotAndKeepsItsTimeLabel)
{
    Telemetry state;
    RecordingSink sink;
    state.Tlm_Store.slot(2).Time_Label = "12:00:00";
    state.Tlm_Store.slot(2).Spare_Text = "kept";
    state.Frame_Bytes = to_frame(FrameBuilder().set("Frame Number", 77));
    // Frame_Count picks the slot, so this decode writes slot 2.
    state.Frame_Count = 2;
    Decode_Packet(state, sink);
    EXPECT_EQ(state.Tlm_Store.slot(2).Values[0], 77);
    // Decoding replaces the slot's values but keeps its Time_Label and Spare_Text.
    EXPECT_EQ(state.Tlm_Store.slot(2).Time_Label, "12:00:00");
    EXPECT_EQ(state.Tlm_Store.slot(2).Spare_Text, "kept");
    EXPECT_EQ(state.Tlm_Store.slot(1).Values[0], 0);
}

TEST(DecodePacket, BeyondSlot100StoresNothingAndShowsNothing)
{
    Telemetry state;
    RecordingSink sink;
    state.Frame_Bytes = to_frame(FrameBuilder().set("Frame Number", 77));
    // Counts 0, 101 and 40000 all fail, and none of them passes a text field to the sink.
    for (std::int64_t count : {std::int64_t{101}, std::int64_t{0}, std::int64_t{40000}}) {
        state.Frame_Count = count;
        EXPECT_THROW(Decode_Packet(state, sink), Step_Failure);
    }
    EXPECT_TRUE(sink.text_fields.empty());
    // Slot 100 is the last valid one; asking for 101 fails.
    EXPECT_EQ(state.Tlm_Store.slot(100).Values[0], 0);
    EXPECT_THROW(state.Tlm_Store.slot(101), Step_Failure);
}

TEST(ValueText, PlainDecimalWholeNumbers)
{
    // Whole numbers print without an exponent or a fraction, up to 4294967295, and negative zero
    // prints as 0.
    EXPECT_EQ(value_text(-128), "-128");
    EXPECT_EQ(value_text(4294967295.0), "4294967295");
    EXPECT_EQ(value_text(0), "0");
    EXPECT_EQ(value_text(-0.0), "0");
}
