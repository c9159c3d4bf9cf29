/*
 * Holds two ranges in UTC milliseconds: chosen_, set by choose and restored by reset, and
 * visible_, moved by zoom, zoom_to, pan and follow. These pass their result through clamped, which
 * orders the ends and keeps the span between kMinSpan and kMaxSpan; pan_by shifts both ends alike
 * without it. last_pass_start and preset_range compute ranges from reception times.
 */
#include "view_range.h"

#include <algorithm>
#include <cmath>

namespace tavik::history {

// An out-of-bounds span is resized about its middle: [0, 400] has middle 200 and becomes [-300,
// 700].
TimeRange ViewRange::clamped(std::int64_t t0, std::int64_t t1)
{
    if (t1 < t0)
        std::swap(t0, t1);
    std::int64_t span = t1 - t0;
    if (span < kMinSpan || span > kMaxSpan) {
        const std::int64_t middle = t0 + span / 2;
        span = std::clamp(span, kMinSpan, kMaxSpan);
        t0 = middle - span / 2;
        t1 = t0 + span;
    }
    return {t0, t1};
}

void ViewRange::choose(TimeRange range)
{
    chosen_ = clamped(range.t0, range.t1);
    visible_ = chosen_;
}

void ViewRange::zoom(double factor, double anchor)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    anchor = std::clamp(anchor, 0.0, 1.0);
    const double span = static_cast<double>(visible_.span());
    // The time under the anchor stays put: [0, 10000] zoomed by 0.5 at anchor 0.25 keeps 2500 a
    // quarter in and becomes [1250, 6250].
    const double pivot = static_cast<double>(visible_.t0) + anchor * span;
    const double new_span = std::clamp(span * factor, double(kMinSpan), double(kMaxSpan));
    const auto t0 = static_cast<std::int64_t>(std::llround(pivot - anchor * new_span));
    visible_ = clamped(t0, t0 + static_cast<std::int64_t>(std::llround(new_span)));
}

void ViewRange::zoom_to(std::int64_t a, std::int64_t b)
{
    visible_ = clamped(a, b);
}

bool ViewRange::follow(std::optional<TimeRange> before, TimeRange data)
{
    // Applied to both ranges, so a reset after growth returns to a range that followed too; the
    // margin is 1 % of the range's own span.
    const auto followed = [&](TimeRange r) {
        const std::int64_t margin = r.span() / 100;
        if (before && r.t0 <= before->t0 && r.t1 >= before->t1) {
            // It showed all there was: it goes on showing all.
            return clamped(data.t0 < before->t0 ? std::min(r.t0, data.t0 - margin) : r.t0,
                data.t1 > before->t1 ? std::max(r.t1, data.t1 + margin) : r.t1);
        }
        // The range ended before the old data did, or the new end already lies inside it by the
        // margin, so it stays.
        if ((before && r.t1 < before->t1) || data.t1 <= r.t1 - margin)
            return r;
        const std::int64_t end = data.t1 + margin;
        if (r.t0 <= data.t0)
            return clamped(r.t0, end);
        return clamped(end - r.span(), end);
    };
    const TimeRange chosen = followed(chosen_);
    const TimeRange visible = followed(visible_);
    // Only the visible range counts as moved; a change to the chosen range alone returns false.
    const bool moved = !(visible == visible_);
    chosen_ = chosen;
    visible_ = visible;
    return moved;
}

void ViewRange::pan(double fraction)
{
    if (!std::isfinite(fraction))
        return;
    pan_by(static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(visible_.span()))));
}

void ViewRange::pan_by(std::int64_t dt_ms)
{
    visible_.t0 += dt_ms;
    visible_.t1 += dt_ms;
}

std::optional<std::int64_t> last_pass_start(const std::vector<std::int64_t>& newest_first, std::int64_t gap)
{
    if (newest_first.empty())
        return std::nullopt;
    std::int64_t start = newest_first.front();
    // With gap 20, the times 100, 90, 50 stop at 50, which is 40 from 90, and 90 is returned; a
    // single time returns itself.
    for (std::int64_t t : newest_first) {
        if (start - t > gap)
            break;
        start = t;
    }
    return start;
}

std::optional<TimeRange> preset_range(Preset preset, std::optional<TimeRange> data_span,
    std::optional<std::int64_t> pass_start)
{
    if (!data_span)
        return std::nullopt;
    constexpr std::int64_t day = 24LL * 3600 * 1000;
    const std::int64_t last = data_span->t1;
    std::int64_t first = data_span->t0;
    switch (preset) {
    case Preset::LastPass:
        if (!pass_start)
            return std::nullopt;
        first = *pass_start;
        break;
    case Preset::Day: first = last - day; break;
    case Preset::Week: first = last - 7 * day; break;
    case Preset::Month: first = last - 30 * day; break;
    case Preset::All: break;
    }
    // At least half kMinSpan each side, so one reception, first equal to last, still gives a
    // kMinSpan range; All over 10 days gets 2.4 h each side.
    const std::int64_t margin = std::max<std::int64_t>((last - first) / 100, ViewRange::kMinSpan / 2);
    return TimeRange{first - margin, last + margin};
}

} // namespace tavik::history
