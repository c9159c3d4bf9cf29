#pragma once
// Compares two decoder states member by member, for tests that hold one way of parsing
// against another.

#include "telemetry.h"

#include <cstring>
#include <string>

namespace tavik::testing {

// The first member in which a and b differ, as a short text; empty when they are equal.
inline std::string telemetry_difference(const Telemetry& a, const Telemetry& b)
{
    if (a.Frame_Count != b.Frame_Count)
        return "Frame_Count " + std::to_string(a.Frame_Count) + " against " + std::to_string(b.Frame_Count);
    if (a.Line_Buffer != b.Line_Buffer)
        return "Line_Buffer";
    if (std::memcmp(a.Frame_Bytes.data(), b.Frame_Bytes.data(), kFrameLength) != 0)
        return "Frame_Bytes";
    for (int n = 1; n <= kStoreSlots; ++n) {
        const Tlm_Record& x = a.Tlm_Store.slot(n);
        const Tlm_Record& y = b.Tlm_Store.slot(n);
        const std::string slot = "slot " + std::to_string(n) + ": ";
        if (x.Time_Label != y.Time_Label)
            return slot + "Time_Label " + x.Time_Label + " against " + y.Time_Label;
        if (x.Text_Field != y.Text_Field)
            return slot + "Text_Field";
        if (x.Spare_Text != y.Spare_Text)
            return slot + "Spare_Text";
        for (int i = 0; i < kParameterCount; ++i)
            if (x.Values[static_cast<std::size_t>(i)] != y.Values[static_cast<std::size_t>(i)])
                return slot + Parameter_Table[static_cast<std::size_t>(i)].caption;
        for (const Parameter& p : Parameter_Table)
            if (p.raw_member && x.*(p.raw_member) != y.*(p.raw_member))
                return slot + p.raw_name;
    }
    return {};
}

} // namespace tavik::testing
