#include "code_page.h"

#include <array>
#include <unordered_map>

namespace tavik::code_page {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

struct Tables {
    std::array<char16_t, 256> to_char{};
    std::array<char16_t, 256> to_shown{};
    std::unordered_map<char16_t, unsigned char> to_byte;

    Tables()
    {
        for (int b = 0; b < 256; ++b) {
            const char16_t c = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
            to_char[b] = c;
            if (b < 0x20)
                to_shown[b] = char16_t(0x2400 + b);
            else if (b == 0x7F)
                to_shown[b] = 0x2421;
            else if (c >= 0x80 && c < 0xA0)
                to_shown[b] = 0xFFFD;
            else
                to_shown[b] = c;
            if (b >= 0x80)
                to_byte.emplace(c, static_cast<unsigned char>(b));
        }
    }
};

const Tables& tables()
{
    static const Tables built;
    return built;
}

QString map_bytes(std::string_view bytes, const std::array<char16_t, 256>& table)
{
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* dst = out.data();
    for (unsigned char b : bytes)
        *dst++ = QChar(table[b]);
    return out;
}

} // namespace

char16_t character(unsigned char b)
{
    return tables().to_char[b];
}

QString to_unicode(std::string_view bytes)
{
    return map_bytes(bytes, tables().to_char);
}

QString to_display(std::string_view bytes)
{
    return map_bytes(bytes, tables().to_shown);
}

std::string to_bytes(QStringView text)
{
    const auto& to_byte = tables().to_byte;
    const qsizetype n = text.size();
    std::string out(static_cast<std::size_t>(n), '\0');
    char* dst = out.data();
    const char16_t* src = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            *dst++ = static_cast<char>(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(src[i + 1])) {
            *dst++ = '?'; // one character, one byte
            ++i;
        } else {
            auto it = to_byte.find(c);
            *dst++ = it == to_byte.end() ? '?' : static_cast<char>(it->second);
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

} // namespace tavik::code_page
