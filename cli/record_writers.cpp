/*
 * Formats decoded frames as JSON lines or CSV rows appended to a caller's buffer. Key texts and
 * the CSV header are built once from Parameter_Table in function-local statics. The JSON writer
 * first grows the buffer by an upper bound, writes through Cursor with no per-piece checks, trims
 * to what was written, and only then appends the reception fields with ordinary appends. UTF-8
 * text goes through valid_utf8 before it is escaped, while telemetry text is escaped byte by byte
 * through json_escapes.
 */
#include "record_writers.h"

#include "hex_digits.h"
#include "text_1252.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik::cli {
namespace {

// Two upper-case hex digits for every byte value.
struct HexPairs {
    // Byte b's two digits sit at 2b and 2b+1, so 0xA7 reads 'A' from 334 and '7' from 335.
    std::array<char, 512> digits{};
    HexPairs()
    {
        for (int b = 0; b < 256; ++b) {
            digits[2 * b] = kHexDigits[b >> 4];
            digits[2 * b + 1] = kHexDigits[b & 0xF];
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
    // 24 chars hold any 64-bit integer with its sign, so to_chars cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

struct RawColumn {
    std::string key; // ,"Raw_...":"  (the first without its comma)
    std::string Tlm_Record::*member;
};

// Every key text of a JSON record, made once from Parameter_Table.
struct JsonTexts {
    // Each key after the first begins with its comma, so the writer can put keys and values back
    // to back.
    std::array<std::string, kParameterCount> value_keys; // "Caption": with a leading comma after the first
    std::vector<RawColumn> raw;
    std::size_t fixed_size = 0; // every key and punctuation of a record, generously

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
            // Only parameters that have a raw_member get a raw column, and the comma depends on
            // whether a raw column exists yet, not on k.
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
        // The 256 cover the writer's literal pieces; the extra 1 per raw column is its closing
        // quote.
        fixed_size = 256;
        for (const std::string& key : value_keys)
            fixed_size += key.size();
        for (const RawColumn& column : raw)
            fixed_size += column.key.size() + 1;
    }
};

const JsonTexts& json_texts()
{
    // Initialised once, even when it is first reached from several threads at once.
    static const JsonTexts texts;
    return texts;
}

const std::string& csv_header()
{
    static const std::string header = [] {
        std::string text = "frame,line,time_label,text_field_hex";
        for (const Parameter& parameter : Parameter_Table) {
            std::string name = parameter.caption;
            // An empty unit leaves the caption bare, and a unit is added in brackets, so caption
            // Temp with unit C becomes Temp [C] before CSV quoting.
            if (parameter.unit[0] != '\0') {
                name += " [";
                name += parameter.unit;
                name += ']';
            }
            text += ',';
            append_csv_field(name, text);
        }
        // write_csv_header relies on the header ending in exactly these two bytes when it cuts
        // them off.
        text += ",frame_hex\r\n";
        return text;
    }();
    return header;
}

// Text that is already UTF-8 (a station name, an address) in a JSON string or CSV
// field: a byte that is no part of valid UTF-8 becomes U+FFFD, so the output stays UTF-8.
std::string valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
        // is 4; a continuation byte or 0xF8 and above gives 0, which marks it invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && length > 1) {
            // 0x7F >> length keeps the lead byte's payload bits: five for length 2, four for 3,
            // three for 4.
            std::uint32_t code = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            static constexpr std::uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms, values past U+10FFFF and surrogates; C0 80 decodes to 0,
            // which is below 0x80 and so invalid.
            ok = code >= kLowest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Only the lead byte is replaced before scanning resumes at the next byte, so C0 80
            // yields two U+FFFD, since 0x80 alone has length 0.
            ++i;
            continue;
        }
        out.append(text.data() + i, length);
        i += length;
    }
    return out;
}

