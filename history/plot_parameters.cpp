/*
 * Builds, once, the list of Parameter_Table entries that archive::plottable accepts. Each entry
 * keeps its table index, caption, unit, archive column, whether it has a raw member, and its
 * reader. plot_parameter finds entries in this list by caption.
 */
#include "plot_parameters.h"

#include "column_names.h"

namespace tavik::history {

const std::vector<PlotParameter>& plot_parameters()
{
    // A function-local static, built once on first call; the list never changes afterwards, so
    // pointers into it stay valid.
    static const std::vector<PlotParameter> list = [] {
        std::vector<PlotParameter> out;
        for (std::size_t i = 0; i < Parameter_Table.size(); ++i) {
            const Parameter& p = Parameter_Table[i];
            const bool raw = p.raw_member != nullptr;
            if (!archive::plottable(p))
                continue; // no number to plot
            out.push_back({static_cast<int>(i), p.caption, p.unit, archive::parameter_columns()[i], raw, p.reader});
        }
        return out;
    }();
    return list;
}

// A linear scan with an exact, case-sensitive comparison; it returns null for a caption that is
// unknown or not plottable.
const PlotParameter* plot_parameter(std::string_view caption)
{
    for (const PlotParameter& p : plot_parameters())
        if (p.caption == caption)
            return &p;
    return nullptr;
}

} // namespace tavik::history
