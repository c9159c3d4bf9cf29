#pragma once
// One comparison of reduced columns for the history tests, GoogleTest and Qt Test alike:
// every field of every column, and the first difference in words.

#include "reduction.h"

#include <sstream>
#include <string>
#include <vector>

namespace tavik::testing {

// Empty when got equals want.
inline std::string column_difference(const std::vector<history::Column>& got,
                                      const std::vector<history::Column>& want)
{
    std::ostringstream out;
    if (got.size() != want.size()) {
        out << got.size() << " columns, want " << want.size();
        return out.str();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const history::Column& g = got[i];
        const history::Column& w = want[i];
        out << "column " << i << ": ";
        if (g.x != w.x || g.count != w.count) {
            out << "x " << g.x << ", count " << g.count << "; want x " << w.x << ", count " << w.count;
            return out.str();
        }
        const std::pair<const char*, history::Sample history::Column::*> samples[] = {
            {"min", &history::Column::min}, {"max", &history::Column::max},
            {"first", &history::Column::first}, {"last", &history::Column::last}};
        for (const auto& [name, member] : samples) {
            const history::Sample& a = g.*member;
            const history::Sample& b = w.*member;
            if (a.t_ms != b.t_ms || a.value != b.value || a.frame_id != b.frame_id) {
                out << name << " frame " << a.frame_id << " at " << a.t_ms << " = " << a.value << "; want frame "
                    << b.frame_id << " at " << b.t_ms << " = " << b.value;
                return out.str();
            }
        }
        out.str({});
    }
    return {};
}

} // namespace tavik::testing