void append_number(const std::optional<double>& value, const char* none, std::string& out)
{
    // A missing or non-finite value writes none: null in JSON and an empty field in CSV.
    if (!value || !std::isfinite(*value)) {
        out += none;
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
    out.append(buffer, result.ptr);
}

void append_reception_json(const Reception& r, std::string& out)
{
    out += ",\"received_at\":\"";
    out += iso_utc_ms(r.received_at_ms);
    out += "\",\"station\":";
    // An empty station is null in JSON but an empty field in CSV.
    if (r.station.empty())
        out += "null";
    else
        append_json_utf8_string(r.station, out);
    out += ",\"source\":";
    append_json_utf8_string(r.source, out);
    out += ",\"rssi\":";
    append_number(r.rssi, "null", out);
    out += ",\"snr\":";
    append_number(r.snr, "null", out);
    out += ",\"frequency_error\":";
    append_number(r.frequency_error, "null", out);
}

void append_reception_csv(const Reception& r, std::string& out)
{
    out += ',';
    out += iso_utc_ms(r.received_at_ms);
    out += ',';
    append_csv_utf8_field(r.station, out);
    out += ',';
    append_csv_utf8_field(r.source, out);
    out += ',';
    append_number(r.rssi, "", out);
    out += ',';
    append_number(r.snr, "", out);
    out += ',';
    append_number(r.frequency_error, "", out);
}

} // namespace

void append_csv_utf8_field(std::string_view text, std::string& out)
{
    const std::string valid = valid_utf8(text);
    // When quoting is needed, each quote inside the field is doubled.
    if (!needs_csv_quotes(valid)) {
        out += valid;
        return;
    }
    out += '"';
    for (char ch : valid) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
}

