#pragma once

#include <string>
#include <string_view>

namespace tavik {

// Characters 6..53 of every line after the first (lines split at CR LF), joined, with
// every space removed. The first line is a header and never used.
std::string Join_Hex_Dump(std::string_view dump_text);

} // namespace tavik
