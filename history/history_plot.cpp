/*
 * Draws up to kMaxSeries archived parameters over time in one QWidget, loading each from an
 * ArchiveReader and reducing its samples to one Column per pixel. add_series starts a load of
 * kSlices slices: ask_slice reads a slice in the reader's work closure, and the closure it returns
 * hands the samples to take_slice, which asks for the next one. recompute assigns the value axes,
 * then builds each series' columns from memory or asks the archive for them with ask_columns.
 * rescale fits the axes and paintEvent draws the result. refresh_newer polls for newly stored
 * frames through reception marks, and take_refresh merges them. Mouse and key input change view_
 * and then go through view_changed, while requests are keyed per series ("load N", "columns N") or
 * by purpose ("refresh", "hover", "activate").
 */
#include "history_plot.h"

#include "telemetry.h"
#include "time_axis.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace tavik::history {

namespace {

// Pixels reserved for each value axis; plot_rect sets aside one width per axis on a side, with at
// least one on the left.
constexpr int kAxisWidth = 62;
// Margins above and below the plot; the bottom one holds the tick labels and the caption that
// paint_axes draws under the time axis.
constexpr int kTop = 12;
constexpr int kBottom = 44;
// Largest pointer distance, in pixels, at which hit picks a sample; it also bounds the columns
// searched on either side of the pointer.
constexpr double kHitPixels = 8;
// Colours of the dots that paint_series draws on samples outside their limits; the limit bands use
// lighter, translucent shades.
const QColor kRed(220, 30, 30);
const QColor kYellow(230, 180, 0);

// Units are grouped by this text in assign_axes, so all unitless series share one axis labelled
// with the placeholder.
QString unit_text(const std::string& unit)
{
    return unit.empty() ? QStringLiteral("(no unit)") : QString::fromStdString(unit);
}

QString number_text(double v)
{
    return QString::fromStdString(value_text(v));
}

// Frames further apart than a pass gap are not joined by a line, which would draw values
// nobody received, unless their columns touch: where a column spans more than a gap, a
// line between neighbours shows the trend, and a break would leave strokes.
bool joins(const Column& before, const Column& after)
{
    // Example: columns at x 10 and 11 always join. Columns at x 10 and 40 join only if the first
    // frame of the later column is at most kPassGap after the last frame of the earlier one.
    return after.x - before.x <= 1 || after.first.t_ms - before.last.t_ms <= kPassGap;
}

} // namespace

// Mouse tracking lets the hover tooltip follow the pointer with no button held, and StrongFocus
// lets keyPressEvent receive the zoom and pan keys.
HistoryPlot::HistoryPlot(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(400, 250);
    // paintEvent fills the whole widget first, so Qt need not clear it beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

HistoryPlot::~HistoryPlot()
{
    // Never waits for a read under way: the reader's thread ends on its own.
    delete reader_;
}

namespace {

// A slice is a few tens of thousands of frames of a long history: the first is on screen
// almost at once, and a removed series stops the load between two.
constexpr int kSlices = 24;

// Request keys are per series id, so remove_series and clear_series can drop exactly that series'
// load and column reads.
QString load_key(int id)
{
    return QStringLiteral("load %1").arg(id);
}

QString columns_key(int id)
{
    return QStringLiteral("columns %1").arg(id);
}

} // namespace

bool HistoryPlot::loading() const
{
    // True while the reader reports itself busy or any series still has slices to load.
    return (reader_ && reader_->busy())
        || std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.loading; });
}

void HistoryPlot::set_source(SeriesSource* source)
{
    // The old reader goes first, and with it the series, cached frames and span, since all of them
    // came from the previous source.
    delete reader_;
    reader_ = nullptr;
    source_ = source;
    series_.clear();
    frame_cache_.clear();
    loaded_span_.reset();
    if (source_) {
        // The reader gets the source's copier only when background_ is set.
        reader_ = new ArchiveReader(background_ ? source_->copier() : nullptr, source_, this);
        connect(reader_, &ArchiveReader::slow, this, &HistoryPlot::slow_read);
    }
    // Even with no series, this rescales the axes and repaints.
    recompute();
}

void HistoryPlot::set_limits(const LimitsFile* limits)
{
    limits_ = limits;
    update();
}

void HistoryPlot::report(const QString& message, bool connection_lost)
{
    // lost_ stays set until take_refresh next hears from the archive and emits connection_back.
    if (connection_lost)
        lost_ = true;
    emit problem(message);
}

// Returns null for an id that is no longer shown, which is how late answers for removed series are
// ignored.
HistoryPlot::Series* HistoryPlot::find(int id)
{
    for (Series& s : series_)
        if (s.id == id)
            return &s;
    return nullptr;
}

