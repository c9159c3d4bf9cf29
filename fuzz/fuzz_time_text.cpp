// The archive's time texts. A time read from any text writes back as a text that reads
// as the same time, and agrees with a model of the accepted forms; any millisecond count
// of the years 1970-9999 survives writing and reading. The first byte picks the check:
// even, the rest is one time text; odd, the rest is a log date's offset and the time
// labels of its lines, checked against the way labels cross midnight.

#include "fuzz_support.h"
#include "time_text.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace tavik::archive;

namespace {

constexpr std::int64_t kLastMs = 253402300799999; // 9999-12-31T23:59:59.999Z

bool digit(char c) { return c >= '0' && c <= '9'; }

int number(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// Written from the rules as a user reads them, independently of the reader.
bool model_accepts(std::string_view text)
{
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z'))
        text.remove_suffix(1);
    static const char pattern[] = "dddd-dd-dd?dd:dd:dd.ddd";
    static const std::size_t allowed[] = {10, 16, 19, 21, 22, 23};
    bool length_ok = false;
    for (std::size_t n : allowed)
        length_ok = length_ok || text.size() == n;
    if (!length_ok)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char want = pattern[i];
        const char c = text[i];
        if (want == 'd' ? !digit(c) : want == '?' ? (c != 'T' && c != 't' && c != ' ') : c != want)
            return false;
    }
    const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int month_days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > month_days[month - 1])
        return false;
    if (text.size() > 10 && (number(text, 11, 2) > 23 || number(text, 14, 2) > 59))
        return false;
    if (text.size() > 16 && number(text, 17, 2) > 59)
        return false;
    return true;
}

void check_text(std::string_view text)
{
    const std::optional<std::int64_t> ms = parse_utc_time(text);
    FUZZ_CHECK(ms.has_value() == model_accepts(text));
    if (!ms)
        return;
    FUZZ_CHECK(*ms >= 0 && *ms <= kLastMs);
    const std::string written = format_utc_ms(*ms);
    FUZZ_CHECK(parse_utc_time(written) == ms);
    // The date and what of the time the text gave are written as given.
    std::string_view given = text;
    if (given.back() == 'Z' || given.back() == 'z')
        given.remove_suffix(1);
    FUZZ_CHECK(written.compare(0, 10, given.substr(0, 10)) == 0);
    if (given.size() > 10)
        FUZZ_CHECK(written.compare(11, given.size() - 11, given.substr(11)) == 0);
    const std::optional<std::int64_t> date = parse_date(given.substr(0, 10));
    FUZZ_CHECK(date && *date <= *ms && *ms - *date < kMillisecondsPerDay);
    FUZZ_CHECK(format_date(*ms) == given.substr(0, 10));
}

void check_count(const std::uint8_t* data, std::size_t size)
{
    std::int64_t raw = 0;
    std::memcpy(&raw, data, std::min<std::size_t>(size, sizeof raw));
    const std::int64_t ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % (kLastMs + 1));
    const std::string written = format_utc_ms(ms);
    FUZZ_CHECK(written.size() == 24);
    FUZZ_CHECK(parse_utc_time(written) == ms);
    FUZZ_CHECK(parse_date(format_date(ms)) == ms - ms % kMillisecondsPerDay);
    // Any count at all writes something without crashing.
    FUZZ_CHECK(!format_utc_ms(raw).empty());
}

void check_labels(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    // Two bytes: the log's date as days from 2000-01-01, up to ~2179.
    const std::int64_t date = (days_from_civil(2000, 1, 1) + (data[0] | data[1] << 8)) * kMillisecondsPerDay;
    const std::string_view rest = tavik::fuzz::as_text(data + 2, size - 2);

    LabelClock clock(date);
    std::int64_t day = date;
    std::int64_t last = date;
    std::optional<int> last_seconds;
    std::uint64_t unusable = 0;
    std::size_t start = 0;
    // Labels separated by '\n'; each one as a line's label would be.
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find('\n', start), rest.size());
        const std::string_view label = rest.substr(start, end - start);
        const std::int64_t got = clock.next(label);
        const std::optional<int> seconds = parse_time_label(label);
        if (seconds) {
            FUZZ_CHECK(label.size() == 8 && *seconds >= 0 && *seconds < 86400);
            if (last_seconds && *last_seconds - *seconds > 12 * 3600)
                day += kMillisecondsPerDay;
            last_seconds = seconds;
            last = day + *seconds * 1000LL;
            // The label is the time of day of what it gave.
            FUZZ_CHECK(format_utc_ms(got).compare(11, 8, label) == 0);
        } else if (!label.empty()) {
            ++unusable;
        }
        FUZZ_CHECK(got == last);
        FUZZ_CHECK(got >= date && got % 1000 == 0);
        start = end + 1;
    }
    FUZZ_CHECK(clock.unusable_labels() == unusable);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        check_text(tavik::fuzz::as_text(data + 1, size - 1));
        check_count(data + 1, size - 1);
    } else {
        check_labels(data + 1, size - 1);
    }
    return 0;
}
