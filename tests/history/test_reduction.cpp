#include "column_difference.h"
#include "reduction.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace tavik::history;

namespace {

// The column bounds as times: column x holds the samples with
// t0 + x*span/width <= t < t0 + (x+1)*span/width, the last one also t1 itself.
// A scan over every sample against these bounds, independent of column_of.
struct Expected {
    std::int64_t count = 0;
    double min = 0, max = 0;
    Sample first, last;
};

std::map<int, Expected> plain_scan(const std::vector<Sample>& samples, std::int64_t t0, std::int64_t t1, int width)
{
    std::map<int, Expected> columns;
    const auto lower_bound_of = [&](int x) {
        // the smallest t with (t - t0) * width >= x * span
        const __int128 span = t1 - t0;
        return t0 + static_cast<std::int64_t>((x * span + width - 1) / width);
    };
    for (int x = 0; x < width; ++x) {
        const std::int64_t lo = lower_bound_of(x);
        const std::int64_t hi = x + 1 == width ? t1 + 1 : lower_bound_of(x + 1);
        for (const Sample& s : samples) {
            if (s.t_ms < lo || s.t_ms >= hi)
                continue;
            Expected& e = columns[x];
            if (e.count == 0) {
                e.min = e.max = s.value;
                e.first = s;
            }
            e.min = std::min(e.min, s.value);
            e.max = std::max(e.max, s.value);
            e.last = s;
            ++e.count;
        }
    }
    return columns;
}

std::vector<Sample> random_samples(std::mt19937_64& rng, int n, std::int64_t from, std::int64_t to)
{
    std::uniform_int_distribution<std::int64_t> time(from, to);
    std::normal_distribution<double> noise(7000, 800);
    std::vector<Sample> samples(static_cast<std::size_t>(n));
    for (auto& s : samples) {
        s.t_ms = time(rng);
        s.value = std::round(noise(rng));
    }
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.t_ms < b.t_ms; });
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i].frame_id = static_cast<std::int64_t>(i + 1);
    return samples;
}

} // namespace

TEST(Reduction, KeepsEachColumnsMinimumMaximumFirstAndLastAsAPlainScan)
{
    std::mt19937_64 rng(20261213);
    struct Case {
        int samples;
        std::int64_t t0, t1;
        int width;
    };
    // Ranges narrower and wider than the data, few and many samples per column, spans
    // that do not divide evenly by the width.
    const Case cases[] = {
        {2000, 0, 1'000'000, 97},
        {5000, 250'000, 750'003, 640},
        {300, -5'000, 10'000'000, 1280},
        {20000, 1'700'000'000'000, 1'731'536'000'000, 1000},
        {50, 10, 17, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const auto samples = random_samples(rng, c.samples, c.t0 - (c.t1 - c.t0) / 4, c.t1 + (c.t1 - c.t0) / 4);
        const auto columns = reduce(samples, c.t0, c.t1, c.width);
        const auto expected = plain_scan(samples, c.t0, c.t1, c.width);
        ASSERT_EQ(columns.size(), expected.size());
        for (const Column& column : columns) {
            const auto it = expected.find(column.x);
            ASSERT_NE(it, expected.end()) << column.x;
            const Expected& e = it->second;
            EXPECT_EQ(column.count, e.count);
            EXPECT_EQ(column.min.value, e.min);
            EXPECT_EQ(column.max.value, e.max);
            EXPECT_EQ(column.first.frame_id, e.first.frame_id);
            EXPECT_EQ(column.last.frame_id, e.last.frame_id);
            // the min and max samples are real samples of the column
            EXPECT_GE(column.min.t_ms, column.first.t_ms);
            EXPECT_LE(column.max.t_ms, column.last.t_ms);
            EXPECT_EQ(samples[static_cast<std::size_t>(column.min.frame_id - 1)].value, column.min.value);
            EXPECT_EQ(samples[static_cast<std::size_t>(column.max.frame_id - 1)].value, column.max.value);
        }
    }
}

TEST(Reduction, ColumnOfPutsTheEndsInTheFirstAndLastColumn)
{
    EXPECT_EQ(column_of(0, 0, 1000, 10), 0);
    EXPECT_EQ(column_of(99, 0, 1000, 10), 0);
    EXPECT_EQ(column_of(100, 0, 1000, 10), 1);
    EXPECT_EQ(column_of(1000, 0, 1000, 10), 9);
    EXPECT_EQ(column_of(-1, 0, 1000, 10), -1);
    EXPECT_EQ(column_of(1001, 0, 1000, 10), -1);
    EXPECT_EQ(column_of(5, 5, 5, 10), 0);
    EXPECT_EQ(column_of(5, 0, 10, 0), -1);
    // a century in milliseconds on a wide screen does not overflow
    const std::int64_t century = 100LL * 366 * 86'400'000;
    EXPECT_EQ(column_of(century, 0, century, 8000), 7999);
    EXPECT_EQ(column_of(century / 2, 0, century, 8000), 4000);
}

TEST(Reduction, EqualMinimaKeepTheEarliestSample)
{
    const std::vector<Sample> samples = {{0, 5, 1}, {1, 3, 2}, {2, 9, 3}, {3, 3, 4}, {4, 9, 5}};
    const auto columns = reduce(samples, 0, 4, 1);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].min.frame_id, 2);
    EXPECT_EQ(columns[0].max.frame_id, 3);
    EXPECT_EQ(columns[0].first.frame_id, 1);
    EXPECT_EQ(columns[0].last.frame_id, 5);
    EXPECT_EQ(columns[0].count, 5);
}

TEST(Reduction, NothingInRangeGivesNoColumns)
{
    const std::vector<Sample> samples = {{0, 1, 1}, {10, 2, 2}};
    EXPECT_TRUE(reduce(samples, 2, 8, 100).empty());
    EXPECT_TRUE(reduce({}, 0, 8, 100).empty());
}

// Runs of a column's samples summed up elsewhere (the archive's hourly summary) and merged
// between single samples give the columns of the samples one by one, ties included.
TEST(Reduction, PartsMergeAsTheSamplesTheyStandFor)
{
    std::mt19937_64 rng(20261214);
    struct Case {
        std::int64_t t0, t1;
        int width;
    };
    const Case cases[] = {{0, 1'000'000, 7}, {-3'000, 997'000, 64}, {0, 1'000'000, 1}, {5, 123'456, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto samples = random_samples(rng, 3000, c.t0, c.t1);
        for (Sample& s : samples)
            s.value = std::round(s.value / 700); // a few levels: equal extremes everywhere
        ColumnReducer mixed(c.t0, c.t1, c.width);
        std::size_t i = 0;
        while (i < samples.size()) {
            // A run within one column, of random length.
            const int x = column_of(samples[i].t_ms, c.t0, c.t1, c.width);
            std::size_t end = i + 1 + rng() % 60;
            std::size_t j = i;
            while (j < samples.size() && j < end && column_of(samples[j].t_ms, c.t0, c.t1, c.width) == x)
                ++j;
            if (rng() % 2) {
                for (; i < j; ++i)
                    mixed.add(samples[i]);
                continue;
            }
            ColumnReducer alone(samples[i].t_ms, samples[j - 1].t_ms, 1);
            for (; i < j; ++i)
                alone.add(samples[i]);
            auto part = alone.take();
            ASSERT_EQ(part.size(), 1u);
            part[0].x = x;
            mixed.add_part(part[0]);
        }
        EXPECT_EQ(tavik::testing::column_difference(mixed.take(), reduce(samples, c.t0, c.t1, c.width)), "");
    }
}
