/*
 * Maps sample times to pixel columns and folds samples into a per-column summary of count,
 * minimum, maximum, first and last. ColumnReducer merges each sample or pre-summarised part into
 * the last column only, so input must arrive in time order. reduce binary-searches an already
 * sorted vector for the range.
 */
#include "reduction.h"

#include <algorithm>

namespace tavik::history {

int column_of(std::int64_t t_ms, std::int64_t t0, std::int64_t t1, int width)
{
    if (width <= 0 || t_ms < t0 || t_ms > t1)
        return -1;
    if (t1 == t0)
        return 0;
    // 128 bits: a century in milliseconds times a wide screen overflows 64.
    const __int128 scaled = static_cast<__int128>(t_ms - t0) * width / (static_cast<__int128>(t1) - t0);
    // Example: t0=0, t1=1000, width=10 gives t=999 → 9, and t=1000 → 10, which is clamped to 9.
    return static_cast<int>(std::min<__int128>(scaled, width - 1));
}

ColumnReducer::ColumnReducer(std::int64_t t0, std::int64_t t1, int width)
    : t0_(t0), t1_(t1), width_(width)
{
}

void ColumnReducer::add(const Sample& sample)
{
    const int x = column_of(sample.t_ms, t0_, t1_, width_);
    if (x < 0)
        return;
    // A new column opens whenever x differs from the last one. Out-of-order samples would open a
    // second column with the same x.
    if (columns_.empty() || columns_.back().x != x) {
        Column c;
        c.x = x;
        c.count = 1;
        c.min = c.max = c.first = c.last = sample;
        columns_.push_back(c);
        return;
    }
    Column& c = columns_.back();
    ++c.count;
    // Strict comparisons keep the earliest of equal extremes.
    if (sample.value < c.min.value)
        c.min = sample;
    if (sample.value > c.max.value)
        c.max = sample;
    c.last = sample;
}

void ColumnReducer::add_part(const Column& part)
{
    // An empty part, or one whose column lies outside the width, is dropped.
    if (part.count <= 0 || part.x < 0 || part.x >= width_)
        return;
    if (columns_.empty() || columns_.back().x != part.x) {
        columns_.push_back(part);
        return;
    }
    Column& c = columns_.back();
    c.count += part.count;
    // Equal extremes: the earlier one, already here, stays.
    if (part.min.value < c.min.value)
        c.min = part.min;
    if (part.max.value > c.max.value)
        c.max = part.max;
    c.last = part.last;
}

std::vector<Column> ColumnReducer::take()
{
    return std::move(columns_);
}

std::vector<Column> reduce(const std::vector<Sample>& sorted, std::int64_t t0, std::int64_t t1, int width)
{
    const auto by_time = [](const Sample& s, std::int64_t t) { return s.t_ms < t; };
    // Skips the samples before t0; the loop then stops at the first sample after t1.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), t0, by_time);
    ColumnReducer reducer(t0, t1, width);
    for (; it != sorted.end() && it->t_ms <= t1; ++it)
        reducer.add(*it);
    return reducer.take();
}

} // namespace tavik::history
