/*
 * Maps single Windows-1252 bytes to upper case and to Unicode code points, and maps code points
 * back. Upper-casing uses a 256-entry table built at compile time. The byte-to-Unicode map differs
 * from the byte value only for 0x80..0x9F, which are looked up in kHigh. byte_of_1252 searches
 * that same table in reverse, so the two directions agree.
 */
#include "ansi_text.h"

#include <array>
#include <cstdint>

namespace tavik {

namespace {
constexpr std::array<unsigned char, 256> make_upper_table()
{
    std::array<unsigned char, 256> table{};
    // Every byte starts as itself, so bytes with no case mapping pass through unchanged.
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = static_cast<unsigned char>(c - 0x20);
    // Windows-1252 letters above 127 that have an upper-case form in the code page.
    table[0x9A] = 0x8A; // s caron
    table[0x9C] = 0x8C; // oe
    table[0x9E] = 0x8E; // z caron
    table[0xFF] = 0x9F; // y diaeresis
    for (int c = 0xE0; c <= 0xFE; ++c)
        if (c != 0xF7) // division sign
            table[c] = static_cast<unsigned char>(c - 0x20);
    return table;
}
constexpr auto kUpper = make_upper_table();

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};
} // namespace

char upper_1252(char c)
{
    return static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

void upper_case_1252(std::string& text)
{
    // ASCII first, in a loop the compiler vectorises; the table only when needed.
    unsigned char high = 0;
    // high collects the OR of all bytes, so its top bit tells whether any byte is 0x80 or more;
    // the second pass then runs every byte through kUpper, which leaves the already upper-cased
    // ASCII as it is.
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        high |= u;
        c = static_cast<char>(u - ((u >= 'a' && u <= 'z') ? 0x20 : 0));
    }
    if (high & 0x80)
        for (char& c : text)
            c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

char16_t unicode_of_1252(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t{byte};
}

void append_utf8_character(char16_t character, std::string& out)
{
    // Example: 0xE9 gives 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9; a char16_t never needs more
    // than three bytes.
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | (character >> 6));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (character >> 12));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
}

int byte_of_1252(char32_t character)
{
    // Code points below 0x80 and from 0xA0 to 0xFF are their own byte; any other one, 0x80..0x9F
    // included, maps back only if it is an entry of kHigh.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return static_cast<int>(character);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == character)
            return static_cast<int>(0x80 + i);
    return -1;
}

std::string upper_cased_1252(std::string_view text)
{
    std::string result(text);
    upper_case_1252(result);
    return result;
}

} // namespace tavik
