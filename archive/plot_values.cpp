/*
 * Turns each parameter's stored form into the number it plots as. A value parameter gives its
 * decoded value cut to a whole number. A raw parameter gives its hex text put back together, least
 * significant byte first, under its reader. plottable_parameters builds its index list once from
 * Parameter_Table. plotted_value reads column k of a record by the same rules.
 */
#include "plot_values.h"

#include <cstdint>
#include <limits>

namespace tavik::archive {

bool plottable(const Parameter& parameter)
{
    // A parameter without a raw member is a value parameter and always plots; a raw one plots only
    // when its reader is not None.
    return parameter.raw_member == nullptr || parameter.reader != Reader::None;
}

const std::vector<int>& plottable_parameters()
{
    // Computed on the first call only; every later call returns the same vector by reference.
    static const std::vector<int> list = [] {
        std::vector<int> out;
        for (std::size_t i = 0; i < Parameter_Table.size(); ++i)
            if (plottable(Parameter_Table[i]))
                out.push_back(static_cast<int>(i));
        return out;
    }();
    return list;
}

double value_from_raw_text(std::string_view text, Reader reader)
{
    int width = 0;
    bool is_signed = false;
    switch (reader) {
    case Reader::U8: width = 1; break;
    case Reader::S8: width = 1; is_signed = true; break;
    case Reader::U16LE: width = 2; break;
    case Reader::S16LE: width = 2; is_signed = true; break;
    case Reader::U32LE: width = 4; break;
    case Reader::S32LE: width = 4; is_signed = true; break;
    case Reader::None: return std::numeric_limits<double>::quiet_NaN();
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // "XX" then " XX" for each further byte; bytes beyond the reader's width are ignored.
    if (text.size() < static_cast<std::size_t>(3 * width - 1))
        return std::numeric_limits<double>::quiet_NaN();
    // Bytes come least significant first: "78 56 34 12" as U32LE shifts 0x78 by 0 bits, 0x56 by 8
    // and so on, giving 0x12345678.
    std::uint32_t value = 0;
    for (int b = 0; b < width; ++b) {
        const std::size_t at = static_cast<std::size_t>(3 * b);
        if (b > 0 && text[at - 1] != ' ')
            return std::numeric_limits<double>::quiet_NaN();
        const int hi = digit(text[at]);
        const int lo = digit(text[at + 1]);
        if (hi < 0 || lo < 0)
            return std::numeric_limits<double>::quiet_NaN();
        value |= static_cast<std::uint32_t>(hi * 16 + lo) << (8 * b);
    }
    if (!is_signed)
        return value;
    // Two's complement worked by hand: for S16LE "FE FF" the value is 0xFFFE, the sign bit 0x8000
    // is set, and 65534 - 65536 gives -2.
    const std::uint32_t sign = 1u << (8 * width - 1);
    return (value & sign) ? static_cast<double>(value) - 2.0 * sign : static_cast<double>(value);
}

double plotted_value(const Tlm_Record& record, int k)
{
    const Parameter& p = Parameter_Table[static_cast<std::size_t>(k)];
    // A raw parameter's column is its hex text, reached through the member pointer; a value
    // parameter is read from Values at its own table index k.
    if (p.raw_member)
        return value_from_raw_text(record.*(p.raw_member), p.reader);
    // The archive stores the value as a whole number.
    return static_cast<double>(static_cast<std::int64_t>(record.Values[static_cast<std::size_t>(k)]));
}

} // namespace tavik::archive
