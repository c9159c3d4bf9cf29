#include "archive_records.h"

#include "ansi_text.h"
#include "time_text.h"

#include <charconv>

namespace tavik::cli {

namespace {

// Station names come from the command line or a receiver's settings: UTF-8, kept as it is.
void append_json_utf8(std::string_view text, std::string& out)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void append_csv_utf8(std::string_view text, std::string& out)
{
    bool quote = false;
    for (const char ch : text)
        quote = quote || ch == ',' || ch == '"' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (const char ch : text) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
}

void append_number(std::int64_t value, std::string& out)
{
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

} // namespace

void write_export_header(OutputFormat format, std::string& out)
{
    if (format != OutputFormat::Csv)
        return;
    write_csv_header(out);
    out.resize(out.size() - 2); // its CR LF
    out += ",received_at,station,receptions\r\n";
}

void write_export_record(OutputFormat format, const archive::ExportedFrame& frame, std::uint64_t ordinal,
                         DecodedFrame& decoded, std::string& out)
{
    decoded.frame_number = static_cast<std::uint64_t>(frame.frame_id);
    decoded.line_number = ordinal;
    decoded.timestamped = !frame.time_label.empty();
    decoded.record.Time_Label = frame.time_label;
    decoded.bytes = frame.frame;
    DecoderSink silent;
    decode_frame(decoded.bytes, decoded.record, silent);

    const std::string received_at = archive::format_utc_ms(frame.received_at_ms);
    if (format == OutputFormat::Jsonl) {
        write_jsonl_record(decoded, out);
        out.resize(out.size() - 2); // its closing brace and LF
        out += ",\"received_at\":\"";
        out += received_at;
        out += "\",\"station\":";
        append_json_utf8(frame.station, out);
        out += ",\"receptions\":";
        append_number(frame.receptions, out);
        out += "}\n";
    } else {
        write_csv_record(decoded, out);
        out.resize(out.size() - 2);
        out += ',';
        out += received_at;
        out += ',';
        append_csv_utf8(frame.station, out);
        out += ',';
        append_number(frame.receptions, out);
        out += "\r\n";
    }
}

} // namespace tavik::cli
