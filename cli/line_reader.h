#pragma once
// Splits a byte stream, fed in chunks of any size, into lines. CR LF, LF and a lone CR
// each end a line, also when a CR LF pair is cut between two chunks.

#include "input_parser.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavik::cli {

// One line without its line end. A line longer than LineReader::kKeptLength is not kept
// whole: text holds its first kKeptLength characters and length tells how long it was.
struct InputLine {
    std::string_view text;
    std::uint64_t length = 0;
    std::uint64_t number = 0; // 1-based, counted over everything fed since construction
    bool whole() const { return text.size() == length; }
};

class LineReader {
public:
    // One more than the longest frame line: enough to know a longer line is no frame.
    static constexpr std::size_t kKeptLength = kTimestampedLineLength + 1;

    // Calls on_line(const InputLine&) for every line that the chunk finishes. The view is
    // valid only during the call.
    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& on_line);

    // The input ends: an unfinished last line is delivered, and a CR at the very end
    // no longer waits for its LF. Line numbers go on counting after it.
    template <class OnLine>
    void finish(OnLine&& on_line);

    // Forgets an unfinished line without delivering it (the input broke off).
    void abandon();

    std::uint64_t lines_delivered() const { return line_number_; }

private:
    void keep(const char* begin, const char* end);

    template <class OnLine>
    void deliver(std::string_view whole_or_head, std::uint64_t length, OnLine& on_line)
    {
        InputLine line;
        line.text = whole_or_head;
        line.length = length;
        line.number = ++line_number_;
        on_line(static_cast<const InputLine&>(line));
    }

    // Eight bytes at a time: a long line is scanned far more often than it ends.
    static const char* find_line_end(const char* p, const char* end)
    {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t cr = word ^ (kOnes * '\r');
            const std::uint64_t lf = word ^ (kOnes * '\n');
            // Non-zero exactly when some byte of cr or lf is zero.
            if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs)
                break;
            p += 8;
        }
        for (; p != end; ++p) {
            if (*p == '\r' || *p == '\n')
                return p;
        }
        return end;
    }

    std::string pending_;              // head of a line that a chunk boundary cut
    std::uint64_t pending_length_ = 0; // its full length so far
    bool after_cr_ = false;            // the last chunk ended in CR: a leading LF is its partner
    std::uint64_t line_number_ = 0;
};

template <class OnLine>
void LineReader::feed(std::string_view chunk, OnLine&& on_line)
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    if (p == end)
        return;
    if (after_cr_) {
        after_cr_ = false;
        if (*p == '\n')
            ++p;
    }
    while (p != end) {
        const char* eol = find_line_end(p, end);
        if (eol == end) {
            keep(p, end);
            return;
        }
        if (pending_length_ == 0) {
            const std::size_t length = static_cast<std::size_t>(eol - p);
            deliver(std::string_view(p, length < kKeptLength ? length : kKeptLength), length, on_line);
        } else {
            keep(p, eol);
            deliver(std::string_view(pending_), pending_length_, on_line);
            pending_.clear();
            pending_length_ = 0;
        }
        if (*eol == '\r') {
            if (eol + 1 == end)
                after_cr_ = true;
            else if (eol[1] == '\n')
                ++eol;
        }
        p = eol + 1;
    }
}

template <class OnLine>
void LineReader::finish(OnLine&& on_line)
{
    after_cr_ = false;
    if (pending_length_ == 0)
        return;
    deliver(std::string_view(pending_), pending_length_, on_line);
    pending_.clear();
    pending_length_ = 0;
}

} // namespace tavik::cli
