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

namespace tavik::history {

namespace {

constexpr int kAxisWidth = 62;
constexpr int kTop = 12;
constexpr int kBottom = 44;
constexpr double kHitPixels = 8;
const QColor kRed(220, 30, 30);
const QColor kYellow(230, 180, 0);

QString unit_text(const std::string& unit)
{
    return unit.empty() ? QStringLiteral("(no unit)") : QString::fromStdString(unit);
}

QString number_text(double v)
{
    return QString::fromStdString(value_text(v));
}

} // namespace

HistoryPlot::HistoryPlot(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(400, 250);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

HistoryPlot::~HistoryPlot()
{
    for (Series& s : series_)
        if (s.cancel)
            *s.cancel = true;
    for (Worker& w : workers_)
        w.thread.join();
}

bool HistoryPlot::loading() const
{
    return std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.loading; });
}

void HistoryPlot::set_source(SeriesSource* source)
{
    source_ = source;
    series_.clear();
    frame_cache_.clear();
    loaded_span_.reset();
    recompute();
}

void HistoryPlot::set_limits(const LimitsFile* limits)
{
    limits_ = limits;
    update();
}

void HistoryPlot::run_guarded(const std::function<void()>& step)
{
    try {
        step();
    } catch (const ConnectionLost& e) {
        lost_ = true;
        emit problem(QString::fromStdString(e.what()));
    } catch (const SourceError& e) {
        emit problem(QString::fromStdString(e.what()));
    }
}

bool HistoryPlot::add_series(const PlotParameter& parameter, const QColor& color)
{
    if (static_cast<int>(series_.size()) >= kMaxSeries)
        return false;
    for (const Series& s : series_)
        if (s.parameter->index == parameter.index)
            return true;
    Series s;
    s.parameter = &parameter;
    s.color = color;
    SeriesSource::Opener opener;
    bool answered = false;
    run_guarded([&] {
        if (!source_)
            return;
        loaded_span_ = source_->span();
        answered = true;
        if (!loaded_span_)
            return;
        opener = background_ ? source_->copier() : nullptr;
        if (opener)
            return;
        auto all = source_->samples(parameter, *loaded_span_, kMaxCached);
        s.cached = all.has_value();
        if (all)
            s.samples = std::move(*all);
        s.loaded_until = loaded_span_->t1 + 1;
    });
    if (opener) {
        s.loaded_until = loaded_span_->t0;
        start_load(s, opener, *loaded_span_);
    } else if (background_ && source_ && !answered) {
        // The archive is out of reach: the load begins with the first refresh that reaches it.
        s.paused = true;
        s.loaded_until = std::numeric_limits<std::int64_t>::min();
    }
    series_.push_back(std::move(s));
    recompute();
    return true;
}

void HistoryPlot::start_load(Series& s, SeriesSource::Opener opener, TimeRange span)
{
    s.loading = true;
    s.paused = false;
    s.load = ++loads_;
    s.cancel = std::make_shared<std::atomic<bool>>(false);
    const int load = s.load;
    const PlotParameter* p = s.parameter;
    const std::size_t held = s.samples.size();
    // Started once the first picture is drawn (the event loop runs again): on a busy
    // machine the load would otherwise take CPU from reading and drawing it.
    QMetaObject::invokeMethod(this, [this, opener, p, span, load, held, cancel = s.cancel] {
        // Loads that ended give their thread back: each one kept holds its stack.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, opener, p, span, load, held, cancel, done] {
            // A slice is a few tens of thousands of frames of a long history: the first is on
            // screen almost at once, and a removed series stops the load between two.
            constexpr int kSlices = 24;
            std::size_t total = held;
            try {
                const auto source = opener();
                for (int i = 0; i < kSlices && !*cancel; ++i) {
                    const std::int64_t from = span.t0 + span.span() * i / kSlices;
                    const bool last = i + 1 == kSlices;
                    const std::int64_t until = last ? span.t1 + 1 : span.t0 + span.span() * (i + 1) / kSlices;
                    auto slice = source->samples(*p, {from, until - 1}, kMaxCached - std::min(total, kMaxCached));
                    total += slice ? slice->size() : 0;
                    const bool done = last || !slice;
                    QMetaObject::invokeMethod(this, [this, load, slice = std::move(slice), until, done]() mutable {
                        take_slice(load, std::move(slice), until, done, QString());
                    }, Qt::QueuedConnection);
                    if (done)
                        break;
                }
            } catch (const SourceError& e) {
                QMetaObject::invokeMethod(this, [this, load, error = QString::fromStdString(e.what())] {
                    take_slice(load, std::vector<Sample>{}, 0, true, error);
                }, Qt::QueuedConnection);
            }
            *done = true;
        }), done});
    }, Qt::QueuedConnection);
}

