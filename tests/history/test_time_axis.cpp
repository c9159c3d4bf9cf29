/*
 * Tests the UTC time-axis helpers. The calendar converts between days and dates, and iso_utc
 * formats millisecond timestamps. time_ticks places round, labelled ticks over a span drawn across
 * a given pixel width. axis_caption names the dates a span covers. value_ticks picks whole-number
 * steps for a value axis. All times are int64 milliseconds counted from 1970-01-01, which is day
 * 0.
 */
#include "time_axis.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavik::history;

namespace {
// Spans are plain millisecond counts, so case tables can write calendar lengths as arithmetic.
constexpr std::int64_t kMs = 1;
constexpr std::int64_t kSec = 1000 * kMs;
constexpr std::int64_t kMin = 60 * kSec;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

// Builds a UTC timestamp from date and clock fields. Each int field is multiplied by an int64
// unit, so the sum is int64. For example, at(1970, 1, 2) is 86'400'000.
std::int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return days_from_civil(y, mo, d) * kDay + h * kHour + mi * kMin + s * kSec;
}
} // namespace

TEST(TimeAxis, CalendarRoundTripsOverCenturies)
{
    // Stepping by 37 days samples many different days of the month and month boundaries across
    // about 2190 years on each side of 1970, and checks that both conversions agree.
    for (std::int64_t days = -800'000; days <= 800'000; days += 37) {
        const CivilDate d = civil_from_days(days);
        ASSERT_EQ(days_from_civil(d.year, d.month, d.day), days);
    }
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 1970 to 2000 is 30 × 365 + 7 leap days = 10957 days, and January plus February of the leap
    // year 2000 add 31 + 29 = 60, giving 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(iso_utc(at(2026, 3, 14, 12, 34, 56) + 789), "2026-03-14T12:34:56.789Z");
    // One millisecond before the epoch must fall on the previous day and second, so negative times
    // round down rather than toward zero.
    EXPECT_EQ(iso_utc(-1), "1969-12-31T23:59:59.999Z");
}

TEST(TimeAxis, EveryZoomFromSecondsToYearsGivesReadableRoundTicks)
{
    struct Case {
        std::int64_t span;
        const char* first_label; // the first tick after 2026-03-14 12:34:56.5
        std::int64_t step;       // spacing of the first two ticks
    };
    // Half a second past a whole second, so every case's first tick must round up to the next
    // boundary of its step.
    const std::int64_t t0 = at(2026, 3, 14, 12, 34, 56) + 500;
    const Case cases[] = {
        {10 * kSec, "12:34:57", 1 * kSec},
        {2 * kMin, "12:35:00", 15 * kSec}, // 10 s would be 83 px apart
        {30 * kMin, "12:35", 5 * kMin},
        {6 * kHour, "13:00", 1 * kHour},
        {2 * kDay, "18:00", 6 * kHour},
        {20 * kDay, "Mar 16", 2 * kDay},
        {60 * kDay, "Mar 16", 7 * kDay}, // Mondays
        {365 * kDay, "2026-04", (30 + 31 + 30) * kDay}, // quarters
        {4 * 365 * kDay, "2026-07", (31 + 31 + 30 + 31 + 30 + 31) * kDay},
        {60 * 365 * kDay, "2030", (days_from_civil(2040, 1, 1) - days_from_civil(2030, 1, 1)) * kDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_label);
        // The third argument is the width in pixels and the fourth the least spacing, as the
        // checks below use them. With 1000 px and 90 px, at most 1000 / 90 + 1 = 12 ticks fit.
        const auto ticks = time_ticks(t0, t0 + c.span, 1000, 90);
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_LE(ticks.size(), 1000u / 90 + 1);
        EXPECT_EQ(ticks[0].label, c.first_label);
        EXPECT_EQ(ticks[1].t_ms - ticks[0].t_ms, c.step);
        for (const TimeTick& tick : ticks) {
            EXPECT_GE(tick.t_ms, t0);
            EXPECT_LE(tick.t_ms, t0 + c.span);
        }
        // Converts each gap to pixels. For a 6 h span with 1 h ticks this is 3.6e6 × 1000 / 2.16e7
        // ≈ 167 px. The 0.9 factor leaves room for steps of unequal length, such as months.
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GE(static_cast<double>(ticks[i].t_ms - ticks[i - 1].t_ms) * 1000 / c.span, 90 * 0.9);
    }
}

TEST(TimeAxis, MidnightShowsTheDateAndTheCaptionNamesTheDays)
{
    // Starts at 20:00 on the last day of a year, so the 8 h span crosses both a day and a year
    // boundary.
    const std::int64_t t0 = at(2026, 12, 31, 20);
    const auto ticks = time_ticks(t0, t0 + 8 * kHour, 800, 90);
    bool found = false;
    for (const auto& tick : ticks)
        if (tick.t_ms == at(2027, 1, 1)) {
            EXPECT_EQ(tick.label, "Jan 1");
            found = true;
        }
    EXPECT_TRUE(found);
    const TimeStep hour{TimeStep::Millisecond, kHour};
    // A span that stays within one day names a single date; one that crosses midnight names both
    // ends. With a two-day step only the year is named.
    EXPECT_EQ(axis_caption(t0, t0 + 8 * kHour, hour), "UTC 2026-12-31 .. 2027-01-01");
    EXPECT_EQ(axis_caption(t0, t0 + kHour, hour), "UTC 2026-12-31");
    EXPECT_EQ(axis_caption(t0 - 20 * kDay, t0, TimeStep{TimeStep::Millisecond, 2 * kDay}), "UTC 2026");
}

TEST(TimeAxis, ValueTicksAreWholeNumbersOfOneTwoOrFive)
{
    struct Case {
        double low, high, height;
        double step;
    };
    // With 28 px spacing, 6000..8400 in 400 px takes 200 as its step. In -0.4..0.4 only 0 is
    // whole, and 10..10 has one value, so the spacing check is skipped when there is one tick.
    // 0..4'294'967'295 in 500 px steps by 500'000'000.
    const Case cases[] = {
        {6000, 8400, 400, 200}, {0, 3, 400, 1}, {-128, 127, 300, 50}, {-0.4, 0.4, 300, 1},
        {0, 4'294'967'295.0, 500, 500'000'000}, {10, 10, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.high);
        const auto ticks = value_ticks(c.low, c.high, c.height, 28);
        ASSERT_FALSE(ticks.empty());
        for (double v : ticks) {
            EXPECT_EQ(v, std::round(v));
            EXPECT_GE(v, c.low);
            EXPECT_LE(v, c.high);
        }
        if (ticks.size() > 1) {
            EXPECT_EQ(ticks[1] - ticks[0], c.step);
        }
    }
    // A low end above the high end gives no ticks. This call uses the default spacing.
    EXPECT_TRUE(value_ticks(1, 0, 300).empty());
}
