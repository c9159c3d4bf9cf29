#pragma once
// limits.ini: per parameter caption, the values that are red or yellow.
//
//   # comment
//   Battery Volt = red <6000, yellow 6000..6800, red >8400
//   BRK Temp     = yellow >=40, red >=60
//
// A band is `red` or `yellow` followed by `<N`, `<=N`, `>N`, `>=N` or `A..B` (both ends
// included; no "nan" or "inf"). Red wins where bands overlap. A line that cannot be read
// is reported with its number and left out; every other line applies.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::history {

enum class Level { None, Yellow, Red };

struct Band {
    Level level = Level::Red;
    std::optional<double> low;  // none: unbounded below
    std::optional<double> high; // none: unbounded above
    bool low_included = true;
    bool high_included = true;

    bool contains(double value) const;
};

struct Limits {
    std::vector<Band> bands;
    Level classify(double value) const;
};

struct LimitsProblem {
    int line = 0; // 1-based; 0 for the file as a whole
    std::string message;

    // As the windows tell it: "limits.ini line 3: ..." or "limits.ini: ..." for the file.
    std::string text() const;
};

struct LimitsFile {
    std::map<std::string, Limits> by_caption; // the caption as Parameter_Table spells it
    std::vector<LimitsProblem> problems;

    const Limits* find(std::string_view caption) const;
    Level classify(std::string_view caption, double value) const;
};

// Captions are matched to Parameter_Table case-insensitively; an unknown one is a problem,
// and so is one whose raw bytes stand for no number (Ang Velocity Vect and the like).
LimitsFile parse_limits(std::string_view text);

// Where limits.ini is looked for, in order: beside the program, then the user's
// configuration folder ($XDG_CONFIG_HOME or ~/.config, then tavik/). The first that
// exists is read.
std::vector<std::string> limits_file_candidates(const std::string& program_dir);

} // namespace tavik::history
