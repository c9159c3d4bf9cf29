#pragma once
// Axis ticks: UTC times from years down to seconds, values in whole numbers.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::history {

struct TimeStep {
    enum Unit { Millisecond, Month } unit = Millisecond;
    std::int64_t amount = 1000; // milliseconds, or months (12 = a year)
};

// The steps an axis may use, shortest first: 1 s ... 30 s, 1 min ... 30 min, 1 h ... 12 h,
// 1 day, 2 days, 7 days, 1 month, 3 months, 6 months, 1 year, 2, 5, 10, 20, 50, 100 years.
const std::vector<TimeStep>& time_steps();

// The shortest step whose ticks lie at least min_spacing_px apart.
TimeStep choose_time_step(std::int64_t t0, std::int64_t t1, double width_px, double min_spacing_px);

struct TimeTick {
    std::int64_t t_ms = 0;
    std::string label;
};

// Ticks in [t0, t1] on round UTC times of the chosen step: whole minutes, midnights,
// Mondays for weeks, the first of a month, the first of January.
std::vector<TimeTick> time_ticks(std::int64_t t0, std::int64_t t1, double width_px, double min_spacing_px = 90);

// The tick label for a step: "2026", "2026-03", "Mar 14", "14:05", "14:05:30"; a
// midnight among hours says its day.
std::string tick_label(std::int64_t t_ms, const TimeStep& step);

// What the labels leave out, shown once under the axis: "UTC 2026-03-14" or
// "UTC 2026-03-14 .. 2026-03-16"; the year alone when the labels carry no year.
std::string axis_caption(std::int64_t t0, std::int64_t t1, const TimeStep& step);

// "2026-03-14T12:34:56.789Z"
std::string iso_utc(std::int64_t t_ms);

// Whole-number value ticks of step 1, 2 or 5 times a power of ten, at least
// min_spacing_px apart over height_px.
std::vector<double> value_ticks(double low, double high, double height_px, double min_spacing_px = 28);

// Calendar helpers on days since 1970-01-01 (proleptic Gregorian, UTC).
struct CivilDate {
    int year;
    int month; // 1..12
    int day;   // 1..31
};
std::int64_t days_from_civil(int year, int month, int day);
CivilDate civil_from_days(std::int64_t days);

} // namespace tavik::history
