#include "hex_dump_joiner.h"

#include "input_parser.h"

namespace tavik {

namespace {
// A dump line: a five-character address, then sixteen "XX " groups; what follows
// (a printable-character column) is dropped.
constexpr std::size_t kPieceStart = 5;
constexpr std::size_t kPieceLength = 48;
} // namespace

std::string Join_Hex_Dump(std::string_view dump_text)
{
    std::string result;
    bool first_line = true;
    for_each_crlf_line(dump_text, [&](std::string_view line) {
        if (first_line) {
            first_line = false;
            return;
        }
        if (line.size() <= kPieceStart)
            return;
        for (char c : line.substr(kPieceStart, kPieceLength))
            if (c != ' ')
                result += c;
    });
    return result;
}

} // namespace tavik