bool HistoryPlot::add_series(const PlotParameter& parameter, const QColor& color)
{
    // Returns false only when the plot is full; a parameter already shown returns true without a
    // second series.
    if (static_cast<int>(series_.size()) >= kMaxSeries)
        return false;
    for (const Series& s : series_)
        if (s.parameter->index == parameter.index)
            return true;
    Series s;
    s.parameter = &parameter;
    s.color = color;
    // Ids grow and are never reused, so an answer keyed to a removed series cannot reach a newer
    // one.
    s.id = ++series_made_;
    // Without a reader nothing loads, and recompute reduces only the series' own samples.
    s.loading = reader_ != nullptr;
    series_.push_back(std::move(s));
    // The visible range first: from the archive's hourly summary it is on screen long
    // before the samples of a year are in. The load begins once it is, so as not to take
    // the machine from that read and its drawing.
    recompute();
    // If recompute has just asked for this series' columns, the load waits for that answer
    // (begin_waiting_load); otherwise it starts now.
    if (Series* added = find(series_made_); added && added->loading) {
        if (reader_->waiting_for(columns_key(added->id)))
            added->load_waits = true;
        else
            ask_slice(*added);
    }
    return true;
}

// The work closure runs apart from the series, so every value it needs is copied here, and the
// answer finds the series again by id.
void HistoryPlot::ask_slice(Series& s)
{
    const int id = s.id;
    const PlotParameter* p = s.parameter;
    const std::optional<TimeRange> target = s.load_range;
    const int slice = s.slice;
    const std::int64_t after = s.loaded_until;
    // How many more samples the cache may take; min keeps the subtraction from wrapping when
    // samples already exceed kMaxCached.
    const std::size_t room = kMaxCached - std::min(s.samples.size(), kMaxCached);
    // Only the first slice of a series without a mark reads one; take_slice keeps only the first
    // mark it receives.
    const bool mark_wanted = !s.mark;
    reader_->ask(
        load_key(id),
        [this, id, p, target, slice, after, room, mark_wanted](SeriesSource& source) -> ArchiveReader::Answer {
            // Before any sample is read: what is stored meanwhile lies beyond it.
            std::optional<std::int64_t> mark;
            if (mark_wanted)
                mark = source.reception_mark();
            TimeRange range;
            if (target) {
                range = *target;
            } else {
                const auto span = source.span();
                // An empty archive finishes the load at once; until 0 tells take_slice there was
                // nothing to read.
                if (!span)
                    return [this, id, mark] { take_slice(id, {}, std::vector<Sample>{}, 0, true, mark); };
                // The range begins where earlier loads ended, or at the archive's start. Once
                // take_slice stores it as load_range, every later slice divides that same range.
                range = {std::max(after, span->t0), span->t1};
            }
            // Example: with t0 = 0 and span() = 2400, slice 3 reads from 300 up to 399, and the
            // next slice begins at 400.
            const std::int64_t from = range.t0 + range.span() * slice / kSlices;
            const bool last = slice + 1 == kSlices;
            // The last slice ends at t1 + 1, so t1 itself is read whatever the rounding of the
            // earlier bounds.
            const std::int64_t until = last ? range.t1 + 1 : range.t0 + range.span() * (slice + 1) / kSlices;
            auto samples = source.samples(*p, {from, until - 1}, room);
            // No samples means more than room; the load ends here, and take_slice drops the cache.
            const bool done = last || !samples;
            return [this, id, range, until, done, mark, samples = std::move(samples)]() mutable {
                take_slice(id, range, std::move(samples), until, done, mark);
            };
        },
        [this, id](const QString& message, bool lost) { load_failed(id, message, lost); });
}

void HistoryPlot::take_slice(int id, TimeRange range, std::optional<std::vector<Sample>> samples, std::int64_t until,
    bool last, std::optional<std::int64_t> mark)
{
    Series* s = find(id);
    // The series was removed, or a failure already ended its load, so this answer is stale.
    if (!s || !s->loading)
        return;
    if (mark && !s->mark) {
        s->mark = mark;
        // pending_mark starts equal to the mark; take_refresh later moves each forward by one
        // refresh.
        s->pending_mark = *mark;
    }
    // Kept so that the next ask_slice divides the same range rather than the archive's span as it
    // grows.
    s->load_range = range;
    if (!samples) {
        // Too many to keep: every step asks the archive instead.
        s->cached = false;
        s->samples = {};
    } else if (until == 0) {
        // An empty archive: all there is, is in; refreshes bring the frames that come.
        s->cached = true;
    } else {
        // Room for the whole load at the rate of the slices so far: a vector of a million
        // samples grown by doubling is copied anew on the window's thread, tens of ms each time.
        const std::size_t after = s->samples.size() + samples->size();
        if (after > s->samples.capacity()) {
            const std::size_t done = static_cast<std::size_t>(s->slice) + 1;
            // Example: after slice 1 (done = 2) with 20,000 samples in, room for 20,000 × 24 / 2 ×
            // 3 / 2 = 360,000 is reserved, capped at kMaxCached.
            s->samples.reserve(std::max(after, std::min(kMaxCached, after * kSlices / done * 3 / 2)));
        }
        s->samples.insert(s->samples.end(), samples->begin(), samples->end());
        s->cached = true;
        // A load started after a failure begins from here (the after value in ask_slice).
        s->loaded_until = until;
    }
    if (last) {
        // The range and slice count are reset so that a later load slices afresh from
        // loaded_until.
        s->loading = false;
        s->load_range.reset();
        s->slice = 0;
    } else {
        ++s->slice;
        // The next slice is asked before recompute, so the archive reads while this slice is
        // reduced and drawn.
        ask_slice(*s);
    }
    const bool done = !s->loading;
    const int index = s->parameter->index;
    recompute();
    if (done)
        emit series_loaded(index);
}

