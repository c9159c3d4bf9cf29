/*
 * Splits a byte stream into lines and turns hex lines into frames handed to the frame handler.
 * feed cuts lines at CR, LF or CR LF and passes each one to take_line. take_line first asks
 * took_frame_line whether tavik-decode's rules recognise the line; if not, it reads it as a whole
 * hex frame or as one piece of a split frame, gathered in pieces_. finish and reset end an input
 * and clear the line, the pieces and the start-of-input state, so the next feed begins afresh.
 */
#include "line_joiner.h"

#include "ansi_text.h"
#include "input_parser.h"

#include <cstring>

namespace tavik::receive {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are cut; other whitespace stays and then fails the hex check.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS" followed by a blank.
bool starts_with_label(std::string_view line)
{
    // The size must exceed the label length so that the blank after the label is there to test.
    return line.size() > kTimeLabelLength && is_digit(line[0]) && is_digit(line[1]) && line[2] == ':'
           && is_digit(line[3]) && is_digit(line[4]) && line[5] == ':' && is_digit(line[6]) && is_digit(line[7])
           && is_blank(line[8]);
}

// An empty text passes; take_line rejects empty lines before calling this.
bool is_hex_text(std::string_view text)
{
    for (char c : text)
        if (detail::hex_digit_values[static_cast<unsigned char>(c)] < 0)
            return false;
    return true;
}

bool starts_frame(std::string_view hex)
{
    return hex.size() >= 2 && hex[0] == '8' && (hex[1] == 'E' || hex[1] == 'e');
}

// Needs at least kFrameTextLength hex digits, which every caller has checked. Each pair gives one
// byte, the first digit high: "8E" gives 8 * 16 + 14 = 142.
void hex_to_frame(std::string_view hex, FrameBuffer& frame)
{
    std::uint8_t* out = frame.data();
    for (std::size_t i = 0; i < kFrameTextLength; i += 2)
        out[i / 2] = static_cast<std::uint8_t>(detail::hex_digit_values[static_cast<unsigned char>(hex[i])] * 16
                                               + detail::hex_digit_values[static_cast<unsigned char>(hex[i + 1])]);
}

} // namespace

// last_was_cr_, line_ and skipping_overlong_ persist between calls, so a line or a CR LF split
// across two chunks is still read as one.
void LineJoiner::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        // A CR that ended the previous line may be followed by its LF in this chunk; that LF ends
        // no second, empty line.
        if (last_was_cr_ && bytes.front() == '\n') {
            bytes.remove_prefix(1); // the LF of a CR LF
            last_was_cr_ = false;
            continue;
        }
        last_was_cr_ = false;
        const char* end = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        // A CR is searched for only before the first LF, so whichever comes first ends the line.
        // For "AB\r\nCD" the line is "AB", and the LF is skipped on the next pass.
        const char* cr = static_cast<const char*>(std::memchr(bytes.data(), '\r', end ? end - bytes.data() : bytes.size()));
        if (cr)
            end = cr;
        const std::size_t length = end ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
        if (!skipping_overlong_) {
            // An over-long line is counted once, and its later bytes are discarded without being
            // kept until its line end arrives.
            if (line_.size() + length > kLongestLine) {
                ++counts_.overlong_lines;
                skipping_overlong_ = true;
                at_input_start_ = false;
                line_.clear();
                drop_pieces();
            } else {
                line_.append(bytes.data(), length);
            }
        }
        // Without a line end the bytes stay in line_ for the next feed or for finish.
        if (!end)
            return;
        last_was_cr_ = *end == '\r';
        bytes.remove_prefix(length + 1);
        if (skipping_overlong_)
            skipping_overlong_ = false;
        else
            take_line(line_);
        // Empty lines are passed on too; take_line ignores them but they still clear
        // at_input_start_.
        line_.clear();
    }
}

