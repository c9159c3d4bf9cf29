// Parse_Input over arbitrary text. The parse must count exactly the frame lines, keep
// to the 100 slots, and store for each frame what decoding that frame alone gives.
//
// An input that starts with byte 0x01 is a repeat: the rest (from its third byte) is
// parsed data[1] times over, so a small corpus still reaches more than 100 frames.

#include "ansi_text.h"
#include "fuzz_support.h"
#include "input_parser.h"
#include "telemetry.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace tavik;
using tavik::fuzz::crlf_lines;

namespace {

struct RecordingSink : DecoderSink {
    std::vector<std::pair<std::size_t, std::int64_t>> entries;
    std::vector<std::string> dumps;
    std::vector<std::string> text_fields;

    void list_entry(std::size_t line_length, std::int64_t count_before) override
    {
        entries.emplace_back(line_length, count_before);
    }
    void dump_line(std::string_view line) override { dumps.emplace_back(line); }
    void text_field(std::string_view bytes) override { text_fields.emplace_back(bytes); }
};

bool is_marker(char a, char b)
{
    return a == '8' && (b == 'E' || b == 'e');
}

// The two line forms, written out here rather than taken from the decoder.
LineForm form_of(std::string_view line)
{
    if (line.size() == 295 && line[2] == ':' && is_marker(line[9], line[10]))
        return LineForm::Timestamped;
    if (line.size() == 286 && is_marker(line[0], line[1]))
        return LineForm::Bare;
    return LineForm::None;
}

bool same_record(const Tlm_Record& a, const Tlm_Record& b)
{
    return a.Time_Label == b.Time_Label && a.Text_Field == b.Text_Field
        && a.Raw_BRK_Module_State == b.Raw_BRK_Module_State
        && a.Raw_MS_Module_State == b.Raw_MS_Module_State
        && a.Raw_MS_Payload_State == b.Raw_MS_Payload_State
        && a.Raw_Ang_Velocity_Vect == b.Raw_Ang_Velocity_Vect
        && a.Raw_SOP_State == b.Raw_SOP_State && a.Raw_SOP_State_Dsg == b.Raw_SOP_State_Dsg
        && a.Raw_Solar_Panel_State == b.Raw_Solar_Panel_State
        && a.Raw_Battery_State == b.Raw_Battery_State
        && a.Raw_Charging_Keys_State == b.Raw_Charging_Keys_State
        && a.Spare_Text == b.Spare_Text && a.Values == b.Values;
}

bool same_bytes(const FrameBuffer& a, const FrameBuffer& b)
{
    return std::memcmp(a.data(), b.data(), kFrameLength) == 0;
}

// The dump line a frame must give: "XX " per byte, upper-case digits, CR LF.
bool is_dump_of(std::string_view dump, const FrameBuffer& frame)
{
    static const char digits[] = "0123456789ABCDEF";
    if (dump.size() != 431)
        return false;
    for (int i = 0; i < kFrameLength; ++i) {
        const std::uint8_t b = frame.data()[i];
        if (dump[3 * i] != digits[b >> 4] || dump[3 * i + 1] != digits[b & 0xF] || dump[3 * i + 2] != ' ')
            return false;
    }
    return dump.substr(429) == "\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    if (size >= 2 && data[0] == 0x01) {
        const std::string_view unit = tavik::fuzz::as_text(data + 2, size - 2);
        for (int i = 0; i < data[1]; ++i)
            text += unit;
    } else {
        text.assign(tavik::fuzz::as_text(data, size));
    }

    const std::vector<std::string_view> lines = crlf_lines(text);
    std::vector<std::pair<std::size_t, std::int64_t>> expected_entries;
    std::vector<std::string_view> frame_lines;
    for (std::string_view line : lines) {
        expected_entries.emplace_back(line.size(), static_cast<std::int64_t>(frame_lines.size()));
        const LineForm form = form_of(line);
        FUZZ_CHECK(recognise_line(line).form == form);
        FUZZ_CHECK(recognise_line(upper_cased_1252(line)).form == form);
        if (form != LineForm::None)
            frame_lines.push_back(line);
    }
    const std::int64_t frames = static_cast<std::int64_t>(frame_lines.size());
    const std::int64_t stored = frames < kStoreSlots ? frames : kStoreSlots;

    auto state = std::make_unique<Telemetry>();
    RecordingSink sink;
    Parse_Input(*state, text, sink);

    FUZZ_CHECK(state->Frame_Count == frames);
    FUZZ_CHECK(sink.entries == expected_entries);
    FUZZ_CHECK(static_cast<std::int64_t>(sink.dumps.size()) == frames);
    FUZZ_CHECK(sink.text_fields.size() <= static_cast<std::size_t>(kStoreSlots));
    FUZZ_CHECK(static_cast<std::int64_t>(sink.text_fields.size()) == stored);
    if (!lines.empty())
        FUZZ_CHECK(state->Line_Buffer == upper_cased_1252(lines.back()));

    DecoderSink silent;
    FrameBuffer frame;
    for (std::int64_t n = 1; n <= frames; ++n) {
        const std::string upper = upper_cased_1252(frame_lines[n - 1]);
        const RecognisedLine line = recognise_line(upper);
        frame = FrameBuffer{};
        frame_text_to_bytes(line.frame_text, frame);
        // Each byte is the pair's value as Hex_Value reads a two-character text.
        for (int i = 0; i < kFrameLength; ++i)
            FUZZ_CHECK(frame.data()[i] == Hex_Value(line.frame_text.substr(2 * i, 2)));

        // Hex digits and the marker are read case-blind: the line as typed gives the
        // same bytes as the upper-cased line the parser works on.
        FrameBuffer as_typed;
        frame_text_to_bytes(recognise_line(frame_lines[n - 1]).frame_text, as_typed);
        FUZZ_CHECK(same_bytes(frame, as_typed));
        FUZZ_CHECK(frame.data()[0] == kFrameMarker);

        FUZZ_CHECK(is_dump_of(sink.dumps[n - 1], frame));
        if (n > kStoreSlots)
            continue;

        Tlm_Record expected;
        decode_frame(frame, expected, silent);
        if (line.form == LineForm::Timestamped)
            expected.Time_Label = upper.substr(0, kTimeLabelLength);
        const Tlm_Record& actual = state->Tlm_Store.slot(n);
        FUZZ_CHECK(same_record(actual, expected));
        FUZZ_CHECK(actual.Text_Field.size() == static_cast<std::size_t>(kTextFieldLength));
        FUZZ_CHECK(sink.text_fields[n - 1] == actual.Text_Field);
    }
    if (frames > 0)
        FUZZ_CHECK(same_bytes(state->Frame_Bytes, frame));
    else
        FUZZ_CHECK(same_bytes(state->Frame_Bytes, FrameBuffer{}));

    // Slots past the count were never written.
    const Tlm_Record untouched;
    for (std::int64_t n = stored + 1; n <= kStoreSlots; ++n)
        FUZZ_CHECK(same_record(state->Tlm_Store.slot(n), untouched));
    return 0;
}
