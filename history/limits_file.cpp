/*
 * Reads limits text into a LimitsFile: each line "Caption = band, band, …" gives a parameter red
 * and yellow value bands, and classify tells which level a value falls in. parse_limits splits the
 * lines and matches captions case-insensitively against Parameter_Table. It turns away parameters
 * with no plottable number and captions given twice, and records each bad line as a LimitsProblem
 * with its number instead of stopping. Limits are stored under the table's spelling of the
 * caption, which find and classify look up exactly. limits_file_candidates lists where such a file
 * may be.
 */
#include "limits_file.h"

#include "plot_values.h"
#include "telemetry.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tavik::history {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Equal lengths, then each byte compared through tolower, so "oat temp" matches "OAT Temp".
bool same_caption(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const Parameter* table_parameter(std::string_view caption)
{
    for (const Parameter& p : Parameter_Table)
        if (same_caption(caption, p.caption))
            return &p;
    return nullptr;
}

// After trimming, the whole text must be the number: "12 V" and "" are refused, and so is "+5",
// since from_chars takes no leading plus.
std::optional<double> number(std::string_view s)
{
    s = trim(s);
    if (s.empty())
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size())
        return std::nullopt;
    // from_chars also reads "nan" and "inf": a NaN bound would hold every value.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// One band, "red <6000" or "yellow 6000..6800"; an error text when it is not one.
std::optional<Band> band(std::string_view text, std::string& error)
{
    text = trim(text);
    Band b;
    std::string_view rest;
    // Only the prefix is checked; what follows must then parse as a range, so "redX" fails as not
    // a range.
    if (text.substr(0, 3) == "red") {
        b.level = Level::Red;
        rest = text.substr(3);
    } else if (text.substr(0, 6) == "yellow") {
        b.level = Level::Yellow;
        rest = text.substr(6);
    } else {
        error = "a band starts with red or yellow: \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    rest = trim(rest);
    const auto bad = [&] {
        error = "not a range: \"" + std::string(text) + "\" (use <N, <=N, >N, >=N or A..B)";
        return std::nullopt;
    };
    // A one-sided band leaves its other end empty, so "<6000" holds everything below. An '=' after
    // the sign includes the end: ">=6800" gives low 6800, included.
    if (!rest.empty() && (rest[0] == '<' || rest[0] == '>')) {
        const bool below = rest[0] == '<';
        const bool included = rest.size() > 1 && rest[1] == '=';
        const auto n = number(rest.substr(included ? 2 : 1));
        if (!n)
            return bad();
        if (below) {
            b.high = n;
            b.high_included = included;
        } else {
            b.low = n;
            b.low_included = included;
        }
        return b;
    }
    const auto dots = rest.find("..");
    if (dots == std::string_view::npos)
        return bad();
    const auto low = number(rest.substr(0, dots));
    const auto high = number(rest.substr(dots + 2));
    if (!low || !high)
        return bad();
    // Equal ends pass, so "5..5" names one value.
    if (*low > *high) {
        error = "the range's first end is above its second: \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    b.low = low;
    b.high = high;
    return b;
}

} // namespace

// A missing end does not restrict. An end left out excludes the value itself: with low 6000 not
// included, 6000 itself is outside.
bool Band::contains(double value) const
{
    if (low && (low_included ? value < *low : value <= *low))
        return false;
    if (high && (high_included ? value > *high : value >= *high))
        return false;
    return true;
}

// A containing red band returns at once; yellow is kept only until a red one is found, so band
// order does not change the result.
Level Limits::classify(double value) const
{
    Level level = Level::None;
    for (const Band& b : bands) {
        if (!b.contains(value))
            continue;
        if (b.level == Level::Red)
            return Level::Red;
        level = Level::Yellow;
    }
    return level;
}

const Limits* LimitsFile::find(std::string_view caption) const
{
    const auto it = by_caption.find(std::string(caption));
    return it == by_caption.end() ? nullptr : &it->second;
}

Level LimitsFile::classify(std::string_view caption, double value) const
{
    const Limits* limits = find(caption);
    return limits ? limits->classify(value) : Level::None;
}

LimitsFile parse_limits(std::string_view text)
{
    LimitsFile file;
    std::map<std::string, int> defined_on;
    int number = 0;
    // Editors that save UTF-8 may put a byte order mark first; the first caption would
    // carry it and be no parameter's.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        // Every line counts, blank and comment lines too, so problem numbers match those an editor
        // shows.
        ++number;
        const auto end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            // CR LF, LF and a lone CR each end a line.
            const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crlf ? 2 : 1));
        }
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const auto problem = [&](std::string message) { file.problems.push_back({number, std::move(message)}); };
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem("expected \"Caption = bands\"");
            continue;
        }
        const std::string_view caption_text = trim(line.substr(0, equals));
        const Parameter* parameter = table_parameter(caption_text);
        if (!parameter) {
            problem("no parameter is called \"" + std::string(caption_text) + "\"");
            continue;
        }
        // From here on the table's spelling is used, so "oat temp" in the file is stored and
        // reported as the table writes it.
        const char* caption = parameter->caption;
        // Its raw bytes stand for no number (the value box shows hex, the plot leaves it
        // out): such limits could never apply.
        if (!archive::plottable(*parameter)) {
            problem("\"" + std::string(caption) + "\" has no number to compare");
            continue;
        }
        // A repeated caption is refused and the first definition kept.
        if (const auto seen = defined_on.find(caption); seen != defined_on.end()) {
            problem(std::string(caption) + " was already given on line " + std::to_string(seen->second));
            continue;
        }
        Limits limits;
        std::string error;
        std::string_view bands = line.substr(equals + 1);
        bool ok = true;
        // Bands are split at commas and parsing stops at the first bad one, whose message is kept;
        // one bad band drops the whole line. A trailing comma, as in "red <5,", leaves an empty
        // band that fails as not starting with red or yellow.
        while (ok) {
            const auto comma = bands.find(',');
            const auto parsed = band(bands.substr(0, comma), error);
            if (!parsed)
                ok = false;
            else
                limits.bands.push_back(*parsed);
            if (comma == std::string_view::npos)
                break;
            bands.remove_prefix(comma + 1);
        }
        if (!ok) {
            problem(error);
            continue;
        }
        // Only accepted lines are recorded, so a caption whose earlier line was refused is parsed
        // again rather than called a repeat.
        defined_on[caption] = number;
        file.by_caption[caption] = std::move(limits);
    }
    return file;
}

std::vector<std::string> limits_file_candidates(const std::string& program_dir)
{
    std::vector<std::string> paths;
    // The program directory comes first. XDG_CONFIG_HOME is used only when it is an absolute path,
    // otherwise $HOME/.config; with neither set and no directory given, the list is empty.
    if (!program_dir.empty())
        paths.push_back(program_dir + "/limits.ini");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/')
        paths.push_back(std::string(xdg) + "/tavik/limits.ini");
    else if (home && *home)
        paths.push_back(std::string(home) + "/.config/tavik/limits.ini");
    return paths;
}

std::string LimitsProblem::text() const
{
    // A line of 0 marks a problem that belongs to no line.
    if (line > 0)
        return "limits.ini line " + std::to_string(line) + ": " + message;
    return "limits.ini: " + message;
}

} // namespace tavik::history
