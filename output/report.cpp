#include "report.h"

#include "code_page_1252.h"
#include "field_readers.h"

#include <string>

namespace tavik {

namespace {

constexpr char kLineEnd[] = "\r\n";

void append_line(QByteArray& out, const QByteArray& line)
{
    out += line;
    out += kLineEnd;
}

} // namespace

QString report_file_name(const QDate& date)
{
    return QStringLiteral("tavik_") + date.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

QByteArray report_bytes(const Report_Texts& texts)
{
    QByteArray out;
    append_line(out, to_windows_1252(kApplicationName + QStringLiteral("   ") + kReportAttribution));
    append_line(out, QByteArray(57, '='));
    append_line(out, {});
    // The input goes out character for character: its own line breaks stay as they are.
    append_line(out, to_windows_1252(texts.input));
    append_line(out, {});
    for (int i = 0; i < kParameterCount; ++i) {
        // Padding counts bytes of the encoded caption, one per character in this code page.
        const QByteArray caption = to_windows_1252(texts.captions[i]);
        const std::string padded = Pad_Right(std::string_view(caption.constData(), caption.size()),
                                             kReportCaptionWidth);
        QByteArray line(padded.data(), static_cast<qsizetype>(padded.size()));
        line += to_windows_1252(texts.values[i]);
        line += ' ';
        line += to_windows_1252(texts.units[i]);
        append_line(out, line);
    }
    return out;
}

} // namespace tavik