// load_failed sets paused, and take_refresh resumes any paused series once the archive answers
// again.
void HistoryPlot::load_failed(int id, const QString& message, bool connection_lost)
{
    if (Series* s = find(id)) {
        // What came in stays; the next refresh that reaches the archive goes on from there.
        s->loading = false;
        // A paused series is left out of refresh_newer's snapshot until its load resumes.
        s->paused = true;
        s->load_range.reset();
        s->slice = 0;
        recompute();
    }
    report(message, connection_lost);
}

void HistoryPlot::remove_series(int parameter_index)
{
    for (const Series& s : series_) {
        // Pending load and column requests of the series are dropped by key before it goes; their
        // answers would find no series anyway.
        if (s.parameter->index == parameter_index && reader_) {
            reader_->drop(load_key(s.id));
            reader_->drop(columns_key(s.id));
        }
    }
    series_.erase(std::remove_if(series_.begin(), series_.end(),
                      [&](const Series& s) { return s.parameter->index == parameter_index; }),
        series_.end());
    // The hover point may belong to the removed series.
    hover_.reset();
    recompute();
}

void HistoryPlot::clear_series()
{
    for (const Series& s : series_) {
        if (reader_) {
            reader_->drop(load_key(s.id));
            reader_->drop(columns_key(s.id));
        }
    }
    series_.clear();
    hover_.reset();
    recompute();
}

std::vector<const PlotParameter*> HistoryPlot::series() const
{
    std::vector<const PlotParameter*> out;
    for (const Series& s : series_)
        out.push_back(s.parameter);
    return out;
}

// The pointer stays valid only until series_ next changes.
const std::vector<Column>* HistoryPlot::columns_of(int parameter_index) const
{
    for (const Series& s : series_)
        if (s.parameter->index == parameter_index)
            return &s.columns;
    return nullptr;
}

void HistoryPlot::choose_range(TimeRange range)
{
    view_.choose(range);
    view_changed();
}

void HistoryPlot::set_visible(TimeRange range)
{
    view_.zoom_to(range.t0, range.t1);
    view_changed();
}

void HistoryPlot::reset_zoom()
{
    view_.reset();
    view_changed();
}

// The hover circle's position belongs to the old view, so it is cleared before the columns are
// rebuilt.
void HistoryPlot::view_changed()
{
    hover_.reset();
    recompute();
    emit visible_range_changed(view_.visible());
}

void HistoryPlot::refresh_newer()
{
    // A load under way reads up to the newest frames itself, and a refresh under way finds
    // what this one would: asked again, it would only throw away the answer on its way.
    if (!reader_ || reader_->waiting_for(QStringLiteral("refresh"))
        || std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.loading; }))
        return;
    // A snapshot of each series that has a mark and is not paused; take_refresh compares it with
    // the series when the answer arrives.
    std::vector<Refreshed> held;
    for (const Series& s : series_)
        if (!s.paused && s.mark)
            held.push_back({s.id, s.parameter, s.cached, s.loaded_until, *s.mark});
    reader_->ask(
        QStringLiteral("refresh"),
        [this, held = std::move(held)](SeriesSource& source) mutable -> ArchiveReader::Answer {
            // Read before span and samples, as in ask_slice, so frames stored meanwhile lie beyond
            // it.
            const std::int64_t mark = source.reception_mark();
            const auto span = source.span();
            if (span) {
                std::map<std::int64_t, std::optional<std::int64_t>> changes; // by mark: series share them
                for (Refreshed& r : held) {
                    auto change = changes.find(r.mark);
                    if (change == changes.end())
                        change = changes.emplace(r.mark, source.earliest_change_since(r.mark)).first;
                    r.changed = change->second.has_value();
                    // Each series from where its own samples end (one added later read
                    // further), or from the earliest frame stored behind them since.
                    r.from = r.changed ? std::min(*change->second, r.until) : r.until;
                    // Uncached series read no samples; they only learn whether anything changed.
                    if (r.cached && span->t1 >= r.from)
                        r.samples = source.samples(*r.parameter, {r.from, span->t1}, kMaxCached);
                }
            }
            return [this, span, mark, held = std::move(held)]() mutable { take_refresh(span, mark, held); };
        },
        [this](const QString& message, bool lost) { report(message, lost); });
}

