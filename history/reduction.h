#pragma once
// Per pixel column of a plot: the minimum, maximum, first and last sample of the frames
// that fall into it, so a million frames draw as a few thousand without losing a spike.

#include <cstdint>
#include <vector>

namespace tavik::history {

struct Sample {
    std::int64_t t_ms = 0; // UTC, milliseconds since the epoch
    double value = 0;
    std::int64_t frame_id = 0;
};

struct Column {
    int x = 0;              // 0 .. width-1
    std::int64_t count = 0; // samples in the column
    Sample min;             // the earliest of equal minima
    Sample max;             // the earliest of equal maxima
    Sample first;
    Sample last;
};

// The column a time falls into when [t0, t1] spans width columns; t1 itself belongs to
// the last column. Times outside give -1. Exact integer arithmetic: no sample changes
// column with rounding.
int column_of(std::int64_t t_ms, std::int64_t t0, std::int64_t t1, int width);

// Feeds samples in time order, one at a time, so a database scan never holds them all.
class ColumnReducer {
public:
    ColumnReducer(std::int64_t t0, std::int64_t t1, int width);
    void add(const Sample& sample); // samples outside [t0, t1] are ignored
    // A summary of samples that all fall into column part.x and come after every sample
    // added so far, as add would have taken them one by one.
    void add_part(const Column& part);
    std::vector<Column> take();     // the non-empty columns, left to right

private:
    std::int64_t t0_;
    std::int64_t t1_;
    int width_;
    std::vector<Column> columns_;
};

// The same over samples already sorted by time; only those in [t0, t1] are visited.
std::vector<Column> reduce(const std::vector<Sample>& sorted, std::int64_t t0, std::int64_t t1, int width);

} // namespace tavik::history
