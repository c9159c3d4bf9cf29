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

} // namespace tavik_bench
