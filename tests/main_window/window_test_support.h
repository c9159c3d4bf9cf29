#pragma once
// Small helpers shared by the window's tests: input texts made of frame lines.

#include "frame_builder.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace tavik::testing {

inline QString qt(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The lines joined by separator, as a user would paste them.
inline QString input_text(const std::vector<std::string>& lines, const QString& separator = QStringLiteral("\r\n"))
{
    QStringList parts;
    for (const std::string& line : lines)
        parts << qt(line);
    return parts.join(separator);
}

// A bare frame line whose "Frame Number" is number and "TX Power" is tx_power.
inline std::string numbered_frame(int number, int tx_power = 0)
{
    return FrameBuilder().set("Frame Number", number).set("TX Power", tx_power).bare_line();
}

inline std::vector<std::string> numbered_frames(int count)
{
    std::vector<std::string> lines;
    for (int k = 1; k <= count; ++k)
        lines.push_back(numbered_frame(k));
    return lines;
}

} // namespace tavik::testing
