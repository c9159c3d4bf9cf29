/*
 * Converts text to Windows-1252 one code point at a time, writing "?" wherever byte_of_1252
 * returns a negative value.
 */
#include "code_page_1252.h"

#include "ansi_text.h"

#include <QList>

namespace tavik {

QByteArray to_windows_1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Iterates code points rather than UTF-16 units, so a surrogate pair becomes one byte, not
    // two.
    for (const uint c : text.toUcs4()) {
        const int byte = byte_of_1252(c);
        bytes.append(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return bytes;
}

} // namespace tavik
