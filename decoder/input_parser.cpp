#include "input_parser.h"

#include "ansi_text.h"
#include "hex_digits.h"
#include "step_failure.h"

#include <array>
#include <cstring>

namespace tavik {

namespace {

// Each byte's dump text, two hex digits and a space, padded to four bytes so that one
// store writes it; the next group's store covers the pad.
constexpr std::array<std::array<char, 4>, 256> kByteTexts = [] {
    std::array<std::array<char, 4>, 256> texts{};
    for (int b = 0; b < 256; ++b)
        texts[static_cast<std::size_t>(b)] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F], ' ', ' '};
    return texts;
}();

bool is_marker(char c1, char c2)
{
    return c1 == '8' && (c2 == 'E' || c2 == 'e');
}
} // namespace

RecognisedLine recognise_line(std::string_view line)
{
    RecognisedLine result;
    if (line.size() == kTimestampedLineLength && line[2] == ':' && is_marker(line[9], line[10])) {
        result.form = LineForm::Timestamped;
        result.time_label = line.substr(0, kTimeLabelLength);
        result.frame_text = line.substr(9);
    } else if (line.size() == kFrameTextLength && is_marker(line[0], line[1])) {
        result.form = LineForm::Bare;
        result.frame_text = line;
    }
    return result;
}

void frame_text_to_bytes(std::string_view frame_text, FrameBuffer& frame)
{
    if (frame_text.size() != kFrameTextLength)
        throw Step_Failure("a frame text holds 286 characters");
    std::uint8_t* bytes = frame.data();
    for (int i = 0; i < kFrameLength; ++i)
        bytes[i] = Pair_Value(frame_text[2 * i], frame_text[2 * i + 1]);
}

void append_dump_line(const FrameBuffer& frame, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + kDumpLineLength);
    char* p = out.data() + start;
    for (int i = 0; i < kFrameLength; ++i) {
        std::memcpy(p, kByteTexts[frame.data()[i]].data(), 4); // the last pad lands where CR goes
        p += 3;
    }
    *p++ = '\r';
    *p = '\n';
}

void Parse_Input(Telemetry& state, std::string_view text, DecoderSink& sink)
{
    Parse_Lines(state, text, 0, sink);
}

void Parse_Lines(Telemetry& state, std::string_view text, std::int64_t frames_before, DecoderSink& sink)
{
    state.Frame_Count = frames_before;
    std::string dump;
    dump.reserve(kDumpLineLength);
    for_each_crlf_line(text, [&](std::string_view line) {
        state.Line_Buffer.assign(line);
        upper_case_1252(state.Line_Buffer);
        sink.list_entry(state.Line_Buffer.size(), state.Frame_Count);

        const RecognisedLine recognised = recognise_line(state.Line_Buffer);
        if (recognised.form == LineForm::None)
            return;
        ++state.Frame_Count;
        // Past the last slot both the label and the decode fail; checking first spares
        // long logs an exception per frame.
        const bool stored = RecordStore::holds(state.Frame_Count);
        if (stored && recognised.form == LineForm::Timestamped)
            state.Tlm_Store.slot(state.Frame_Count).Time_Label.assign(recognised.time_label);

        frame_text_to_bytes(recognised.frame_text, state.Frame_Bytes);
        dump.clear();
        append_dump_line(state.Frame_Bytes, dump);
        sink.dump_line(dump);

        if (stored)
            skip_on_failure([&] { Decode_Packet(state, sink); });
    });
}

InputBlock outline_block(std::string_view bytes)
{
    InputBlock block;
    block.bytes = static_cast<std::uint32_t>(bytes.size());
    if (bytes.empty())
        return block;
    block.lines = 0;
    for_each_crlf_line(bytes, [&](std::string_view line) {
        ++block.lines;
        if (recognise_line(line).form != LineForm::None)
            ++block.frames;
    });
    return block;
}

namespace {
// Hears only the text fields, for the store's frames parsed ahead of the newest lines.
class TextFieldSink : public DecoderSink {
public:
    explicit TextFieldSink(DecoderSink& to)
        : to_(to)
    {
    }
    void text_field(std::string_view bytes) override { to_.text_field(bytes); }

private:
    DecoderSink& to_;
};
} // namespace

void Parse_Input_For_Newest(Telemetry& state, std::string_view text, const std::vector<InputBlock>& blocks,
                            std::size_t kept, DecoderSink& sink)
{
    // The newest blocks that hold `kept` lines and `kept` frames: their entries and dump
    // lines push out all that the blocks before them would give.
    std::size_t tail = blocks.size();
    std::uint64_t tail_lines = 0;
    std::uint64_t tail_frames = 0;
    std::uint64_t tail_bytes = 0;
    while (tail > 0 && (tail_lines < kept || tail_frames < kept)) {
        --tail;
        tail_lines += blocks[tail].lines;
        tail_frames += blocks[tail].frames;
        tail_bytes += blocks[tail].bytes + 2;
    }
    std::uint64_t all_bytes = 0;
    std::int64_t frames_before_tail = 0;
    for (std::size_t i = 0; i < tail; ++i) {
        all_bytes += blocks[i].bytes + 2;
        frames_before_tail += blocks[i].frames;
    }
    // An outline that does not fit the text would misplace every line: parse it all.
    if (tail == 0 || tail == blocks.size() || all_bytes + tail_bytes - 2 != text.size()) {
        Parse_Input(state, text, sink);
        return;
    }

    // The frames that fill the store, in order, each block of them parsed on its own.
    TextFieldSink head_sink(sink);
    std::int64_t frames = 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < tail && frames < kStoreSlots; ++i) {
        if (blocks[i].frames > 0) {
            Parse_Lines(state, text.substr(offset, blocks[i].bytes), frames, head_sink);
            frames += blocks[i].frames;
        }
        offset += blocks[i].bytes + 2;
    }
    Parse_Lines(state, text.substr(all_bytes), frames_before_tail, sink);
}

} // namespace tavik
