// limits.ini over arbitrary text. The reader never throws; each problem names a line the
// text has; every caption kept is one of the table's; every bound is a number and a
// range's ends are in order; a file written back from what was read reads the same; a
// red band wins wherever it holds.

#include "fuzz_support.h"
#include "limits_file.h"
#include "telemetry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace tavik::history;

namespace {

// Lines end at CR LF, LF or a lone CR; a last line without an end still counts.
int line_count(std::string_view text)
{
    int count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        ++count;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        if (i < text.size()) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++i;
        }
    }
    return count;
}

std::string number_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string band_text(const Band& b)
{
    std::string text = b.level == Level::Red ? "red " : "yellow ";
    if (b.low && b.high)
        return text + number_text(*b.low) + ".." + number_text(*b.high);
    if (b.high)
        return text + (b.high_included ? "<=" : "<") + number_text(*b.high);
    if (b.low)
        return text + (b.low_included ? ">=" : ">") + number_text(*b.low);
    FUZZ_CHECK(!"a band without a bound");
    return text;
}

bool same_bound(const std::optional<double>& a, const std::optional<double>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool same_band(const Band& a, const Band& b)
{
    return a.level == b.level && same_bound(a.low, b.low) && same_bound(a.high, b.high)
           && (!a.low || a.low_included == b.low_included) && (!a.high || a.high_included == b.high_included);
}

bool is_table_caption(const std::string& caption)
{
    for (const tavik::Parameter& p : tavik::Parameter_Table)
        if (caption == p.caption)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = tavik::fuzz::as_text(data, size);
    const LimitsFile file = parse_limits(text);

    const int lines = line_count(text);
    int last_line = 0;
    for (const LimitsProblem& problem : file.problems) {
        FUZZ_CHECK(problem.line >= 1 && problem.line <= lines);
        FUZZ_CHECK(problem.line > last_line);
        last_line = problem.line;
        FUZZ_CHECK(!problem.message.empty());
    }
    FUZZ_CHECK(static_cast<int>(file.by_caption.size() + file.problems.size()) <= lines);

    std::string written;
    for (const auto& [caption, limits] : file.by_caption) {
        FUZZ_CHECK(is_table_caption(caption));
        FUZZ_CHECK(!limits.bands.empty());
        FUZZ_CHECK(file.find(caption) == &limits);
        written += caption + " =";
        const char* separator = " ";
        for (const Band& b : limits.bands) {
            FUZZ_CHECK(b.low || b.high);
            for (const auto& bound : {b.low, b.high})
                FUZZ_CHECK(!bound || std::isfinite(*bound));
            if (b.low && b.high)
                FUZZ_CHECK(*b.low <= *b.high && b.low_included && b.high_included);
            written += separator + band_text(b);
            separator = ", ";

            // A band holds its own bounds exactly when it includes them, and a red band
            // makes its values red whatever else is given.
            for (const auto& [bound, included] : {std::pair{b.low, b.low_included}, std::pair{b.high, b.high_included}}) {
                if (!bound)
                    continue;
                FUZZ_CHECK(b.contains(*bound) == included);
                if (included && b.level == Level::Red)
                    FUZZ_CHECK(limits.classify(*bound) == Level::Red);
                if (included)
                    FUZZ_CHECK(limits.classify(*bound) != Level::None);
            }
        }
        written += "\r\n";
    }

    const LimitsFile again = parse_limits(written);
    FUZZ_CHECK(again.problems.empty());
    FUZZ_CHECK(again.by_caption.size() == file.by_caption.size());
    for (const auto& [caption, limits] : file.by_caption) {
        const Limits* read = again.find(caption);
        FUZZ_CHECK(read && read->bands.size() == limits.bands.size());
        for (std::size_t i = 0; i < limits.bands.size(); ++i)
            FUZZ_CHECK(same_band(read->bands[i], limits.bands[i]));
    }
    return 0;
}
