#pragma once
// File > Save TLM: a plain-text report of what the main window shows, the input text
// and one line per parameter (caption, shown value, unit).

#include "telemetry.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <array>

namespace tavik {

inline const QString kApplicationName = QStringLiteral("TAVIK LoRa Telemetry Decoder");

// Follows the title on the report's first line, after three spaces.
inline const QString kReportAttribution =
    QStringLiteral("decoded with the TAVIK telemetry decoder 0.1");

// Captions and units are padded to this width, so values start in column 23.
constexpr int kReportCaptionWidth = 22;

// The window's texts at the moment of saving, by parameter index.
struct Report_Texts {
    QString input; // the input box, its line breaks as CR LF
    std::array<QString, kParameterCount> captions;
    std::array<QString, kParameterCount> values;
    std::array<QString, kParameterCount> units;
};

// "tavik_" YYYYMMDD ".txt", without a directory: the report goes to the working directory.
QString report_file_name(const QDate& date);

// The report's bytes in Windows-1252, CR LF after every line, the last one included.
QByteArray report_bytes(const Report_Texts& texts);

} // namespace tavik
