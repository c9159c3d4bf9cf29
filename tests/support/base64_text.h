#pragma once
// Base64 (RFC 4648 alphabet) of bytes, for building network messages in tests and fuzz
// targets; the programs themselves only decode it.

#include <string>
#include <string_view>

namespace tavik::testing {

// padded: '=' fills the last group to four characters; without it the text simply ends.
inline std::string base64(std::string_view bytes, bool padded = true)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8
                           | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[v >> s & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        if (left == 2)
            out += alphabet[v >> 6 & 63];
        if (padded)
            out.append(3 - left, '=');
    }
    return out;
}

} // namespace tavik::testing
