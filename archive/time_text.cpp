/*
 * Converts between UTC milliseconds since the Unix epoch and the text forms read and written:
 * dates, ISO-8601 times and HH:MM:SS labels. Day numbers come from days_from_civil and
 * civil_from_days. The parsers refuse out-of-range fields rather than clamp them. LabelClock turns
 * a run of time labels into absolute times, moving to the next day when a label falls back far
 * enough. first_label_date works back from a file's modification time to the day such a run began.
 */
#include "time_text.h"

#include <cstdio>
#include <sys/stat.h>

namespace tavik::archive {

// The well-known day-count algorithms for the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day ends a year; 2000-03-01 gives y 2000 and doy 0.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so 1970-01-01 traces to 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t days, int& year, int& month, int& day)
{
    const std::int64_t z = days + 719468;
    // Floors the era for negative day counts, since C++ division truncates toward zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {

// Exactly `count` digits at text[at...]; -1 when any is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count)
{
    // Also refuses a field that runs past the end of the text, so callers need not check lengths
    // first.
    if (text.size() < at + count)
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

} // namespace

std::optional<std::int64_t> parse_date(std::string_view text)
{
    // Exactly YYYY-MM-DD; the day is checked against its month, so 2023-02-29 is refused and
    // 2024-02-29 accepted.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (year < kFirstDateYear || year > kLastDateYear || month < 1 || month > 12 || day < 1
        || day > days_in_month(year, month))
        return std::nullopt;
    return days_from_civil(year, month, day) * kMillisecondsPerDay;
}

std::optional<std::int64_t> parse_utc_time(std::string_view text)
{
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z'))
        text.remove_suffix(1);
    // For a text shorter than 10, substr gives the whole text, which parse_date's length check
    // refuses.
    const auto date = parse_date(text.substr(0, 10));
    if (!date)
        return std::nullopt;
    if (text.size() == 10)
        return date;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return std::nullopt;
    const std::string_view time = text.substr(11);
    if (time.size() < 5 || time[2] != ':')
        return std::nullopt;
    const int hour = digits(time, 0, 2), minute = digits(time, 3, 2);
    int second = 0, millisecond = 0;
    if (time.size() > 5) {
        if (time.size() < 8 || time[5] != ':')
            return std::nullopt;
        second = digits(time, 6, 2);
        if (time.size() > 8) {
            // One to three fraction digits, scaled to milliseconds: ".5" gives 500, ".05" gives
            // 50; a fourth digit is refused.
            if (time[8] != '.' || time.size() == 9 || time.size() > 12)
                return std::nullopt;
            const std::size_t count = time.size() - 9;
            millisecond = digits(time, 9, count);
            for (std::size_t i = count; i < 3; ++i)
                millisecond *= 10;
        }
    }
    // digits() gives -1 for a non-digit, which the lower bounds catch here; a second of 60 is
    // refused.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0)
        return std::nullopt;
    return *date + ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
}

std::string format_utc_ms(std::int64_t ms)
{
    // Division truncates toward zero, so a time before the epoch moves to the day before with a
    // positive remainder: -1 ms becomes 1969-12-31T23:59:59.999Z.
    std::int64_t days = ms / kMillisecondsPerDay;
    std::int64_t rest = ms % kMillisecondsPerDay;
    if (rest < 0) {
        rest += kMillisecondsPerDay;
        --days;
    }
    int year, month, day;
    civil_from_days(days, year, month, day);
    // put writes only fixed-width non-negative fields, so years outside 0..9999 go through
    // snprintf, with the time of day written as zeros.
    if (year < 0 || year > 9999) {
        char text[48];
        std::snprintf(text, sizeof text, "%d-%02d-%02dT00:00:00.000Z", year, month, day);
        return text;
    }
    const int seconds = static_cast<int>(rest / 1000);
    // Written digit by digit: exports write one of these per frame.
    std::string text = "0000-00-00T00:00:00.000Z";
    const auto put = [&text](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, seconds / 3600, 2);
    put(14, seconds / 60 % 60, 2);
    put(17, seconds % 60, 2);
    put(20, static_cast<int>(rest % 1000), 3);
    return text;
}

std::string format_date(std::int64_t ms)
{
    return format_utc_ms(ms).substr(0, 10);
}

std::string format_utc_seconds(std::int64_t ms)
{
    // Drops the milliseconds and the fraction field: 1500 ms gives 1970-01-01T00:00:01Z.
    return format_utc_ms(ms / 1000 * 1000).substr(0, 19) + "Z";
}

std::int64_t modification_ms(const struct stat& st)
{
    // The nanoseconds of the modification time are truncated to whole milliseconds.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::optional<int> parse_time_label(std::string_view label)
{
    if (label.size() != 8 || label[2] != ':' || label[5] != ':')
        return std::nullopt;
    const int hour = digits(label, 0, 2), minute = digits(label, 3, 2), second = digits(label, 6, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    return (hour * 60 + minute) * 60 + second;
}

std::int64_t midnight_utc(std::int64_t ms)
{
    std::int64_t days = ms / kMillisecondsPerDay;
    // Moves times before the epoch to the earlier midnight, not the later one.
    if (ms % kMillisecondsPerDay < 0)
        --days;
    return days * kMillisecondsPerDay;
}

std::int64_t LabelClock::next(std::string_view label)
{
    // A line without a label takes the previous time; so does an unreadable label, which is also
    // counted.
    if (label.empty())
        return last_ms_;
    const std::optional<int> seconds = parse_time_label(label);
    if (!seconds) {
        ++unusable_labels_;
        return last_ms_;
    }
    // Going from 23:59:50 to 00:00:05 is a drop of 86385 seconds, which moves day_start_ms_ on one
    // day whenever it exceeds kNextDaySeconds; a smaller drop stays on the same day.
    if (last_label_seconds_ && *last_label_seconds_ - *seconds > kNextDaySeconds)
        day_start_ms_ += kMillisecondsPerDay;
    last_label_seconds_ = seconds;
    last_ms_ = day_start_ms_ + *seconds * 1000LL;
    return last_ms_;
}

std::string unusable_labels_note(std::uint64_t count)
{
    if (count == 0)
        return {};
    if (count == 1)
        return "1 time label was no time of day; its frame took the time of the line before";
    return std::to_string(count) + " time labels were no time of day; their frames took the time of the line before";
}

std::int64_t first_label_date(const LabelClock& labels, std::int64_t modified_ms)
{
    const std::optional<std::int64_t> last = labels.last_label_ms();
    if (!last)
        return midnight_utc(modified_ms);
    const std::int64_t latest = modified_ms + kLabelsAheadOfModificationMs;
    std::int64_t last_day = midnight_utc(latest);
    // last counts the days crossed (last / day) and the last time of day (last % day). If that
    // time on the latest allowed day lies past latest, the last label fell on the day before.
    // Example: last is one day plus 23:50 and latest is day D at 00:10; D plus 23:50 is past it,
    // so the last label fell on D-1 and the first on D-2.
    if (last_day + *last % kMillisecondsPerDay > latest)
        last_day -= kMillisecondsPerDay;
    return last_day - *last / kMillisecondsPerDay * kMillisecondsPerDay;
}

} // namespace tavik::archive
