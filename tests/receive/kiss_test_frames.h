#pragma once
// KISS frames as a TNC sends them, for the tests of the deframer and the TCP source.

#include <cstdint>
#include <string>

namespace tavik::testing {

// FEND and FESC inside a frame, escaped.
inline std::string kiss_escape(const std::string& body)
{
    std::string out;
    for (char ch : body) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b == 0xC0)
            out += "\xDB\xDC";
        else if (b == 0xDB)
            out += "\xDB\xDD";
        else
            out += ch;
    }
    return out;
}

// One frame of the given type byte (0: data on port 0), between two FENDs.
inline std::string kiss_frame(std::uint8_t type, const std::string& payload)
{
    return "\xC0" + kiss_escape(std::string(1, static_cast<char>(type)) + payload) + "\xC0";
}

} // namespace tavik::testing
