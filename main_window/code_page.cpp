#include "code_page.h"

#include "ansi_text.h"

#include <array>

namespace tavik::code_page {

namespace {

struct Tables {
    std::array<char16_t, 256> to_char{};
    std::array<char16_t, 256> to_shown{};

    Tables()
    {
        for (int b = 0; b < 256; ++b) {
            const char16_t c = unicode_of_1252(static_cast<unsigned char>(b));
            to_char[b] = c;
            // Byte 0x09, for example, becomes U+2409, the picture of that control.
            if (b < 0x20)
                to_shown[b] = char16_t(0x2400 + b);
            else if (b == 0x7F)
                to_shown[b] = 0x2421;
            else if (c >= 0x80 && c < 0xA0)
                to_shown[b] = 0xFFFD;
            else
                to_shown[b] = c;
        }
    }
};

const Tables& tables()
{
    // A function-local static is built on the first call, and the language makes that first build
    // happen exactly once, even across threads.
    static const Tables built;
    return built;
}

QString map_bytes(std::string_view bytes, const std::array<char16_t, 256>& table)
{
    // Every slot is written in the loop below, so the string can start uninitialised.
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
    std::string out;
    append_bytes(text, out);
    return out;
}

namespace {

// The one conversion loop of append_bytes and append_crlf_bytes.
template <bool kSeparatorsAsCrLf>
void convert(QStringView text, std::string& out)
{
    const qsizetype n = text.size();
    const std::size_t start = out.size();
    // Sized for one byte per UTF-16 unit. A surrogate pair writes one byte for two units, so the
    // final resize trims the unused end.
    out.resize(start + static_cast<std::size_t>(n));
    char* dst = out.data() + start;
    const char16_t* src = text.utf16();
    constexpr qsizetype kRun = 16;
    for (qsizetype i = 0; i < n; ++i) {
        // Frame lines are ASCII: whole runs of it in a loop the compiler vectorises.
        while (i + kRun <= n) {
            // OR-ing the sixteen units gives a value of 0x80 or more if any unit is not ASCII;
            // such a run falls back to the per-character path.
            char16_t seen = 0;
            for (qsizetype k = 0; k < kRun; ++k)
                seen |= src[i + k];
            if (seen >= 0x80)
                break;
            for (qsizetype k = 0; k < kRun; ++k)
                dst[k] = static_cast<char>(src[i + k]);
            dst += kRun;
            i += kRun;
        }
        // The run loop may have consumed the text to its end.
        if (i == n)
            break;
        const char16_t c = src[i];
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            *dst++ = static_cast<char>(c);
        } else if (kSeparatorsAsCrLf && (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)) {
            // Two bytes for one character: the text grows by one.
            const std::size_t at = static_cast<std::size_t>(dst - out.data());
            // The resize can reallocate the string, so dst is rebuilt from its saved offset.
            out.resize(out.size() + 1);
            dst = out.data() + at;
            *dst++ = '\r';
            *dst++ = '\n';
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(src[i + 1])) {
            *dst++ = '?'; // one character, one byte
            // Skips the low half of the pair just written as '?'.
            ++i;
        } else {
            const int byte = byte_of_1252(c); // a lone surrogate has none either
            *dst++ = byte < 0 ? '?' : static_cast<char>(byte);
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

} // namespace

void append_bytes(QStringView text, std::string& out)
{
    convert<false>(text, out);
}

void append_crlf_bytes(QStringView text, std::string& out)
{
    convert<true>(text, out);
}

} // namespace tavik::code_page
