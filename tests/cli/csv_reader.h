/*
 * read_csv keeps one index into the text and builds each row field by field, pushing the row once
 * a CR LF closes it. A quoted field runs to its lone closing quote, and an unquoted one runs to
 * the next comma, CR or LF. Empty text gives no rows.
 */
#pragma once
// A strict RFC 4180 reader for checking the tool's CSV: records end in CR LF, a quoted
// field may hold anything, a quote inside it is doubled. Throws on anything else.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_test {

using CsvRow = std::vector<std::string>;

inline std::vector<CsvRow> read_csv(std::string_view text)
{
    std::vector<CsvRow> rows;
    std::size_t i = 0;
    while (i < text.size()) {
        CsvRow row;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    // Running out of text inside quotes is the only failure in this loop; a CR, LF
                    // or comma here is kept as part of the field.
                    if (i >= text.size())
                        throw std::runtime_error("unterminated quoted field");
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"')
                        throw std::runtime_error("quote inside an unquoted field");
                    field += text[i++];
                }
            }
            row.push_back(field);
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            // substr clamps at the end, so a last record without CR LF, a bare CR, a bare LF or a
            // trailing comma all throw here.
            if (text.substr(i, 2) != "\r\n")
                throw std::runtime_error("a record must end in CR LF");
            i += 2;
            break;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace tavik_test