void HistoryPlot::take_refresh(std::optional<TimeRange> span, std::int64_t mark, std::vector<Refreshed>& refreshed)
{
    if (lost_) {
        lost_ = false;
        emit connection_back();
    }
    emit archive_read(span.has_value());
    if (!span)
        return;
    const std::optional<TimeRange> before = loaded_span_;
    // Newer data counts as seen on the first span or when the archive's end has moved later.
    bool newer_seen = !loaded_span_ || span->t1 > loaded_span_->t1;
    loaded_span_ = span;
    // The archive answers again: loads stopped by a failure go on where they stopped.
    for (Series& s : series_) {
        // Only paused series resume here, from loaded_until, because load_failed reset their range
        // and slice.
        if (!s.paused)
            continue;
        s.paused = false;
        s.loading = true;
        ask_slice(s);
    }
    for (Refreshed& r : refreshed) {
        Series* s = find(r.id);
        // Skips series whose load, cache, extent or mark changed since the snapshot; the samples
        // read would not fit them.
        if (!s || s->loading || s->paused || s->cached != r.cached || s->loaded_until != r.until || s->mark != r.mark)
            continue;
        // The mark trails by one refresh: the mark read last time becomes current, and this read's
        // mark waits, so each query reaches back across two refreshes.
        s->mark = s->pending_mark;
        s->pending_mark = mark;
        // Uncached series are redrawn from archive columns, and only when something changed.
        if (!s->cached) {
            newer_seen = newer_seen || r.changed;
            continue;
        }
        // Samples before from are kept; from here on the re-read samples replace them.
        const auto kept = std::lower_bound(s->samples.begin(), s->samples.end(), r.from,
            [](const Sample& a, std::int64_t t) { return a.t_ms < t; });
        // If the result would exceed kMaxCached, or samples were refused as too many, the series
        // drops its cache and reads columns from the archive instead.
        if (!r.samples || static_cast<std::size_t>(kept - s->samples.begin()) + r.samples->size() > kMaxCached) {
            s->cached = false;
            s->samples = {};
            newer_seen = true;
            continue;
        }
        // What was read again is mostly what was there: the last refresh's frames.
        const auto same = [](const Sample& a, const Sample& b) {
            return a.t_ms == b.t_ms && a.frame_id == b.frame_id && a.value == b.value;
        };
        // Unchanged tails keep the vector as it is and cause no redraw.
        if (!std::equal(kept, s->samples.end(), r.samples->begin(), r.samples->end(), same)) {
            s->samples.erase(kept, s->samples.end());
            s->samples.insert(s->samples.end(), r.samples->begin(), r.samples->end());
            newer_seen = true;
        }
        // Everything up to the archive's end is now in memory, so recompute may serve views ending
        // there.
        s->loaded_until = std::max(s->loaded_until, span->t1 + 1);
    }
    if (!newer_seen)
        return;
    // view_.follow gets the old and new spans and reports whether the visible range moved; a moved
    // view invalidates the hover point.
    const bool followed = view_.follow(before, *span);
    if (followed)
        hover_.reset();
    // reread forces archive columns to be asked again even for an unchanged view, since the
    // archive's content changed.
    recompute(true);
    if (followed)
        emit visible_range_changed(view_.visible());
}

// Example: three axes give two on the left (124 px) and one on the right (62 px); a single axis
// gives 62 px left and 32 px right. Both sizes are at least 10 px.
QRect HistoryPlot::plot_rect() const
{
    int left_axes = 0, right_axes = 0;
    for (const Axis& a : axes_)
        (a.left ? left_axes : right_axes)++;
    const int left = kAxisWidth * std::max(1, left_axes);
    const int right = std::max(32, kAxisWidth * right_axes);
    return QRect(left, kTop, std::max(10, width() - left - right), std::max(10, height() - kTop - kBottom));
}

// One axis per distinct unit text, in series order, alternating sides: the first goes left in slot
// 0, the second right in slot 0, the third left in slot 1. Each takes the colour of the first
// series with its unit.
void HistoryPlot::assign_axes()
{
    axes_.clear();
    for (Series& s : series_) {
        const QString unit = unit_text(s.parameter->unit);
        auto it = std::find_if(axes_.begin(), axes_.end(), [&](const Axis& a) { return a.unit == unit; });
        if (it == axes_.end()) {
            Axis a;
            a.unit = unit;
            const int n = static_cast<int>(axes_.size());
            a.left = n % 2 == 0;
            a.slot = n / 2;
            a.color = s.color;
            axes_.push_back(a);
            it = axes_.end() - 1;
        }
        s.axis = static_cast<int>(it - axes_.begin());
    }
}

// Axes are assigned first, because plot_rect's width depends on how many axes there are.
void HistoryPlot::recompute(bool reread)
{
    assign_axes();
    const QRect r = plot_rect();
    const TimeRange v = view_.visible();
    for (Series& s : series_) {
        // Memory serves when samples are cached and either the load has finished or the view ends
        // before loaded_until.
        const bool in_memory = s.cached && (!(s.loading || s.paused) || v.t1 < s.loaded_until);
        if (in_memory || !reader_) {
            s.columns = reduce(s.samples, v.t0, v.t1, r.width());
            // read_width 0 makes sure a later switch to archive columns asks again.
            s.read_width = 0;
        } else if (reread || s.read_width != r.width() || !(s.read_view == v)) {
            // Until the whole history is in, a range beyond what is in is read on its own:
            // a year from the archive's hourly summary, a pass or a day from its frames.
            // Once per view, not again with every slice.
            ask_columns(s, v, r.width());
        }
    }
    rescale();
}

