#pragma once
// Archive column names, made from the parameter captions so that nothing restates them.

#include "telemetry.h"

#include <array>
#include <string>
#include <string_view>

namespace tavik::archive {

// Lower case; "+" and "-" become the words "plus" and "minus"; every run of other
// characters that are neither letters nor digits becomes one "_", none at either end.
// "Panel X+ Temp" -> "panel_x_plus_temp".
std::string column_name(std::string_view caption);

// column_name of each Parameter_Table caption, in table order.
const std::array<std::string, kParameterCount>& parameter_columns();

} // namespace tavik::archive
