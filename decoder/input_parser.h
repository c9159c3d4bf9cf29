#pragma once
// Reads the input box's text (lines joined by CR LF) into records.

#include "telemetry.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

constexpr std::size_t kFrameTextLength = 2 * kFrameLength;       // 286
constexpr std::size_t kTimestampedLineLength = kFrameTextLength + 9; // 295
constexpr std::size_t kTimeLabelLength = 8;
constexpr std::size_t kDumpLineLength = 3 * kFrameLength + 2;    // 429 and CR LF

enum class LineForm { None, Timestamped, Bare };

struct RecognisedLine {
    LineForm form = LineForm::None;
    std::string_view time_label; // empty unless timestamped; as it stands in the line
    std::string_view frame_text; // the 286 characters of the frame
};

// Recognises one line, upper-cased or not: upper-casing cannot make or break a frame
// line except for "8e", which is compared case-blind here.
RecognisedLine recognise_line(std::string_view line);

// Pair i of the frame text becomes byte i, converted by Hex_Value's rules.
void frame_text_to_bytes(std::string_view frame_text, FrameBuffer& frame);

// The Text3 line for a frame: each byte as two hex digits and a space, then CR LF.
void append_dump_line(const FrameBuffer& frame, std::string& out);

// Calls visit(line) for every line of text split at CR LF; an empty text has no lines,
// a text ending in CR LF has an empty last line.
template <class Visit>
void for_each_crlf_line(std::string_view text, Visit&& visit)
{
    if (text.empty())
        return;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* start = begin;
    for (const char* p = begin;;) {
        const void* cr = p < end ? std::memchr(p, '\r', static_cast<std::size_t>(end - p)) : nullptr;
        if (!cr) {
            visit(std::string_view(start, static_cast<std::size_t>(end - start)));
            return;
        }
        const char* c = static_cast<const char*>(cr);
        if (c + 1 < end && c[1] == '\n') {
            visit(std::string_view(start, static_cast<std::size_t>(c - start)));
            start = p = c + 2;
        } else {
            p = c + 1; // a lone CR is an ordinary character
        }
    }
}

// Parses the whole input text again from its first line, filling state.Tlm_Store from
// slot 1 and writing List1, Text3 and Text4 through sink.
void Parse_Input(Telemetry& state, std::string_view text, DecoderSink& sink);

// What Parse_Input does from some line on, when frames_before frames came before it: the
// counts in List1 go on from there, and only frames up to the store's last slot are decoded.
void Parse_Lines(Telemetry& state, std::string_view text, std::int64_t frames_before, DecoderSink& sink);

// One block of an input text: a line, or more where a line break was typed inside it.
// In the text, blocks are joined by CR LF as lines are.
struct InputBlock {
    std::uint32_t bytes = 0;  // without the CR LF that joins it to the next block
    std::uint32_t lines = 1;
    std::uint32_t frames = 0;
};

// The outline of one block's bytes (its own line breaks as CR LF). An empty block is one
// empty line.
InputBlock outline_block(std::string_view bytes);

// Parse_Input for a sink that keeps only the newest `kept` List1 entries and Text3 lines:
// the same records, count, last text field and newest entries and lines, but the lines
// between the store's frames and the newest `kept` are only counted, from the outline
// (blocks: the outline of every block of text, in order).
void Parse_Input_For_Newest(Telemetry& state, std::string_view text, const std::vector<InputBlock>& blocks,
                            std::size_t kept, DecoderSink& sink);

} // namespace tavik
