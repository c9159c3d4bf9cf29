#pragma once
// Helpers shared by the fuzz targets: a check that aborts loudly, and a line splitter
// written independently of the decoder's, so the two can be compared.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fuzz {

[[noreturn]] inline void violation(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "\n*** fuzz check failed at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                   \
    do {                                                                        \
        if (!(condition))                                                       \
            ::tavik::fuzz::violation(__FILE__, __LINE__, #condition);           \
    } while (0)

// Lines split at every CR LF pair: an empty text has none, a trailing CR LF gives an
// empty last line, a lone CR or LF is an ordinary character.
inline std::vector<std::string_view> crlf_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    if (text.empty())
        return lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

inline std::string_view as_text(const unsigned char* data, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

} // namespace tavik::fuzz