void HistoryPlot::ask_columns(Series& s, TimeRange view, int width)
{
    // Stored before asking, so the answer can tell whether the plot still shows this view at this
    // width.
    s.read_view = view;
    s.read_width = width;
    const int id = s.id;
    const PlotParameter* p = s.parameter;
    reader_->ask(
        columns_key(id),
        [this, id, p, view, width](SeriesSource& source) -> ArchiveReader::Answer {
            auto columns = source.reduced(*p, view, width);
            return [this, id, view, width, columns = std::move(columns)]() mutable {
                Series* s = find(id);
                if (s)
                    begin_waiting_load(*s);
                // The plot went on to another view meanwhile, or memory serves it now.
                if (!s || s->read_width != width || !(s->read_view == view))
                    return;
                s->columns = std::move(columns);
                rescale();
            };
        },
        [this, id](const QString& message, bool lost) {
            if (Series* s = find(id)) {
                s->read_width = 0; // asked again with the next step
                begin_waiting_load(*s);
            }
            report(message, lost);
        });
}

// Starts the slice load that add_series deferred until the first column read finished; does
// nothing otherwise.
void HistoryPlot::begin_waiting_load(Series& s)
{
    if (!s.load_waits)
        return;
    s.load_waits = false;
    ask_slice(s);
}

// Each axis spans the columns of every series on it. Example: values 10 to 30 pad by 1 to give
// 9..31, a flat 5 pads by the 0.5 floor to give 4.5..5.5, and no columns give -0.5..1.5.
void HistoryPlot::rescale()
{
    for (Axis& a : axes_) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (const Series& s : series_) {
            if (&axes_[static_cast<std::size_t>(s.axis)] != &a)
                continue;
            for (const Column& c : s.columns) {
                lo = std::min(lo, c.min.value);
                hi = std::max(hi, c.max.value);
            }
        }
        if (!std::isfinite(lo)) {
            lo = 0;
            hi = 1;
        }
        // The 0.5 floor keeps high above low, so y_of never divides by zero.
        const double pad = std::max((hi - lo) * 0.05, 0.5);
        a.low = lo - pad;
        a.high = hi + pad;
    }
    update();
}

double HistoryPlot::x_of(std::int64_t t) const
{
    const QRect r = plot_rect();
    const TimeRange v = view_.visible();
    // Linear map of the visible range onto the plot's width; the span is clamped to 1 so an empty
    // range cannot divide by zero.
    return r.left() + static_cast<double>(t - v.t0) * r.width() / static_cast<double>(std::max<std::int64_t>(1, v.span()));
}

std::int64_t HistoryPlot::t_of(double x) const
{
    const QRect r = plot_rect();
    const TimeRange v = view_.visible();
    // Inverse of x_of, rounded to the nearest millisecond.
    return v.t0 + static_cast<std::int64_t>(std::llround((x - r.left()) * static_cast<double>(v.span()) / r.width()));
}

double HistoryPlot::y_of(const Axis& a, double value) const
{
    const QRect r = plot_rect();
    // Low maps to the bottom edge and high to the top.
    return r.bottom() - (value - a.low) * r.height() / (a.high - a.low);
}

// Layers go bottom to top: background, limit bands, grid and axes, series, hover circle, selection
// band, frame, then any message.
void HistoryPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect r = plot_rect();
    p.fillRect(r, Qt::white);
    paint_bands(p, r);
    paint_axes(p, r);
    // The extra pixel keeps strokes on the right and bottom edges visible.
    p.setClipRect(r.adjusted(0, 0, 1, 1));
    for (const Series& s : series_)
        paint_series(p, r, s);
    if (hover_) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(hover_->at, 5, 5);
    }
    if (drag_ == Drag::Rectangle) {
        const QRect band = QRect(drag_start_, drag_now_).normalized();
        p.setPen(QPen(QColor(40, 40, 160), 1, Qt::DashLine));
        p.setBrush(QColor(40, 40, 160, 30));
        p.drawRect(QRect(band.left(), r.top(), band.width(), r.height()));
    }
    p.setClipping(false);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    // One message at most: no series chosen, loads under way (naming them, in the upper half), or
    // no columns at all.
    if (series_.empty()) {
        p.setPen(Qt::darkGray);
        p.drawText(r, Qt::AlignCenter, tr("Choose up to four parameters on the left."));
    } else if (std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.loading; })) {
        p.setPen(Qt::darkGray);
        QStringList names;
        for (const Series& s : series_)
            if (s.loading)
                names << QString::fromStdString(s.parameter->caption);
        p.drawText(r.adjusted(0, 0, 0, -r.height() / 2), Qt::AlignCenter,
            tr("Reading %1 from the archive…").arg(names.join(QStringLiteral(", "))));
    } else if (std::all_of(series_.begin(), series_.end(), [](const Series& s) { return s.columns.empty(); })) {
        p.setPen(Qt::darkGray);
        p.drawText(r, Qt::AlignCenter, tr("No frames in this range."));
    }
}

