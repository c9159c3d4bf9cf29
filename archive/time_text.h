#pragma once
// UTC times as the archive keeps them (milliseconds since the epoch) and as people write
// them (ISO-8601). Pure functions, no time zone but UTC anywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace tavik::archive {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int& year, int& month, int& day);

// The midnight UTC that starts the day of ms.
std::int64_t midnight_utc(std::int64_t ms);

// The years of the dates parse_date takes: a reception's time counts from 1970, and a
// date is written with four digits of year.
constexpr int kFirstDateYear = 1970;
constexpr int kLastDateYear = 9999;

// "YYYY-MM-DD" to the midnight UTC that starts it; nullopt for anything else.
std::optional<std::int64_t> parse_date(std::string_view text);

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" or with ".fff" (a space may
// stand for the T, a trailing Z is allowed): the time in UTC; nullopt for anything else.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

// "2026-12-13T02:58:06.123Z"
std::string format_utc_ms(std::int64_t ms);
// "2026-12-13"
std::string format_date(std::int64_t ms);
// "2026-12-13T02:58:06Z": a time to the second, as a log's date note names its
// modification time.
std::string format_utc_seconds(std::int64_t ms);
// When a file was last modified, from its stat, in milliseconds.
std::int64_t modification_ms(const struct stat& st);

// "HH:MM:SS" to seconds of the day; nullopt unless a real time of day.
std::optional<int> parse_time_label(std::string_view label);

// A label this much earlier than the one before it is taken for the next day.
constexpr int kNextDaySeconds = 12 * 3600;

// The reception times of one log's lines, which carry only a time of day. The first
// day is the log's date; a label more than 12 hours earlier than the label before it
// starts the next day. A line without a usable label takes the time of the line before
// it, or midnight of the date when none came before.
class LabelClock {
public:
    explicit LabelClock(std::int64_t date_ms) : day_start_ms_(date_ms), last_ms_(date_ms) {}

    // label: the line's time label, empty for a bare line.
    std::int64_t next(std::string_view label);

    // Labels that were not a time of day (their lines took the previous time).
    std::uint64_t unusable_labels() const { return unusable_labels_; }
    // The time of the last label that was a time of day; nullopt before the first.
    std::optional<std::int64_t> last_label_ms() const
    {
        return last_label_seconds_ ? std::optional<std::int64_t>(last_ms_) : std::nullopt;
    }

private:
    std::int64_t day_start_ms_;
    std::int64_t last_ms_;
    std::optional<int> last_label_seconds_;
    std::uint64_t unusable_labels_ = 0;
};

// What a log's summary says of count labels that were no time of day ("2 time labels were
// no time of day; ..."); empty for none.
std::string unusable_labels_note(std::uint64_t count);

// How far a receiver's clock may run ahead of the file system's.
constexpr std::int64_t kLabelsAheadOfModificationMs = 3'600'000;

// The date of a log's first label when all that dates it is the time the file was last
// modified, which is when its last label was written: that label is the latest instant
// with its time of day not more than kLabelsAheadOfModificationMs after modified_ms, and
// the first label's date is that day less the days the labels roll over. labels: a clock
// started at date 0 that has seen every label of the log. A log without a usable label
// takes the modification date.
std::int64_t first_label_date(const LabelClock& labels, std::int64_t modified_ms);

} // namespace tavik::archive