void HistoryPlot::take_slice(int load, std::optional<std::vector<Sample>> samples, std::int64_t until, bool last,
    const QString& error)
{
    for (Series& s : series_) {
        if (s.load != load || !s.loading)
            continue;
        if (!error.isEmpty()) {
            // What came in stays; the next refresh that reaches the archive goes on from there.
            s.loading = false;
            s.paused = true;
            s.cancel.reset();
            recompute();
            break;
        }
        if (!samples) {
            // Too many to keep: every step asks the archive instead.
            s.cached = false;
            s.samples = {};
        } else {
            s.samples.insert(s.samples.end(), samples->begin(), samples->end());
            s.cached = true;
            s.loaded_until = until;
        }
        if (last) {
            s.loading = false;
            s.cancel.reset();
        }
        recompute();
        if (!s.loading)
            emit series_loaded(s.parameter->index);
        break;
    }
    if (!error.isEmpty())
        emit problem(error);
}

void HistoryPlot::remove_series(int parameter_index)
{
    for (Series& s : series_)
        if (s.parameter->index == parameter_index && s.cancel)
            *s.cancel = true;
    series_.erase(std::remove_if(series_.begin(), series_.end(),
                      [&](const Series& s) { return s.parameter->index == parameter_index; }),
        series_.end());
    hover_.reset();
    recompute();
}

void HistoryPlot::clear_series()
{
    for (Series& s : series_)
        if (s.cancel)
            *s.cancel = true;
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

void HistoryPlot::view_changed()
{
    hover_.reset();
    recompute();
    emit visible_range_changed(view_.visible());
}

void HistoryPlot::refresh_newer()
{
    const bool paused = std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.paused; });
    if (!source_ || (loading() && !paused))
        return;
    run_guarded([&] {
        const auto span = source_->span();
        if (lost_) {
            lost_ = false;
            emit connection_back();
        }
        if (!span)
            return;
        // The archive answers again: loads stopped by a failure go on where they stopped.
        if (paused) {
            const auto opener = source_->copier();
            for (Series& s : series_) {
                if (s.paused && opener)
                    start_load(s, opener, {std::max(s.loaded_until, span->t0), span->t1});
            }
            loaded_span_ = span;
            recompute();
            return;
        }
        bool newer_seen = !loaded_span_ || span->t1 > loaded_span_->t1;
        // Each series from where its own samples end: one added later read further.
        for (Series& s : series_) {
            if (!s.cached || span->t1 < s.loaded_until)
                continue;
            newer_seen = true;
            auto newer = source_->samples(*s.parameter, {s.loaded_until, span->t1}, kMaxCached);
            if (!newer || s.samples.size() + newer->size() > kMaxCached) {
                s.cached = false;
                s.samples = {};
                continue;
            }
            s.samples.insert(s.samples.end(), newer->begin(), newer->end());
            s.loaded_until = span->t1 + 1;
        }
        loaded_span_ = span;
        if (newer_seen)
            recompute();
    });
}

QRect HistoryPlot::plot_rect() const
{
    int left_axes = 0, right_axes = 0;
    for (const Axis& a : axes_)
        (a.left ? left_axes : right_axes)++;
    const int left = kAxisWidth * std::max(1, left_axes);
    const int right = std::max(32, kAxisWidth * right_axes);
    return QRect(left, kTop, std::max(10, width() - left - right), std::max(10, height() - kTop - kBottom));
}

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

void HistoryPlot::recompute()
{
    assign_axes();
    const QRect r = plot_rect();
    const TimeRange v = view_.visible();
    run_guarded([&] {
        for (Series& s : series_) {
            if (s.loading || s.paused) {
                // Until the whole history is in, a range beyond what is in is read on its own:
                // a year from the archive's hourly summary, a pass or a day from its frames,
                // so either is on screen at once. Once per view, not again with every slice.
                if (v.t1 < s.loaded_until || !source_) {
                    s.columns = reduce(s.samples, v.t0, v.t1, r.width());
                    s.read_width = 0;
                } else if (s.read_width != r.width() || !(s.read_view == v)) {
                    s.columns = source_->reduced(*s.parameter, v, r.width());
                    s.read_view = v;
                    s.read_width = r.width();
                }
            }
            else if (s.cached)
                s.columns = reduce(s.samples, v.t0, v.t1, r.width());
            else if (source_)
                s.columns = source_->reduced(*s.parameter, v, r.width());
            else
                s.columns.clear();
        }
    });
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
    return r.left() + static_cast<double>(t - v.t0) * r.width() / static_cast<double>(std::max<std::int64_t>(1, v.span()));
}