void LineJoiner::finish()
{
    // The last line counts even without a line end; a line still being skipped for its length is
    // not taken.
    if (!skipping_overlong_ && !line_.empty())
        take_line(line_);
    line_.clear();
    skipping_overlong_ = false;
    last_was_cr_ = false;
    at_input_start_ = true;
    drop_pieces();
}

void LineJoiner::reset()
{
    if (!line_.empty()) // an over-long line is counted as that already
        ++counts_.broken_lines;
    line_.clear();
    skipping_overlong_ = false;
    last_was_cr_ = false;
    at_input_start_ = true;
    drop_pieces();
}

void LineJoiner::drop_pieces()
{
    // Every piece joined so far without making a frame counts as dropped, whatever the reason it
    // was given up.
    counts_.dropped_pieces += piece_count_;
    pieces_.clear();
    piece_label_.clear();
    piece_count_ = 0;
}

bool LineJoiner::took_frame_line(std::string_view line)
{
    const RecognisedLine recognised = recognise_line(line);
    if (recognised.form == LineForm::None)
        return false;
    // A recognised line ends any split frame in progress before its own frame is delivered.
    drop_pieces();
    JoinedFrame joined;
    frame_text_to_bytes(recognised.frame_text, joined.frame);
    joined.time_label = upper_cased_1252(recognised.time_label);
    ++counts_.frames;
    on_frame_(joined);
    return true;
}

void LineJoiner::take_line(std::string_view raw)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const bool log = rules_ == LineRules::Log;
    std::string_view line = raw;
    // The mark is skipped only in Log mode and only before the first line of an input.
    if (log && at_input_start_ && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        line.remove_prefix(kByteOrderMark.size());
    at_input_start_ = false;
    if (took_frame_line(line))
        return;
    // What is left of a log's lines can only be the pieces of a split frame, written as
    // a receiver writes them: no blanks forgiven.
    if (!log)
        line = trimmed(line);
    if (line.empty())
        return;
    std::string_view label;
    // The label is split off first, so a labelled line is trimmed again after it in Receiver mode.
    if (starts_with_label(line)) {
        label = line.substr(0, kTimeLabelLength);
        line = line.substr(kTimeLabelLength + 1);
        if (!log)
            line = trimmed(line);
    }
    // Odd length, empty or non-hex text is no piece and also ends any frame being joined.
    if (line.empty() || line.size() % 2 != 0 || !is_hex_text(line)) {
        drop_pieces();
        ++counts_.other_lines;
        return;
    }
    if (line.size() == kFrameTextLength && starts_frame(line)) {
        drop_pieces();
        JoinedFrame joined;
        hex_to_frame(line, joined.frame);
        joined.time_label = std::string(label);
        ++counts_.frames;
        on_frame_(joined);
        return;
    }
    // A line longer than any piece, that is no whole frame either, cannot belong to one.
    if (line.size() > kLongestPiece) {
        drop_pieces();
        ++counts_.other_lines;
        return;
    }
    // A later piece may start with 8E as well (a byte of the frame); only one that would
    // overshoot the frame drops what came before it, and may itself begin the next.
    if (!pieces_.empty() && pieces_.size() + line.size() > kFrameTextLength)
        drop_pieces();
    // A new frame can begin only with 8E; a piece arriving without one under way is only counted.
    if (pieces_.empty()) {
        if (!starts_frame(line)) {
            ++counts_.other_lines;
            return;
        }
        piece_label_ = std::string(label);
    }
    pieces_.append(line.data(), line.size());
    ++piece_count_;
    // Pieces must total exactly kFrameTextLength; the overshoot check above keeps them from
    // passing it.
    if (pieces_.size() == kFrameTextLength) {
        JoinedFrame joined;
        hex_to_frame(pieces_, joined.frame);
        joined.time_label = piece_label_;
        pieces_.clear();
        piece_label_.clear();
        piece_count_ = 0;
        ++counts_.frames;
        on_frame_(joined);
    }
}

} // namespace tavik::receive