void append_json_utf8_string(std::string_view text, std::string& out)
{
    out += '"';
    for (char ch : valid_utf8(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kLowerHexDigits[c >> 4];
            out += kLowerHexDigits[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string iso_utc_ms(std::int64_t ms)
{
    // Days to a civil date (proleptic Gregorian), free of the C library's time zones.
    // Floored without subtracting first, so that no stored value overflows on the way.
    std::int64_t days = ms / 86400000;
    // For ms = -1, days is 0 and rest is -1, which corrects to days -1 and rest 86399999, giving
    // 1969-12-31T23:59:59.999Z.
    std::int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    // Shifting days makes the count start on a 1 March, so each leap day falls at a year's end.
    // era is the 400-year cycle of 146097 days, doe the day within it, yoe the year within it, doy
    // the day from 1 March and mp the month from March. For ms 0, doe 135080 gives yoe 369, doy
    // 306 and mp 10, which yields 1970-01-01.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char text[160]; // the widest of every field, which the compiler cannot rule out
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600000),
                  static_cast<long long>(rest / 60000 % 60), static_cast<long long>(rest / 1000 % 60),
                  static_cast<long long>(rest % 1000));
    return text;
}

namespace {

// Writes into room that the caller has reserved, without a capacity check per piece.
class Cursor {
public:
    explicit Cursor(char* at) : at_(at) {}
    char* at() const { return at_; }

    void put(char c) { *at_++ = c; }
    void put(std::string_view text)
    {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    template <std::size_t N>
    void put_literal(const char (&text)[N])
    {
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }
    void put_hex(const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(at_, &kHex.digits[2 * bytes[i]], 2);
            at_ += 2;
        }
    }
    template <class Integer>
    void put_integer(Integer value)
    {
        // The bound at_+24 only tells to_chars the room to assume; the real room comes from
        // write_jsonl_record.
        at_ = std::to_chars(at_, at_ + 24, value).ptr;
    }
    void put_json_number(double value)
    {
        // Whole values below 9e15 are exact in int64 and print as integers, so -0.0 prints as 0.
        // An infinity passes the trunc test but fails the bound and isfinite, so it prints null,
        // as NaN does.
        if (value == std::trunc(value) && std::fabs(value) < 9.0e15)
            put_integer(static_cast<std::int64_t>(value));
        else if (std::isfinite(value))
            at_ = std::to_chars(at_, at_ + kNumberRoom, value).ptr;
        else
            put_literal("null");
    }
    void put_json_string_body(std::string_view bytes_1252)
    {
        const auto& table = json_escapes();
        for (char ch : bytes_1252) {
            const unsigned char c = static_cast<unsigned char>(ch);
            // Printable ASCII other than a quote or a backslash is copied as is; every other byte
            // takes its table entry of at most kEscapeRoom chars.
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                *at_++ = ch;
            else
                put(table[c]);
        }
    }

    static constexpr std::size_t kNumberRoom = 32;
    // The longest JSON form of one input byte ("\u0081").
    static constexpr std::size_t kEscapeRoom = 6;

private:
    char* at_;
};

} // namespace

void write_jsonl_record(const DecodedFrame& frame, std::string& out)
{
    const JsonTexts& texts = json_texts();
    const Tlm_Record& record = frame.record;

    // Upper bound: fixed keys, two integers, one number per value, kEscapeRoom per Time_Label and
    // Text_Field byte, two hex digits per Text_Field and frame byte, and kEscapeRoom per raw byte.
    // A 10-byte Text_Field alone reserves 60 plus 20.
    std::size_t room = texts.fixed_size + 2 * Cursor::kNumberRoom + kParameterCount * Cursor::kNumberRoom
                       + Cursor::kEscapeRoom * (record.Time_Label.size() + record.Text_Field.size())
                       + 2 * record.Text_Field.size() + 2 * kFrameLength;
    for (const RawColumn& column : texts.raw)
        room += Cursor::kEscapeRoom * (record.*column.member).size();
    const std::size_t start = out.size();
    // The buffer is grown once here and not touched again until the trim, so the Cursor's pointer
    // stays valid.
    out.resize(start + room);
    Cursor c(out.data() + start);

    c.put_literal("{\"frame\":");
    c.put_integer(frame.frame_number);
    c.put_literal(",\"line\":");
    if (frame.line_number > 0)
        c.put_integer(frame.line_number);
    else
        c.put_literal("null");
    if (frame.timestamped) {
        c.put_literal(",\"time_label\":\"");
        c.put_json_string_body(record.Time_Label);
        c.put('"');
    } else {
        c.put_literal(",\"time_label\":null");
    }
    c.put_literal(",\"text_field\":\"");
    c.put_json_string_body(record.Text_Field);
    c.put_literal("\",\"text_field_hex\":\"");
    c.put_hex(reinterpret_cast<const std::uint8_t*>(record.Text_Field.data()), record.Text_Field.size());
    c.put_literal("\",\"values\":{");
    for (int k = 0; k < kParameterCount; ++k) {
        c.put(texts.value_keys[k]);
        c.put_json_number(record.Values[k]);
    }
    c.put_literal("},\"raw\":{");
    for (const RawColumn& column : texts.raw) {
        c.put(column.key);
        c.put_json_string_body(record.*column.member);
        c.put('"');
    }
    c.put_literal("},\"frame_hex\":\"");
    c.put_hex(frame.bytes.data(), kFrameLength);
    c.put('"');
    // Trims the unused reserve before the reception fields are appended, because their length has
    // no fixed bound.
    out.resize(static_cast<std::size_t>(c.at() - out.data()));
    if (frame.reception)
        append_reception_json(*frame.reception, out);
    // The brace closes the record object, which stays open for the reception fields.
    out += "}\n";
}

void write_csv_header(std::string& out, bool with_reception)
{
    const std::string& header = csv_header();
    if (!with_reception) {
        out += header;
        return;
    }
    // Cuts the header's CR LF, adds the reception column names, and then puts the CR LF back.
    out.append(header, 0, header.size() - 2);
    for (const char* column : kReceptionColumns) {
        out += ',';
        out += column;
    }
    out += "\r\n";
}

void write_csv_record(const DecodedFrame& frame, std::string& out)
{
    const Tlm_Record& record = frame.record;
    append_integer(frame.frame_number, out);
    out += ',';
    // A line number of 0 leaves an empty field where JSON writes null; an untimed frame likewise
    // has an empty time_label.
    if (frame.line_number > 0)
        append_integer(frame.line_number, out);
    out += ',';
    if (frame.timestamped)
        append_csv_field(record.Time_Label, out);
    out += ',';
    // CSV carries the text field only as hex, so no escaping is needed for it.
    append_hex(reinterpret_cast<const std::uint8_t*>(record.Text_Field.data()), record.Text_Field.size(), out);
    for (int k = 0; k < kParameterCount; ++k) {
        out += ',';
        append_csv_field(grid_text(record, k), out);
    }
    out += ',';
    append_hex(frame.bytes.data(), kFrameLength, out);
    // Rows with a reception need a header written with with_reception, or the columns will not
    // line up.
    if (frame.reception)
        append_reception_csv(*frame.reception, out);
    out += "\r\n";
}

} // namespace tavik::cli
