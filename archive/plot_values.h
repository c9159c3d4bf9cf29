#pragma once
// The number each parameter plots as, from a decoded record or from the archive's column:
// every value parameter, and each raw one that has a numeric reader (its column holds
// the raw hex text, turned back into that number). The history plot and the archive's
// hourly summary read values through these, so both agree to the last bit.

#include "telemetry.h"

#include <string_view>
#include <vector>

namespace tavik::archive {

bool plottable(const Parameter& parameter);

// Indexes into Parameter_Table of the plottable parameters, in table order.
const std::vector<int>& plottable_parameters();

// The number a raw hex text stands for under its reader ("34 12" as U16LE is 0x1234);
// NaN when the text is not whole bytes of the reader's width.
double value_from_raw_text(std::string_view text, Reader reader);

// What the archive's column of parameter k holds for this record, as a number; NaN when
// the parameter has none.
double plotted_value(const Tlm_Record& record, int k);

} // namespace tavik::archive
