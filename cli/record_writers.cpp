#include "record_writers.h"

#include "text_1252.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace tavik::cli {
namespace {

// Two upper-case hex digits for every byte value.
struct HexPairs {
    std::array<char, 512> digits{};
    HexPairs()
    {
        static const char hex[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            digits[2 * b] = hex[b >> 4];
            digits[2 * b + 1] = hex[b & 0xF];
        }
    }
};
const HexPairs kHex;

void append_hex(const std::uint8_t* bytes, std::size_t count, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * count);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
        p[2 * i] = kHex.digits[2 * bytes[i]];
        p[2 * i + 1] = kHex.digits[2 * bytes[i] + 1];
    }
}

template <class Integer>
void append_integer(Integer value, std::string& out)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A value as a JSON number. Every reader gives a whole number; anything else still
// comes out as valid JSON.
void append_json_number(double value, std::string& out)
{
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) {
        append_integer(static_cast<std::int64_t>(value), out);
    } else if (std::isfinite(value)) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    } else {
        out += "null";
    }
}

struct RawColumn {
    std::string key; // ,"Raw_...":"  (the first without its comma)
    std::string Tlm_Record::*member;
};

// Every key text of a JSON record, made once from Parameter_Table.
struct JsonTexts {
    std::array<std::string, kParameterCount> value_keys; // "Caption": with a leading comma after the first
    std::vector<RawColumn> raw;

    JsonTexts()
    {
        for (int k = 0; k < kParameterCount; ++k) {
            const Parameter& parameter = Parameter_Table[k];
            std::string& key = value_keys[k];
            if (k > 0)
                key += ',';
            key += '"';
            append_json_string_body(parameter.caption, key);
            key += "\":";
            if (parameter.raw_member != nullptr) {
                RawColumn column;
                if (!raw.empty())
                    column.key += ',';
                column.key += '"';
                append_json_string_body(parameter.raw_name, column.key);
                column.key += "\":\"";
                column.member = parameter.raw_member;
                raw.push_back(std::move(column));
            }
        }
    }
};

const JsonTexts& json_texts()
{
    static const JsonTexts texts;
    return texts;
}

const std::string& csv_header()
{
    static const std::string header = [] {
        std::string text = "frame,line,time_label,text_field_hex";
        for (const Parameter& parameter : Parameter_Table) {
            std::string name = parameter.caption;
            if (parameter.unit[0] != '\0') {
                name += " [";
                name += parameter.unit;
                name += ']';
            }
            text += ',';
            append_csv_field(name, text);
        }
        text += ",frame_hex\r\n";
        return text;
    }();
    return header;
}

} // namespace

void write_jsonl_record(const DecodedFrame& frame, std::string& out)
{
    const JsonTexts& texts = json_texts();
    const Tlm_Record& record = frame.record;

    out += "{\"frame\":";
    append_integer(frame.frame_number, out);
    out += ",\"line\":";
    append_integer(frame.line_number, out);
    if (frame.timestamped) {
        out += ",\"time_label\":\"";
        append_json_string_body(record.Time_Label, out);
        out += '"';
    } else {
        out += ",\"time_label\":null";
    }
    out += ",\"text_field\":\"";
    append_json_string_body(record.Text_Field, out);
    out += "\",\"text_field_hex\":\"";
    append_hex(reinterpret_cast<const std::uint8_t*>(record.Text_Field.data()), record.Text_Field.size(), out);
    out += "\",\"values\":{";
    for (int k = 0; k < kParameterCount; ++k) {
        out += texts.value_keys[k];
        append_json_number(record.Values[k], out);
    }
    out += "},\"raw\":{";
    for (const RawColumn& column : texts.raw) {
        out += column.key;
        append_json_string_body(record.*column.member, out);
        out += '"';
    }
    out += "},\"frame_hex\":\"";
    append_hex(frame.bytes.data(), kFrameLength, out);
    out += "\"}\n";
}

void write_csv_header(std::string& out)
{
    out += csv_header();
}

void write_csv_record(const DecodedFrame& frame, std::string& out)
{
    const Tlm_Record& record = frame.record;
    append_integer(frame.frame_number, out);
    out += ',';
    append_integer(frame.line_number, out);
    out += ',';
    if (frame.timestamped)
        append_csv_field(record.Time_Label, out);
    out += ',';
    append_hex(reinterpret_cast<const std::uint8_t*>(record.Text_Field.data()), record.Text_Field.size(), out);
    for (int k = 0; k < kParameterCount; ++k) {
        out += ',';
        append_csv_field(grid_text(record, k), out);
    }
    out += ',';
    append_hex(frame.bytes.data(), kFrameLength, out);
    out += "\r\n";
}

} // namespace tavik::cli