// For each series with limits found by caption, bands are filled in its axis's scale, clipped to
// the plot.
void HistoryPlot::paint_bands(QPainter& p, const QRect& r)
{
    if (!limits_)
        return;
    p.save();
    p.setClipRect(r);
    for (const Series& s : series_) {
        const Limits* limits = limits_->find(s.parameter->caption);
        if (!limits)
            continue;
        const Axis& a = axes_[static_cast<std::size_t>(s.axis)];
        // Yellow first, so red stays red where both lie.
        for (Level level : {Level::Yellow, Level::Red}) {
            for (const Band& b : limits->bands) {
                if (b.level != level)
                    continue;
                // A band without an upper bound reaches the top, and one without a lower bound
                // reaches the bottom.
                const double top = b.high ? y_of(a, *b.high) : r.top();
                const double bottom = b.low ? y_of(a, *b.low) : r.bottom();
                QColor c = level == Level::Red ? QColor(255, 90, 90, 45) : QColor(255, 215, 0, 55);
                p.fillRect(QRectF(r.left(), std::max<double>(top, r.top()), r.width(),
                               std::min<double>(bottom, r.bottom()) - std::max<double>(top, r.top())),
                    c);
            }
        }
    }
    p.restore();
}

void HistoryPlot::paint_axes(QPainter& p, const QRect& r)
{
    const QFontMetrics fm(font());
    const TimeRange v = view_.visible();
    // time axis
    const TimeStep step = choose_time_step(v.t0, v.t1, r.width(), 90);
    p.setPen(QPen(QColor(225, 225, 225), 1));
    const auto ticks = time_ticks(v.t0, v.t1, r.width(), 90);
    for (const TimeTick& tick : ticks) {
        const double x = x_of(tick.t_ms);
        p.setPen(QPen(QColor(228, 228, 228), 1));
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        p.setPen(Qt::black);
        p.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 4));
        const QString label = QString::fromStdString(tick.label);
        const double w = fm.horizontalAdvance(label);
        // Kept inside the widget: the last label of a range must not lose its end.
        const double left = std::clamp(x - w / 2, 0.0, std::max(0.0, width() - w - 2));
        p.drawText(QPointF(left, r.bottom() + 6 + fm.ascent()), label);
    }
    p.setPen(Qt::darkGray);
    const QString caption = QString::fromStdString(axis_caption(v.t0, v.t1, step));
    p.drawText(QRect(r.left(), r.bottom() + 6 + fm.height(), r.width(), fm.height() + 2), Qt::AlignHCenter, caption);

    // value axes
    for (const Axis& a : axes_) {
        // Each further slot moves an axis one kAxisWidth outward from the plot's edge.
        const int x = a.left ? r.left() - a.slot * kAxisWidth : r.right() + a.slot * kAxisWidth;
        p.setPen(QPen(a.color, 1));
        p.drawLine(x, r.top(), x, r.bottom());
        const auto values = value_ticks(a.low, a.high, r.height(), 28);
        for (double value : values) {
            const double y = y_of(a, value);
            // Only the first axis draws horizontal grid lines, so several axes don't overlay
            // differing grids.
            if (a.slot == 0 && &a == &axes_.front()) {
                p.setPen(QPen(QColor(236, 236, 236), 1));
                p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
            }
            p.setPen(a.color.darker(130));
            p.drawLine(QPointF(x, y), QPointF(a.left ? x - 4 : x + 4, y));
            const QString label = number_text(value);
            const double w = fm.horizontalAdvance(label);
            p.drawText(QPointF(a.left ? x - 6 - w : x + 6, y + fm.ascent() / 2.0 - 1), label);
        }
        // the unit, turned along the axis
        p.save();
        // The unit sits near the outer edge of the axis's slot, centred vertically and rotated to
        // read upwards.
        p.translate(a.left ? x - kAxisWidth + fm.height() - 2 : x + kAxisWidth - 4, r.center().y());
        p.rotate(-90);
        p.setPen(a.color.darker(130));
        const double w = fm.horizontalAdvance(a.unit);
        p.drawText(QPointF(-w / 2, 0), a.unit);
        p.restore();
    }
}

