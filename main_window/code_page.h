#pragma once
// The decoder works on 8-bit Windows-1252 text; the widgets hold Unicode. This is the
// one place where the two meet.

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace tavik::code_page {

// Each byte as its Windows-1252 character. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same number.
QString to_unicode(std::string_view bytes);

// Like to_unicode, but every character without a printable form is replaced by one a
// user can read: C0 controls and DEL by their control pictures (U+2400..U+2421, so a
// zero byte shows as "␀"), the five unassigned bytes by U+FFFD. One character per byte,
// so positions in the text field stay where they are.
QString to_display(std::string_view bytes);

// Each character as its Windows-1252 byte; a character the code page cannot hold
// becomes one '?' (a character outside the Basic Multilingual Plane included).
std::string to_bytes(QStringView text);

// The same, appended to out: a caller that converts often keeps one buffer.
void append_bytes(QStringView text, std::string& out);

// Like append_bytes, but each line separator (U+2028) and paragraph separator (U+2029)
// becomes CR LF: a text box's raw text as the decoder reads its lines.
void append_crlf_bytes(QStringView text, std::string& out);

// The character byte b stands for.
char16_t character(unsigned char b);

} // namespace tavik::code_page
