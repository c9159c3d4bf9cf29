#pragma once
// Reads the input box's text (lines joined by CR LF) into records.

#include "telemetry.h"

#include <string>
#include <string_view>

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
    std::size_t start = 0;
    for (;;) {
        std::size_t cr = text.find("\r\n", start);
        if (cr == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        visit(text.substr(start, cr - start));
        start = cr + 2;
    }
}

// Parses the whole input text again from its first line, filling state.Tlm_Store from
// slot 1 and writing List1, Text3 and Text4 through sink.
void Parse_Input(Telemetry& state, std::string_view text, DecoderSink& sink);

} // namespace tavik
