#include "plot_parameters.h"

#include "column_names.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavik::history {

const std::vector<PlotParameter>& plot_parameters()
{
    static const std::vector<PlotParameter> list = [] {
        std::vector<PlotParameter> out;
        for (std::size_t i = 0; i < Parameter_Table.size(); ++i) {
            const Parameter& p = Parameter_Table[i];
            const bool raw = p.raw_member != nullptr;
            if (raw && p.reader == Reader::None)
                continue; // no number to plot
            out.push_back({static_cast<int>(i), p.caption, p.unit, archive::parameter_columns()[i], raw, p.reader});
        }
        return out;
    }();
    return list;
}

const PlotParameter* plot_parameter(std::string_view caption)
{
    for (const PlotParameter& p : plot_parameters())
        if (p.caption == caption)
            return &p;
    return nullptr;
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
    const std::uint32_t sign = 1u << (8 * width - 1);
    return (value & sign) ? static_cast<double>(value) - 2.0 * sign : static_cast<double>(value);
}

} // namespace tavik::history
