#pragma once
// Texts in the decoder are 8-bit Windows-1252 characters held in std::string.

#include <string>
#include <string_view>

namespace tavik {

// Upper-cases one Windows-1252 character (a-z, and the accented letters that have
// an upper-case form in that code page).
char upper_1252(char c);

void upper_case_1252(std::string& text);
std::string upper_cased_1252(std::string_view text);

// The Unicode character of a Windows-1252 byte. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the C1 controls of the same number,
// as Windows' own conversion does.
char16_t unicode_of_1252(unsigned char byte);

// Appends a character of the Basic Multilingual Plane (every one a Windows-1252 byte
// stands for) to out as UTF-8.
void append_utf8_character(char16_t character, std::string& out);

// The Windows-1252 byte of a Unicode character, or -1 when the code page has none.
int byte_of_1252(char32_t character);

} // namespace tavik
