#pragma once
// Standard output written whole, past short writes and interruptions, for every program
// of this folder.

#include <string_view>

namespace tavik::cli {

// Writes all of text to standard output. False, with errno set, when that fails.
bool write_to_standard_output(std::string_view text);

} // namespace tavik::cli
