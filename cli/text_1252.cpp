/*
 * Turns Windows-1252 bytes into UTF-8 for plain, JSON and CSV output. Two 256-entry tables are
 * built once, on first use, through function-local statics: the UTF-8 form of each byte from
 * unicode_of_1252, and from that the JSON form. The append functions copy printable ASCII straight
 * through and look up every other byte in a table.
 */
#include "text_1252.h"

#include "ansi_text.h"
#include "hex_digits.h"

namespace tavik::cli {
namespace {

// Entry b holds the one to three UTF-8 bytes of unicode_of_1252(b); entries below 0x80 are the
// byte itself.
std::array<std::string, 256> build_utf8_table()
{
    std::array<std::string, 256> table;
    for (unsigned b = 0; b < 256; ++b)
        append_utf8_character(unicode_of_1252(static_cast<unsigned char>(b)), table[b]);
    return table;
}

std::array<std::string, 256> build_json_table(const std::array<std::string, 256>& utf8)
{
    std::array<std::string, 256> table;
    for (unsigned b = 0; b < 256; ++b) {
        const std::string& u = utf8[b];
        // The code point, for the control test; every entry is one character.
        unsigned cp = b;
        if (u.size() == 2)
            cp = ((static_cast<unsigned char>(u[0]) & 0x1F) << 6) | (static_cast<unsigned char>(u[1]) & 0x3F);
        else if (u.size() == 3)
            cp = 0x800; // above every control character
        switch (cp) {
        case '"': table[b] = "\\\""; continue;
        case '\\': table[b] = "\\\\"; continue;
        case '\b': table[b] = "\\b"; continue;
        case '\f': table[b] = "\\f"; continue;
        case '\n': table[b] = "\\n"; continue;
        case '\r': table[b] = "\\r"; continue;
        case '\t': table[b] = "\\t"; continue;
        default: break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            table[b] = "\\u00";
            table[b] += kLowerHexDigits[cp >> 4];
            table[b] += kLowerHexDigits[cp & 0xF];
        } else {
            table[b] = u;
        }
    }
    return table;
}

} // namespace

bool needs_csv_quotes(std::string_view bytes)
{
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // CR and LF are caught by the test below 0x20; bytes from 0x80 never force quotes.
        if (c == ',' || c == '"' || c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

const std::array<std::string, 256>& json_escapes()
{
    static const std::array<std::string, 256> table = build_json_table(utf8_of_1252());
    return table;
}

const std::array<std::string, 256>& utf8_of_1252()
{
    static const std::array<std::string, 256> table = build_utf8_table();
    return table;
}

void append_utf8(std::string_view bytes_1252, std::string& out)
{
    const auto& table = utf8_of_1252();
    for (char ch : bytes_1252) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // ASCII bytes are the same in UTF-8, so only bytes from 0x80 need the table.
        if (c < 0x80)
            out += ch;
        else
            out += table[c];
    }
}

void append_json_string_body(std::string_view bytes_1252, std::string& out)
{
    const auto& table = json_escapes();
    for (char ch : bytes_1252) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Printable ASCII other than quote and backslash needs no escape; controls, DEL, quote,
        // backslash and high bytes go through json_escapes.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += ch;
        else
            out += table[c];
    }
}

void append_csv_field(std::string_view bytes_1252, std::string& out)
{
    // Quoting is decided on the raw bytes, before any conversion.
    if (!needs_csv_quotes(bytes_1252)) {
        append_utf8(bytes_1252, out);
        return;
    }
    out += '"';
    const auto& table = utf8_of_1252();
    for (char ch : bytes_1252) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"')
            out += "\"\"";
        else if (c < 0x80)
            out += ch;
        else
            out += table[c];
    }
    out += '"';
}

} // namespace tavik::cli