std::int64_t HistoryPlot::t_of(double x) const
{
    const QRect r = plot_rect();
    const TimeRange v = view_.visible();
    return v.t0 + static_cast<std::int64_t>(std::llround((x - r.left()) * static_cast<double>(v.span()) / r.width()));
}

double HistoryPlot::y_of(const Axis& a, double value) const
{
    const QRect r = plot_rect();
    return r.bottom() - (value - a.low) * r.height() / (a.high - a.low);
}

void HistoryPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect r = plot_rect();
    p.fillRect(r, Qt::white);
    paint_bands(p, r);
    paint_axes(p, r);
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
    if (series_.empty()) {
        p.setPen(Qt::darkGray);
        p.drawText(r, Qt::AlignCenter, tr("Choose up to four parameters on the left."));
    } else if (loading()) {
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
        const int x = a.left ? r.left() - a.slot * kAxisWidth : r.right() + a.slot * kAxisWidth;
        p.setPen(QPen(a.color, 1));
        p.drawLine(x, r.top(), x, r.bottom());
        const auto values = value_ticks(a.low, a.high, r.height(), 28);
        for (double value : values) {
            const double y = y_of(a, value);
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
    const double x0 = r.left() + 0.5;
    const Column* previous = nullptr;
    for (const Column& c : s.columns) {
        const double x = x0 + c.x;
        if (previous)
            lines.append(QLineF(x0 + previous->x, y_of(a, previous->last.value), x, y_of(a, c.first.value)));
        if (c.count > 1)
            lines.append(QLineF(x, y_of(a, c.min.value), x, y_of(a, c.max.value)));
        previous = &c;
    }
    QPen pen(s.color, 0);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLines(lines);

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

std::optional<HistoryPlot::Hit> HistoryPlot::hit(const QPointF& pos) const
{
    const QRect r = plot_rect();
    if (!r.adjusted(-4, -4, 4, 4).contains(pos.toPoint()))
        return std::nullopt;
    std::optional<Hit> best;
    double best_distance = kHitPixels;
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

QString HistoryPlot::hover_text(const Hit& h)
{
    QString text = QStringLiteral("%1: %2 %3\n%4")
                       .arg(QString::fromStdString(h.parameter->caption), number_text(h.sample.value),
                           QString::fromStdString(h.parameter->unit),
                           QString::fromStdString(iso_utc(h.sample.t_ms)));
    if (!source_)
        return text;
    auto it = frame_cache_.find(h.sample.frame_id);
    if (it == frame_cache_.end()) {
        std::optional<FrameInfo> info;
        run_guarded([&] { info = source_->frame(h.sample.frame_id); });
        if (!info)
            return text;
        if (frame_cache_.size() > 4096)
            frame_cache_.clear();
        it = frame_cache_.insert(h.sample.frame_id, *info);
    }
    const FrameInfo& info = it.value();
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
    const bool changed = h.has_value() != hover_.has_value()
        || (h && (h->sample.frame_id != hover_->sample.frame_id || h->parameter != hover_->parameter));
    hover_ = h;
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

void HistoryPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    drag_ = Drag::None;
    const auto h = hit(event->position());
    if (!h || !source_)
        return;
    std::optional<FrameInfo> info;
    run_guarded([&] { info = source_->frame(h->sample.frame_id); });
    if (!info || info->bytes.size() != static_cast<std::size_t>(kFrameLength))
        return;
    // The line a receiver would have printed: its time label and the 286 hex digits.
    const std::string iso = iso_utc(info->received_at_ms);
    QString line = QString::fromStdString(iso.substr(11, 8)) + QLatin1Char(' ');
    line += QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(info->bytes.data()), kFrameLength).toHex().toUpper());
    emit frame_activated(info->frame_id, line);
}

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

void HistoryPlot::leaveEvent(QEvent*)
{
    if (hover_) {
        hover_.reset();
        update();
    }
}

} // namespace tavik::history
