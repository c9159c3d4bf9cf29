#pragma once
// The visible time range of the plot and what the user does to it: choose a range,
// zoom, pan, reset. Pure state on [t0, t1] in UTC milliseconds.

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::history {

struct TimeRange {
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    std::int64_t span() const { return t1 - t0; }
    bool operator==(const TimeRange& o) const { return t0 == o.t0 && t1 == o.t1; }
};

class ViewRange {
public:
    static constexpr std::int64_t kMinSpan = 1000;                              // a second
    static constexpr std::int64_t kMaxSpan = 200LL * 366 * 24 * 3600 * 1000;    // two centuries

    // The range chosen by a button or the date fields; Reset comes back to it.
    void choose(TimeRange range);
    const TimeRange& chosen() const { return chosen_; }
    const TimeRange& visible() const { return visible_; }

    // factor < 1 zooms in, > 1 out, keeping the time at anchor (0 = left edge, 1 = right) in place.
    void zoom(double factor, double anchor = 0.5);
    // A dragged rectangle: its two edges become the range, however they were dragged.
    void zoom_to(std::int64_t a, std::int64_t b);
    // Moves by a fraction of the visible span; positive moves later in time.
    void pan(double fraction);
    void pan_by(std::int64_t dt_ms);
    void reset() { visible_ = chosen_; }
    // The archive's frames now span data, and spanned before (nothing when none were
    // known). A range that showed all of before goes on showing all; one that showed its
    // newest frames takes in newer ones (growing when it shows the first frame too, else
    // moving on with its span kept); a range further back stays. True when the visible
    // range moved.
    bool follow(std::optional<TimeRange> before, TimeRange data);

private:
    static TimeRange clamped(std::int64_t t0, std::int64_t t1);
    TimeRange chosen_;
    TimeRange visible_;
};

enum class Preset { LastPass, Day, Week, Month, All };

constexpr std::int64_t kPassGap = 20LL * 60 * 1000; // receptions further apart start a new pass

// The first reception of the last pass: walks reception times from the newest back until
// two lie more than gap apart. newest_first must be sorted newest first.
std::optional<std::int64_t> last_pass_start(const std::vector<std::int64_t>& newest_first, std::int64_t gap = kPassGap);

// The range of a preset over an archive whose receptions span [first, last]. Day, Week and
// Month end at the newest reception (24 h, 7 days, 30 days back); All is the whole span;
// Last pass needs the pass's first reception. A margin of 1 % each side keeps edge points
// visible. Nothing when there is no data.
std::optional<TimeRange> preset_range(Preset preset, std::optional<TimeRange> data_span,
    std::optional<std::int64_t> pass_start = std::nullopt);

} // namespace tavik::history