void HistoryPlot::paint_series(QPainter& p, const QRect& r, const Series& s)
{
    if (s.columns.empty())
        return;
    const Axis& a = axes_[static_cast<std::size_t>(s.axis)];
    const Limits* limits = limits_ ? limits_->find(s.parameter->caption) : nullptr;
    p.setRenderHint(QPainter::Antialiasing, false);
    // A column is a vertical stroke from its minimum to its maximum, and the last value of
    // a column joins the first of the next. Plain lines with a cosmetic pen: a path of
    // thousands of pieces with a wide pen costs tens of milliseconds to stroke.
    QVector<QLineF> lines;
    lines.reserve(static_cast<qsizetype>(2 * s.columns.size()));
    // A column that no line reaches, a lone frame or a whole pass within one pixel column,
    // is drawn larger so that it shows: its stroke has no length where the values are equal.
    QVector<QLineF> alone;
    const double x0 = r.left() + 0.5;
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
        const Column& c = s.columns[i];
        const double x = x0 + c.x;
        // Consecutive columns are joined from the last value of one to the first value of the next
        // when joins allows it.
        const bool joined = i > 0 && joins(s.columns[i - 1], c);
        if (joined)
            lines.append(QLineF(x0 + s.columns[i - 1].x, y_of(a, s.columns[i - 1].last.value), x, y_of(a, c.first.value)));
        const QLineF stroke(x, y_of(a, c.min.value), x, y_of(a, c.max.value));
        // A column joined to neither neighbour is drawn thick; a one-sample column that is joined
        // needs no stroke, since the joining lines reach it.
        if (!joined && (i + 1 == s.columns.size() || !joins(c, s.columns[i + 1])))
            alone.append(stroke);
        else if (c.count > 1)
            lines.append(stroke);
    }
    QPen pen(s.color, 0);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLines(lines);
    if (!alone.isEmpty()) {
        QPen dot(s.color, 3);
        dot.setCosmetic(true);
        p.setPen(dot);
        p.drawLines(alone);
    }

    // Sparse enough to see single frames: a dot for each.
    const bool dots = static_cast<int>(s.columns.size()) * 4 < r.width();
    if (dots) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(s.color);
        p.setPen(Qt::NoPen);
        for (const Column& c : s.columns)
            p.drawEllipse(QPointF(x0 + c.x, y_of(a, c.first.value)), 2.2, 2.2);
    }
    if (!limits)
        return;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    // Only each column's minimum and maximum are checked against the limits and marked red or
    // yellow.
    for (const Column& c : s.columns) {
        for (const Sample* sample : {&c.min, &c.max}) {
            const Level level = limits->classify(sample->value);
            if (level == Level::None)
                continue;
            p.setBrush(level == Level::Red ? kRed : kYellow);
            p.drawEllipse(QPointF(x0 + c.x, y_of(a, sample->value)), 2.5, 2.5);
        }
    }
}

// Searches within 4 px around the plot. For each series, only columns within kHitPixels of the
// pointer are checked, and of their minimum, maximum, first and last the nearest point under
// kHitPixels wins; ties keep the one found first.
std::optional<HistoryPlot::Hit> HistoryPlot::hit(const QPointF& pos) const
{
    const QRect r = plot_rect();
    if (!r.adjusted(-4, -4, 4, 4).contains(pos.toPoint()))
        return std::nullopt;
    std::optional<Hit> best;
    double best_distance = kHitPixels;
    // Relative to the plot's left edge, as Column::x is.
    const int x = static_cast<int>(std::floor(pos.x())) - r.left();
    for (const Series& s : series_) {
        const Axis& a = axes_[static_cast<std::size_t>(s.axis)];
        const auto from = std::lower_bound(s.columns.begin(), s.columns.end(), x - static_cast<int>(kHitPixels),
            [](const Column& c, int value) { return c.x < value; });
        for (auto it = from; it != s.columns.end() && it->x <= x + kHitPixels; ++it) {
            for (const Sample* sample : {&it->min, &it->max, &it->first, &it->last}) {
                const QPointF at(r.left() + 0.5 + it->x, y_of(a, sample->value));
                const double d = std::hypot(at.x() - pos.x(), at.y() - pos.y());
                if (d < best_distance) {
                    best_distance = d;
                    best = Hit{s.parameter, *sample, at};
                }
            }
        }
    }
    return best;
}

// Name, value, unit and time come at once; the frame number and station are added once the frame
// is in frame_cache_.
QString HistoryPlot::hover_text(const Hit& h)
{
    QString text = QStringLiteral("%1: %2 %3\n%4")
                       .arg(QString::fromStdString(h.parameter->caption), number_text(h.sample.value),
                           QString::fromStdString(h.parameter->unit),
                           QString::fromStdString(iso_utc(h.sample.t_ms)));
    const auto it = frame_cache_.find(h.sample.frame_id);
    if (it == frame_cache_.end()) {
        // The tooltip shows the rest once the frame is read.
        ask_frame(h.sample.frame_id, false);
        return text;
    }
    // A cached empty entry means the archive returned no frame for this id, so only the basic text
    // shows.
    if (!it.value())
        return text;
    const FrameInfo& info = *it.value();
    // The frame number is decoded only from a frame of the full length.
    if (info.bytes.size() == static_cast<std::size_t>(kFrameLength)) {
        FrameBuffer frame;
        std::copy(info.bytes.begin(), info.bytes.end(), frame.data());
        text += tr("\nframe number %1").arg(number_text(read_parameter(frame, Parameter_Table[0])));
    }
    text += tr("\nstation %1").arg(info.station.empty() ? tr("(unknown)") : QString::fromStdString(info.station));
    return text;
}

void HistoryPlot::resizeEvent(QResizeEvent*)
{
    recompute();
}

void HistoryPlot::wheelEvent(QWheelEvent* event)
{
    const QRect r = plot_rect();
    // Standard wheels report 120 per notch; one notch forward zooms by 0.8 and one back by 1.25,
    // anchored at the pointer's fraction of the plot's width.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    const double anchor = (event->position().x() - r.left()) / r.width();
    view_.zoom(std::pow(0.8, steps), anchor);
    view_changed();
    event->accept();
}

