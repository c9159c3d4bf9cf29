/*
 * Turns a span of UTC milliseconds into labelled axis ticks, and a value range into whole-number
 * ticks. choose_time_step walks the shortest-first ladder from time_steps() until a step keeps
 * ticks min_spacing_px apart. time_ticks then places ticks on round times of that step: month
 * steps go through month_index and month_start, and the others use multiples of a fixed length.
 * tick_label names each tick, and axis_caption gives the date the labels leave out. Dates come
 * from civil_from_days on days since 1970-01-01, taken with floor_div so times before 1970 fall on
 * the earlier day.
 */
#include "time_axis.h"

#include <cmath>
#include <cstdio>

namespace tavik::history {

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// The mean Gregorian month, 365.2425 / 12 days; it only estimates how wide a month step is, while
// month ticks themselves fall on real month starts.
constexpr double kAverageMonth = 30.436875 * kDay;

// Division rounding toward negative infinity, where / rounds toward zero: floor_div(-1, kDay)
// first gets q = 0, then a remainder of -1 with unlike signs makes it -1, the day before
// 1970-01-01. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

double step_ms(const TimeStep& step)
{
    return step.unit == TimeStep::Month ? step.amount * kAverageMonth : static_cast<double>(step.amount);
}

// Months counted in one sequence across years, e.g. March 1970 is 1970 * 12 + 2 = 23642.
std::int64_t month_index(std::int64_t t_ms) // months since 0000-01
{
    const CivilDate d = civil_from_days(floor_div(t_ms, kDay));
    return static_cast<std::int64_t>(d.year) * 12 + (d.month - 1);
}

// Inverse of month_index: 23642 gives year floor_div(23642, 12) = 1970 and month 23642 - 23640 + 1
// = 3, so midnight of 1970-03-01; floor_div keeps negative indexes on the right year.
std::int64_t month_start(std::int64_t index)
{
    const auto year = static_cast<int>(floor_div(index, 12));
    const auto month = static_cast<int>(index - static_cast<std::int64_t>(year) * 12) + 1;
    return days_from_civil(year, month, 1) * kDay;
}

// Month names in English whatever the locale: "Mar 14" cannot be read as a time of day.
std::string month_day(const CivilDate& d)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return std::string(names[d.month - 1]) + ' ' + std::to_string(d.day);
}

// Fills up to three ints into a 48-byte buffer; snprintf cuts longer text short, and arguments the
// pattern does not use are ignored.
std::string format(const char* pattern, int a, int b = 0, int c = 0)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

} // namespace

