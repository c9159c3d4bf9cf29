/*
 * Builds the archive's column names from parameter captions, computing the whole table's names
 * once and sharing them.
 */
#include "column_names.h"

namespace tavik::archive {

std::string column_name(std::string_view caption)
{
    std::string name;
    bool gap = false; // a run of separators waits for the next word
    const auto word = [&](std::string_view text) {
        // An underscore goes only between words: leading separators find the name empty, and
        // trailing ones leave gap set with no word to use it, so neither end gets one.
        if (gap && !name.empty())
            name += '_';
        gap = false;
        name += text;
    };
    for (const char c : caption) {
        if (c >= 'A' && c <= 'Z')
            word(std::string(1, static_cast<char>(c - 'A' + 'a')));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            word(std::string_view(&c, 1));
        else if (c == '+' || c == '-') {
            // A sign is always a word of its own: "+5" gives "plus_5", and "X+" gives "x_plus".
            gap = true;
            word(c == '+' ? "plus" : "minus");
            gap = true;
        } else
            gap = true;
    }
    return name;
}

const std::array<std::string, kParameterCount>& parameter_columns()
{
    static const std::array<std::string, kParameterCount> columns = [] {
        std::array<std::string, kParameterCount> names;
        for (int k = 0; k < kParameterCount; ++k)
            names[static_cast<std::size_t>(k)] = column_name(Parameter_Table[static_cast<std::size_t>(k)].caption);
        return names;
    }();
    return columns;
}

} // namespace tavik::archive