void HistoryPlot::mousePressEvent(QMouseEvent* event)
{
    drag_start_ = drag_now_ = event->position().toPoint();
    drag_view_ = view_.visible();
    // Right button, or left with Shift, selects a time range; plain left pans.
    if (event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier)))
        drag_ = Drag::Rectangle;
    else if (event->button() == Qt::LeftButton)
        drag_ = Drag::Pan;
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (drag_ == Drag::Pan) {
        const QRect r = plot_rect();
        // Panning starts from the view at press each time, so rounding does not add up. Example: a
        // 100 px drag at 1000 px wide over 60,000 ms pans by -6000 ms.
        const double dx = pos.x() - drag_start_.x();
        view_.zoom_to(drag_view_.t0, drag_view_.t1);
        view_.pan_by(-static_cast<std::int64_t>(std::llround(dx * static_cast<double>(drag_view_.span()) / r.width())));
        view_changed();
        return;
    }
    if (drag_ == Drag::Rectangle) {
        drag_now_ = pos;
        update();
        return;
    }
    const auto h = hit(event->position());
    // The tooltip is rebuilt only when the sample under the pointer changes, so a frame is not
    // asked again with every move.
    const bool changed = h.has_value() != hover_.has_value()
        || (h && (h->sample.frame_id != hover_->sample.frame_id || h->parameter != hover_->parameter));
    hover_ = h;
    hover_global_ = event->globalPosition().toPoint();
    if (changed) {
        if (h)
            QToolTip::showText(event->globalPosition().toPoint(), hover_text(*h), this);
        else
            QToolTip::hideText();
        update();
    }
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag_ == Drag::Rectangle) {
        const int x0 = drag_start_.x();
        const int x1 = event->position().toPoint().x();
        drag_ = Drag::None;
        // A drag under 4 px counts as a click and leaves the view unchanged.
        if (std::abs(x1 - x0) >= 4) {
            view_.zoom_to(t_of(x0), t_of(x1));
            view_changed();
        } else {
            update();
        }
        return;
    }
    drag_ = Drag::None;
}

// Activating a frame uses the cache when it can and otherwise reads the frame under the "activate"
// key.
void HistoryPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    drag_ = Drag::None;
    const auto h = hit(event->position());
    if (!h || !reader_)
        return;
    const auto it = frame_cache_.find(h->sample.frame_id);
    if (it == frame_cache_.end())
        ask_frame(h->sample.frame_id, true);
    else
        frame_read(h->sample.frame_id, it.value(), true);
}

// Hover reads and activations use separate keys, so a hover read does not stand in for a double
// click.
void HistoryPlot::ask_frame(std::int64_t frame_id, bool activate)
{
    if (!reader_)
        return;
    reader_->ask(
        activate ? QStringLiteral("activate") : QStringLiteral("hover"),
        [this, frame_id, activate](SeriesSource& source) -> ArchiveReader::Answer {
            auto info = source.frame(frame_id);
            return [this, frame_id, activate, info = std::move(info)] { frame_read(frame_id, info, activate); };
        },
        [this](const QString& message, bool lost) { report(message, lost); });
}

void HistoryPlot::frame_read(std::int64_t frame_id, const std::optional<FrameInfo>& info, bool activate)
{
    // The whole cache is emptied past 4096 entries; empty answers are cached too, so a missing
    // frame is not asked for again.
    if (frame_cache_.size() > 4096)
        frame_cache_.clear();
    frame_cache_.insert(frame_id, info);
    if (!activate) {
        // The tooltip updates only if the pointer still rests on the same frame inside the widget.
        if (hover_ && hover_->sample.frame_id == frame_id && underMouse())
            QToolTip::showText(hover_global_, hover_text(*hover_), this);
        return;
    }
    if (!info || info->bytes.size() != static_cast<std::size_t>(kFrameLength))
        return;
    // The line a receiver would have printed: its time label and the 286 hex digits.
    const std::string iso = iso_utc(info->received_at_ms);
    // Characters 11 to 18 of the ISO text are the time of day, HH:MM:SS.
    QString line = QString::fromStdString(iso.substr(11, 8)) + QLatin1Char(' ');
    line += QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(info->bytes.data()), kFrameLength).toHex().toUpper());
    emit frame_activated(info->frame_id, line);
}

// + or = zooms by 0.5, - by 2, the arrows pan a tenth of the view, and Home resets; other keys go
// to QWidget.
void HistoryPlot::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        view_.zoom(0.5);
        break;
    case Qt::Key_Minus:
        view_.zoom(2.0);
        break;
    case Qt::Key_Left:
        view_.pan(-0.1);
        break;
    case Qt::Key_Right:
        view_.pan(0.1);
        break;
    case Qt::Key_Home:
        view_.reset();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    view_changed();
}

// Only the hover circle is cleared here; the tooltip hides on its own when the pointer leaves.
void HistoryPlot::leaveEvent(QEvent*)
{
    if (hover_) {
        hover_.reset();
        update();
    }
}

} // namespace tavik::history