// Counts in years that begin on 1 March, so a leap day is the last day of its year, and in
// 400-year eras of 146097 days; 719468 is the day count from 0000-03-01 to 1970-01-01. For
// 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
// 719468 = 0.
std::int64_t days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil on the same March-based eras: mp counts months from March, and
// January and February belong to the next civil year, hence y + (m <= 2).
CivilDate civil_from_days(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

const std::vector<TimeStep>& time_steps()
{
    // Built once on first use; choose_time_step relies on the order, shortest first.
    static const std::vector<TimeStep> steps = [] {
        std::vector<TimeStep> s;
        for (std::int64_t n : {1, 2, 5, 10, 15, 30})
            s.push_back({TimeStep::Millisecond, n * kSecond});
        for (std::int64_t n : {1, 2, 5, 10, 15, 30})
            s.push_back({TimeStep::Millisecond, n * kMinute});
        for (std::int64_t n : {1, 2, 3, 6, 12})
            s.push_back({TimeStep::Millisecond, n * kHour});
        for (std::int64_t n : {1, 2, 7})
            s.push_back({TimeStep::Millisecond, n * kDay});
        for (std::int64_t n : {1, 3, 6, 12, 24, 60, 120, 240, 600, 1200})
            s.push_back({TimeStep::Month, n});
        return s;
    }();
    return steps;
}

TimeStep choose_time_step(std::int64_t t0, std::int64_t t1, double width_px, double min_spacing_px)
{
    // A span of at least 1 ms avoids dividing by zero. Example: one hour over 900 px at 90 px
    // spacing needs a step of 90 / (900 / 3600000) = 360000 ms, so the first fit is 10 min.
    const double span = std::max<double>(1.0, static_cast<double>(t1 - t0));
    const double px_per_ms = width_px / span;
    for (const TimeStep& step : time_steps())
        if (step_ms(step) * px_per_ms >= min_spacing_px)
            return step;
    // When no step is wide enough, the longest is used even though its ticks lie closer than
    // asked.
    return time_steps().back();
}

std::string tick_label(std::int64_t t_ms, const TimeStep& step)
{
    const std::int64_t days = floor_div(t_ms, kDay);
    const CivilDate d = civil_from_days(days);
    // Always 0 .. kDay - 1 because days was floored, so h, m and s stay non-negative before 1970
    // too.
    const std::int64_t in_day = t_ms - days * kDay;
    const int h = static_cast<int>(in_day / kHour);
    const int m = static_cast<int>(in_day % kHour / kMinute);
    const int s = static_cast<int>(in_day % kMinute / kSecond);
    // Steps of whole years show the year alone; 1, 3 and 6 months show year and month.
    if (step.unit == TimeStep::Month)
        return step.amount % 12 == 0 ? format("%04d", d.year) : format("%04d-%02d", d.year, d.month);
    if (step.amount >= kDay)
        return month_day(d);
    if (step.amount >= kMinute) {
        // Midnight says which day begins, so a range over several days stays readable.
        if (in_day == 0)
            return month_day(d);
        return format("%02d:%02d", h, m);
    }
    return format("%02d:%02d:%02d", h, m, s);
}

std::vector<TimeTick> time_ticks(std::int64_t t0, std::int64_t t1, double width_px, double min_spacing_px)
{
    std::vector<TimeTick> ticks;
    if (t1 <= t0 || width_px <= 0)
        return ticks;
    const TimeStep step = choose_time_step(t0, t1, width_px, min_spacing_px);
    if (step.unit == TimeStep::Month) {
        std::int64_t index = month_index(t0);
        // Multiples of the step from January of year 0: quarters begin in January, April...
        index = floor_div(index + step.amount - 1, step.amount) * step.amount;
        for (;; index += step.amount) {
            const std::int64_t t = month_start(index);
            // Only the first index can start before t0, when t0 is not itself a month start.
            if (t < t0)
                continue;
            if (t > t1)
                break;
            ticks.push_back({t, tick_label(t, step)});
        }
        return ticks;
    }
    // Weeks begin on Mondays: 1970-01-05 was one.
    const std::int64_t origin = step.amount == 7 * kDay ? 4 * kDay : 0;
    // Rounds t0 up to origin plus a multiple of the step: with 1-hour steps, t0 = 90 min gives 120
    // min.
    std::int64_t t = floor_div(t0 - origin + step.amount - 1, step.amount) * step.amount + origin;
    for (; t <= t1; t += step.amount)
        ticks.push_back({t, tick_label(t, step)});
    return ticks;
}

std::string axis_caption(std::int64_t t0, std::int64_t t1, const TimeStep& step)
{
    const CivilDate a = civil_from_days(floor_div(t0, kDay));
    const CivilDate b = civil_from_days(floor_div(t1, kDay));
    // Month-step labels carry the year, so the caption need only say UTC.
    if (step.unit == TimeStep::Month)
        return "UTC";
    // Day and week labels such as "Mar 14" lack the year, so the caption gives it, or the first
    // and last years when they differ.
    if (step.amount >= kDay)
        return a.year == b.year ? format("UTC %04d", a.year) : format("UTC %04d .. ", a.year) + format("%04d", b.year);
    const std::string first = format("%04d-%02d-%02d", a.year, a.month, a.day);
    if (a.month == b.month && a.day == b.day)
        return "UTC " + first;
    return "UTC " + first + " .. " + format("%04d-%02d-%02d", b.year, b.month, b.day);
}

std::string iso_utc(std::int64_t t_ms)
{
    const std::int64_t days = floor_div(t_ms, kDay);
    const CivilDate d = civil_from_days(days);
    // Floored as in tick_label: t_ms = -1 gives 1969-12-31T23:59:59.999Z.
    const std::int64_t in_day = t_ms - days * kDay;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year, d.month, d.day,
        static_cast<int>(in_day / kHour), static_cast<int>(in_day % kHour / kMinute),
        static_cast<int>(in_day % kMinute / kSecond), static_cast<int>(in_day % kSecond));
    return buffer;
}

std::vector<double> value_ticks(double low, double high, double height_px, double min_spacing_px)
{
    std::vector<double> ticks;
    // The first test also rejects NaN, for which every comparison is false.
    if (!(high >= low) || !std::isfinite(low) || !std::isfinite(high) || height_px <= 0)
        return ticks;
    const double span = std::max(high - low, 1.0);
    const double wanted = span * min_spacing_px / height_px; // the smallest step that keeps the spacing
    // The step starts at 1 and only grows through 1, 2, 5 times powers of ten, so it is never
    // below 1. Example: 0 .. 250 over 280 px at 28 px wants 25; 1, 2, 5, 10 and 20 fall short and
    // 50 is taken, giving ticks 0, 50, ..., 250.
    double step = 1;
    for (double power = 1; step < wanted; power *= 10) {
        for (double f : {1.0, 2.0, 5.0}) {
            step = f * power;
            if (step >= wanted)
                break;
        }
    }
    // The first multiple of the step at or above low.
    const double first = std::ceil(low / step) * step;
    // The 1e-9 lets a tick at high survive rounding in the sums, and the cap bounds the loop.
    for (double v = first; v <= high + 1e-9 && ticks.size() < 1000; v += step)
        ticks.push_back(v);
    return ticks;
}

} // namespace tavik::history
