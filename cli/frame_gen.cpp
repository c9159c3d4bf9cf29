/*
 * Builds synthetic telemetry logs. plausible_frame fills a FrameContent with values that vary with
 * the frame index, and build_frame packs them into a FrameBuffer at the byte positions given in
 * Parameter_Table. frame_hex, append_frame_line, append_log and append_mixed_log render frames as
 * hex lines ending in CR LF. A line may be preceded by a time label, a comment, a blank line or a
 * signal report. The same index always yields the same line, so a log can be produced in pieces
 * from any starting index.
 */
#include "frame_gen.h"

#include "hex_digits.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

namespace tavik::cli {

void FrameContent::set(std::string_view caption, std::int64_t value)
{
    // Big logs set millions of fields: look captions up in a map made once.
    static const std::unordered_map<std::string_view, int> index = [] {
        std::unordered_map<std::string_view, int> map;
        for (int k = 0; k < kParameterCount; ++k)
            map.emplace(Parameter_Table[k].caption, k);
        return map;
    }();
    const auto found = index.find(caption);
    // A caption missing from the table throws, so a misspelled name is reported instead of leaving
    // a field unset.
    if (found == index.end())
        throw std::invalid_argument("no parameter is called " + std::string(caption));
    fields[found->second] = value;
}

FrameBuffer build_frame(const FrameContent& content)
{
    FrameBuffer frame;
    frame.set(1, kFrameMarker);
    for (int k = 0; k < kParameterCount; ++k) {
        const Parameter& parameter = Parameter_Table[k];
        auto bits = static_cast<std::uint64_t>(content.fields[k]);
        // Bytes go in least significant first: 0x0103 over two positions puts 0x03 at first and
        // 0x01 at first+1. Bits beyond the field are dropped, and a negative value keeps its two's
        // complement, so -14 in one byte becomes 0xF2.
        for (int position = parameter.first; position <= parameter.last; ++position) {
            frame.set(position, static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
        }
    }
    // Text longer than the field is cut at kTextFieldLength; bytes past a shorter text keep
    // whatever the new FrameBuffer held.
    const std::size_t length = std::min<std::size_t>(content.text_field.size(), kTextFieldLength);
    for (std::size_t i = 0; i < length; ++i)
        frame.set(kTextFieldFirst + static_cast<long>(i), static_cast<std::uint8_t>(content.text_field[i]));
    return frame;
}

FrameContent plausible_frame(std::uint64_t n)
{
    // The pass repeats every 600 frames, so that no value drifts out of its field.
    const auto m = static_cast<std::int64_t>(n % 600);
    // wobble cycles through 0, 1 and 2, so the temperature and SNR fields change a little from
    // frame to frame.
    const auto wobble = static_cast<std::int64_t>(n % 3);
    FrameContent c;
    // Counters wrap at their field widths: frame 1 gets Frame Number 4201 and Frame Time 1234577.
    c.set("Frame Number", static_cast<std::int64_t>((4200 + n) & 0xFFFF));
    c.set("Frame Time", static_cast<std::int64_t>((1234567 + 10 * n) & 0xFFFFFFFF));
    c.set("Number Active", 3);
    c.set("Restart Counter", 17);
    c.set("Mode Active", 1);
    c.set("TX Power", 20);
    c.set("BRK Temp", 23 + wobble);
    c.set("BRK Module State", 0x0103);
    c.set("Volt Offset Amplf", 2048);
    c.set("Packet RSSI", -97 - static_cast<std::int64_t>(n % 4));
    c.set("Packet SNR Act", 8 - wobble);
    c.set("Archive Rec Pointer", 512 + m);
    c.set("Packet SNR Inact", -14);
    c.set("MS Module State", 0x0011);
    c.set("MS Payload State", 0x0002);
    c.set("MS Temp", 21);
    c.set("PL Power State", 1);
    c.set("GLONASS Altitude", 551200 + 3 * m);
    c.set("GLONASS Latitude", 55751244 - 6000 * m);
    c.set("GLONASS Longitude", 37618423 + 4500 * m);
    c.set("GLONASS DateTime", static_cast<std::int64_t>((1717236900 + 10 * n) & 0xFFFFFFFF));
    c.set("Magnetic Induction", 452);
    c.set("Ang Velocity Vect", 0xFFF80003FF0C); // three 16-bit rates: -244, 3, -8
    c.set("Angle Prio 1", 1800);
    c.set("Angle Prio 2", 900);
    c.set("SOP Med Temp 1", 22);
    c.set("SOP Med Temp 6", 24);
    c.set("SOP Board Temp", 25);
    c.set("SOP State", 0x0201);
    c.set("SOP State Dsg", 0x000000000101);
    c.set("SOP Orientation", 2);
    c.set("Panel X+ Temp", 35);
    c.set("Panel X- Temp", -15);
    c.set("Solar Panel State", 0x000F0F0F0F);
    c.set("Charge Level", 2600 - m / 10);
    c.set("Battery State", 0x00C801);
    c.set("Charging Keys State", 0x0003);
    c.set("Power Line State", 7);
    c.set("Tot Charging Pwr", 1200 - 4 * m);
    c.set("Tot Generated Pwr", 3500);
    c.set("Tot Pwr Load", 2300);
    c.set("SES PMM Temp", 26);
    c.set("SES PAM Temp", 27);
    c.set("SES PDM Temp", 28);
    c.set("Battery Volt", 7400 - m % 50);
    c.text_field = "TAVIK-1 HELLO FROM ORBIT";
    return c;
}

std::string time_label_of(std::uint64_t n)
{
    // Labels start at 10:15:00 and advance ten seconds per frame, wrapping at midnight: n = 3
    // gives 36930 seconds, shown as "10:15:30".
    const std::uint64_t seconds = (10 * 3600 + 15 * 60 + 10 * n) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

std::string frame_hex(const FrameBuffer& frame)
{
    std::string text(2 * kFrameLength, '0');
    for (int i = 0; i < kFrameLength; ++i) {
        // Each byte becomes two characters, the high nibble first.
        text[2 * i] = kHexDigits[frame.data()[i] >> 4];
        text[2 * i + 1] = kHexDigits[frame.data()[i] & 0xF];
    }
    return text;
}

void append_frame_line(const FrameBuffer& frame, std::string_view time_label, std::string& out)
{
    if (!time_label.empty()) {
        out += time_label;
        out += ' ';
    }
    out += frame_hex(frame);
    out += "\r\n";
}

void append_log(std::uint64_t first, std::uint64_t count, std::string& out)
{
    for (std::uint64_t n = first; n < first + count; ++n)
        append_frame_line(build_frame(plausible_frame(n)), n % 4 == 3 ? std::string() : time_label_of(n), out);
}

void append_mixed_log(std::uint64_t first, std::uint64_t count, std::string& out)
{
    char report[96];
    for (std::uint64_t n = first; n < first + count; ++n) {
        // For n = 0, a pass comment and then a blank line come before the frame. For n = 13, the
        // line "10:17:10 RSSI -113 dBm SNR 1.3 dB" comes before its frame line.
        if (n % 50 == 0)
            out += "# pass " + std::to_string(n / 50) + ", 437.2 MHz\r\n";
        if (n % 10 == 0)
            out += "\r\n";
        std::snprintf(report, sizeof report, "%s RSSI -%u dBm SNR %u.%u dB\r\n", time_label_of(n).c_str(),
                      static_cast<unsigned>(100 + n % 25), static_cast<unsigned>(n % 12), static_cast<unsigned>(n % 10));
        out += report;
        append_log(n, 1, out);
    }
}

} // namespace tavik::cli
