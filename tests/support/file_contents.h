#pragma once
// Reading back the files the window writes, for the tests that check them.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace tavik::testing {

// The whole file, or a marker naming it that no expected content matches.
inline QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable: " + path.toUtf8() + ">";
    return file.readAll();
}

// The lines of a text whose lines end in CR LF (or LF), without their ends.
inline QList<QByteArray> crlf_lines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return lines;
}

} // namespace tavik::testing
