#include "ansi_text.h"

#include <array>
#include <cstdint>

namespace tavik {

namespace {
constexpr std::array<unsigned char, 256> make_upper_table()
{
    std::array<unsigned char, 256> table{};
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
} // namespace

char upper_1252(char c)
{
    return static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

void upper_case_1252(std::string& text)
{
    // ASCII first, in a loop the compiler vectorises; the table only when needed.
    unsigned char high = 0;
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        high |= u;
        c = static_cast<char>(u - ((u >= 'a' && u <= 'z') ? 0x20 : 0));
    }
    if (high & 0x80)
        for (char& c : text)
            c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

std::string upper_cased_1252(std::string_view text)
{
    std::string result(text);
    upper_case_1252(result);
    return result;
}

} // namespace tavik
