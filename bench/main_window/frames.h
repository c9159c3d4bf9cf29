#pragma once
// Frame lines for the benchmarks: random bytes behind the 0x8E marker, every other
// line with a time label, the way a receiver's log reads.

#include <QString>

#include <cstdint>
#include <random>

namespace tavik_bench {

inline QString frame_lines(int count, std::uint32_t seed)
{
    static const char digits[] = "0123456789ABCDEF";
    std::mt19937 random(seed);
    QString text;
    text.reserve(count * 297);
    for (int k = 0; k < count; ++k) {
        if (k % 2 == 0) {
            const int s = k % 86400;
            text += QString::asprintf("%02d:%02d:%02d ", s / 3600, s / 60 % 60, s % 60);
        }
        text += QLatin1String("8E");
        for (int i = 1; i < 143; ++i) {
            const unsigned byte = random() & 0xFFu;
            text += QLatin1Char(digits[byte >> 4]);
            text += QLatin1Char(digits[byte & 0xF]);
        }
        if (k + 1 < count)
            text += QLatin1Char('\n');
    }
    return text;
}

// A receiver's log as pasted: in every four lines a timestamped frame, a note, a bare
// frame in lower case, and a line one character short of a frame.
inline QString mixed_lines(int count, std::uint32_t seed)
{
    static const char digits[] = "0123456789abcdef";
    std::mt19937 random(seed);
    auto hex = [&](int pairs) {
        QString out;
        for (int i = 0; i < pairs; ++i) {
            const unsigned byte = random() & 0xFFu;
            out += QLatin1Char(digits[byte >> 4]);
            out += QLatin1Char(digits[byte & 0xF]);
        }
        return out;
    };
    QString text;
    text.reserve(count * 230);
    for (int k = 0; k < count; ++k) {
        const int s = k % 86400;
        switch (k % 4) {
        case 0:
            text += QString::asprintf("%02d:%02d:%02d 8E", s / 3600, s / 60 % 60, s % 60) + hex(142);
            break;
        case 1:
            text += QString::asprintf("# %05d station QZ0XX heard, rssi -%d dBm", k, 90 + k % 30);
            break;
        case 2:
            text += QLatin1String("8e") + hex(142);
            break;
        default:
            text += QLatin1String("8E") + hex(141) + QLatin1Char('0');
            break;
        }
        if (k + 1 < count)
            text += QLatin1Char('\n');
    }
    return text;
}

// The frames among the first count lines of mixed_lines.
inline int mixed_line_frames(int count)
{
    return count / 4 * 2 + (count % 4 >= 1 ? 1 : 0) + (count % 4 >= 3 ? 1 : 0);
}

} // namespace tavik_bench
