#pragma once
// Windows-1252 bytes as UTF-8 text, for JSON strings and CSV fields.

#include <array>
#include <string>
#include <string_view>

namespace tavik::cli {

// The UTF-8 form of every Windows-1252 byte, built once from the decoder's own table (no
// iconv: its modules cost every start of tavik-decode). The five bytes that code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 and so on, as Windows
// turns them.
const std::array<std::string, 256>& utf8_of_1252();

// The JSON string form of every Windows-1252 byte, as append_json_string_body writes it.
const std::array<std::string, 256>& json_escapes();

// Appends the bytes as UTF-8.
void append_utf8(std::string_view bytes_1252, std::string& out);

// Appends the bytes as the inside of a JSON string (no quotes): UTF-8, with '"', '\\'
// and every control character (C0, DEL and C1) escaped, so any input stays valid JSON.
void append_json_string_body(std::string_view bytes_1252, std::string& out);

// Appends the bytes as one CSV field: UTF-8, in double quotes with inner quotes doubled
// when it holds a comma, a quote, a line break or another control character.
void append_csv_field(std::string_view bytes_1252, std::string& out);

// Whether a CSV field of these bytes is quoted: it holds a comma, a quote or a control
// character. The same for code page and UTF-8 text, whose other bytes are all above 0x7F.
bool needs_csv_quotes(std::string_view bytes);

} // namespace tavik::cli
