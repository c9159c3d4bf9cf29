/*
 * Tests ViewRange, which keeps a chosen range and a visible range. Zoom, pan and drag-zoom change
 * only the visible range, always within kMinSpan and kMaxSpan, and reset copies the chosen range
 * back. Also tested: last_pass_start, which finds the newest run of receptions with no gap over
 * twenty minutes; preset_range, which builds preset ranges padded by a 1% margin; and follow,
 * which moves a range that showed the newest frames along as the data grows. Times are
 * milliseconds.
 */
#include "view_range.h"

#include <gtest/gtest.h>

using namespace tavik::history;

namespace {
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMin;
} // namespace

TEST(ViewRange, ZoomKeepsTheAnchorAndResetReturnsToTheChosenRange)
{
    ViewRange view;
    view.choose({0, 1'000'000});
    // Halving 1'000'000 keeps the time 250'000, at a quarter, in place: t0 = 250'000 − 0.25 ×
    // 500'000 = 125'000. Doubling around the same quarter restores [0, 1'000'000].
    view.zoom(0.5, 0.25); // the time at a quarter stays there
    EXPECT_EQ(view.visible(), (TimeRange{125'000, 625'000}));
    view.zoom(2.0, 0.25);
    EXPECT_EQ(view.visible(), (TimeRange{0, 1'000'000}));
    // Pan moves by a fraction of the visible span: 0.1 × 1'000'000 = 100'000.
    view.pan(0.1);
    EXPECT_EQ(view.visible(), (TimeRange{100'000, 1'100'000}));
    view.pan(-0.2);
    EXPECT_EQ(view.visible(), (TimeRange{-100'000, 900'000}));
    view.zoom_to(700'000, 300'000); // dragged right to left
    EXPECT_EQ(view.visible(), (TimeRange{300'000, 700'000}));
    // Zooming and panning never touched the chosen range, so reset returns exactly to it.
    view.reset();
    EXPECT_EQ(view.visible(), (TimeRange{0, 1'000'000}));
    EXPECT_EQ(view.chosen(), (TimeRange{0, 1'000'000}));
}

TEST(ViewRange, ZoomStopsAtASecondAndAtTwoCenturies)
{
    ViewRange view;
    view.choose({0, 10'000});
    // Fifty halvings would shrink 10 s below any useful span, and 200 doublings would exceed any
    // bound; the span stops at the limits instead.
    for (int i = 0; i < 50; ++i)
        view.zoom(0.5);
    EXPECT_EQ(view.visible().span(), ViewRange::kMinSpan);
    for (int i = 0; i < 200; ++i)
        view.zoom(2.0);
    EXPECT_EQ(view.visible().span(), ViewRange::kMaxSpan);
    // Choosing an empty range widens it to kMinSpan, with the point 5000 still inside.
    view.choose({5000, 5000}); // an empty range still shows a second around it
    EXPECT_EQ(view.visible().span(), ViewRange::kMinSpan);
    EXPECT_LE(view.visible().t0, 5000);
    EXPECT_GE(view.visible().t1, 5000);
    const TimeRange before = view.visible();
    // Zero and negative factors are ignored, so the view stays unchanged.
    view.zoom(0);
    view.zoom(-1);
    EXPECT_EQ(view.visible(), before);
}

TEST(ViewRange, LastPassIsTheLastRunWithoutATwentyMinuteGap)
{
    struct Case {
        std::vector<std::int64_t> newest_first;
        std::optional<std::int64_t> start;
    };
    // Times are newest first. In the third case the gaps 5, 15 and 19 min stay within the pass,
    // and 61 → 40 min is 21 min, so the pass starts at 61 min. An empty list has no pass, and a
    // single reception is its own start.
    const Case cases[] = {
        {{}, std::nullopt},
        {{1000}, 1000},
        {{100 * kMin, 95 * kMin, 80 * kMin, 61 * kMin, 40 * kMin, 39 * kMin}, 61 * kMin},
        {{100 * kMin, 80 * kMin, 60 * kMin}, 60 * kMin},           // exactly 20 minutes apart: one pass
        {{100 * kMin, 80 * kMin - 1, 79 * kMin}, 100 * kMin},      // a gap just over
    };
    for (const Case& c : cases)
        EXPECT_EQ(last_pass_start(c.newest_first), c.start);
}

TEST(ViewRange, PresetsEndAtTheNewestReception)
{
    const TimeRange data{0, 365 * kDay};
    struct Case {
        Preset preset;
        std::int64_t first;
    };
    const Case cases[] = {
        {Preset::Day, 364 * kDay}, {Preset::Week, 358 * kDay}, {Preset::Month, 335 * kDay},
        {Preset::All, 0}, {Preset::LastPass, 365 * kDay - 10 * kMin},
    };
    for (const Case& c : cases) {
        // The third argument is the start used by LastPass; the other presets count back from the
        // end of the data.
        const auto range = preset_range(c.preset, data, 365 * kDay - 10 * kMin);
        ASSERT_TRUE(range);
        // The margin is 1% of the preset's span, using integer division. For Day this is
        // 86'400'000 / 100 = 864'000 ms on each side.
        const std::int64_t margin = (365 * kDay - c.first) / 100;
        EXPECT_EQ(range->t0, c.first - margin);
        EXPECT_EQ(range->t1, 365 * kDay + margin);
    }
    // No data gives no range. LastPass with no start gives no range even when data exists.
    EXPECT_FALSE(preset_range(Preset::All, std::nullopt));
    EXPECT_FALSE(preset_range(Preset::LastPass, data, std::nullopt));
}

TEST(ViewRange, ARangeShowingTheNewestFramesFollowsNewOnes)
{
    // The frames spanned [0, 100 min] and now reach 130 min.
    const TimeRange earlier{0, 100 * kMin};
    const TimeRange data{0, 130 * kMin};
    struct Case {
        const char* what;
        TimeRange shown;
        std::optional<TimeRange> before;
        TimeRange expected;
    };
    // The first case showed all earlier data: t0 is kept and t1 becomes 130 min plus 1% of the old
    // 102 min span. The second case ended at the old end: it keeps its 60 min span and moves so
    // that it ends 36'000 ms (1%) past 130 min. Ranges ending before the old end, or already past
    // the new one, stay as they are. With no earlier data, a range ending at 0 reaches the new end
    // plus 1% of a day.
    const Case cases[] = {
        {"all there was grows", {-kMin, 101 * kMin}, earlier, {-kMin, 130 * kMin + 102 * kMin / 100}},
        {"the newest hour moves on", {40 * kMin, 100 * kMin}, earlier, {70 * kMin + 36'000, 130 * kMin + 36'000}},
        {"a range further back stays", {20 * kMin, 80 * kMin}, earlier, {20 * kMin, 80 * kMin}},
        {"a range that shows the new frames already stays", {40 * kMin, 200 * kMin}, earlier, {40 * kMin, 200 * kMin}},
        {"an empty archive's day takes in its first frames", {-kDay, 0}, std::nullopt, {-kDay, 130 * kMin + kDay / 100}},
    };
    for (const Case& c : cases) {
        ViewRange view;
        view.choose(c.shown);
        // follow returns true exactly when it moved the range.
        EXPECT_EQ(view.follow(c.before, data), !(c.expected == c.shown)) << c.what;
        EXPECT_EQ(view.visible(), c.expected) << c.what;
        EXPECT_EQ(view.chosen(), c.expected) << c.what << ": Reset comes back to where it went";
    }

    // Zoomed back into the past: the zoom stays, while the chosen range goes on.
    ViewRange view;
    view.choose({-kMin, 101 * kMin});
    view.zoom_to(10 * kMin, 20 * kMin);
    // The chosen range still followed the data, but the visible zoom into the past was kept, so
    // follow reports no change to what is shown.
    EXPECT_FALSE(view.follow(earlier, data));
    EXPECT_EQ(view.visible(), (TimeRange{10 * kMin, 20 * kMin}));
    EXPECT_EQ(view.chosen().t1, 130 * kMin + 102 * kMin / 100);

    // Frames stored before all there was (an old log): a range that showed all takes them in.
    view.choose({-kMin, 101 * kMin});
    // Only the start of the data moved, to −30 min. The range that covered all of it gets a new t0
    // one margin (1% of 102 min) earlier, and t1 stays.
    EXPECT_TRUE(view.follow(earlier, {-30 * kMin, 100 * kMin}));
    EXPECT_EQ(view.visible(), (TimeRange{-30 * kMin - 102 * kMin / 100, 101 * kMin}));
}
