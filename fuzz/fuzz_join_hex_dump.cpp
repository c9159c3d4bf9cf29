// Join_Hex_Dump over arbitrary text: the result holds no space, is never longer than 48
// characters per line after the first, and equals a plain model of the rules.

#include "fuzz_support.h"
#include "hex_dump_joiner.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = tavik::fuzz::as_text(data, size);
    const std::string joined = tavik::Join_Hex_Dump(text);

    const std::vector<std::string_view> lines = tavik::fuzz::crlf_lines(text);
    const std::size_t after_first = lines.empty() ? 0 : lines.size() - 1;
    FUZZ_CHECK(joined.find(' ') == std::string::npos);
    FUZZ_CHECK(joined.size() <= 48 * after_first);

    // Characters 6..53 of lines 1.., spaces dropped.
    std::string expected;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        for (std::size_t k = 5; k < line.size() && k < 53; ++k)
            if (line[k] != ' ')
                expected += line[k];
    }
    FUZZ_CHECK(joined == expected);
    return 0;
}
