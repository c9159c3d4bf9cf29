#pragma once
// Text files are written in Windows-1252, one byte per character.

#include <QByteArray>
#include <QString>

namespace tavik {

// Each character becomes its Windows-1252 byte; a character the code page cannot
// hold becomes one "?" (a character outside the Basic Multilingual Plane included).
// The five unassigned bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D round-trip through the
// C1 controls U+0081 ... U+009D, as Windows' own conversion does.
QByteArray to_windows_1252(const QString& text);

} // namespace tavik
