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

} // namespace tavik
