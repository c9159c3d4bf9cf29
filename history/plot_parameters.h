#pragma once
// The parameters the history window can plot, read from Parameter_Table: every value
// parameter, and each raw one that has a numeric reader (its archive column holds the raw
// hex text, turned back into that number here).

#include "plot_values.h"
#include "telemetry.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavik::history {

struct PlotParameter {
    int index = 0;       // into Parameter_Table
    std::string caption;
    std::string unit;    // "" when none
    std::string column;  // the archive's column (archive/column_names.h)
    bool raw = false;    // the column holds hex text such as "1A 2B"
    Reader reader = Reader::None;
};

const std::vector<PlotParameter>& plot_parameters();
const PlotParameter* plot_parameter(std::string_view caption);

using archive::value_from_raw_text;

} // namespace tavik::history
