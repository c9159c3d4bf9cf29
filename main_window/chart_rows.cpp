/*
 * Plots rows as one line series: each row's x is its 1-based number and its y the row's data read
 * as a number, and row labels name points on the bottom axis. Callers pick a row with set_row and
 * then set its data or label; bad rows or columns throw Step_Failure. The chart is built lazily,
 * after the first paint or by any accessor. Every change queues at most one redraw, which returns
 * early when the rows equal those last drawn.
 */
#include "chart_rows.h"

#include "step_failure.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QLineSeries>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {
// Ticks asked of the value axis; a span below one less than this gets one tick per whole number
// instead.
constexpr int kDefaultTickCount = 5;
} // namespace

ChartRows::ChartRows(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ChartRows::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The window has shown itself without the chart; build it right after.
    if (!view_ && !build_pending_) {
        build_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            build_chart();
            redraw();
        });
    }
}

void ChartRows::build_chart()
{
    if (view_)
        return;
    // Built with its chart: a chart view made without one makes a default chart that
    // setChart would leave to us to delete.
    view_ = new QChartView(new QChart, this);
    // Series and axes are made without parents; the chart takes them over through addSeries and
    // addAxis.
    series_ = new QLineSeries;
    row_axis_ = new QCategoryAxis;
    value_axis_ = new QValueAxis;

    QChart* chart = view_->chart();
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setBackgroundRoundness(0);

    series_->setPointsVisible(true);
    series_->setMarkerSize(5);
    chart->addSeries(series_);

    row_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    row_axis_->setRange(0, 1);
    value_axis_->setRange(0, 1);
    value_axis_->setLabelFormat(QStringLiteral("%.0f"));
    QFont small = row_axis_->labelsFont();
    small.setPointSizeF(7.5);
    row_axis_->setLabelsFont(small);
    value_axis_->setLabelsFont(small);

    chart->addAxis(row_axis_, Qt::AlignBottom);
    chart->addAxis(value_axis_, Qt::AlignLeft);
    // attachAxis needs both the series and the axis already on the chart, so this order matters.
    series_->attachAxis(row_axis_);
    series_->attachAxis(value_axis_);

    view_->setRenderHint(QPainter::Antialiasing, true);
    connect(series_, &QLineSeries::hovered, this, &ChartRows::show_point_tip);
    layout()->addWidget(view_);
}

QChartView* ChartRows::view()
{
    // Each accessor builds on demand, so none returns null.
    build_chart();
    return view_;
}

QLineSeries* ChartRows::series()
{
    build_chart();
    return series_;
}

QCategoryAxis* ChartRows::row_axis()
{
    build_chart();
    return row_axis_;
}

QValueAxis* ChartRows::value_axis()
{
    build_chart();
    return value_axis_;
}

void ChartRows::set_row_count(int count)
{
    if (count < 0)
        throw Step_Failure("negative row count");
    rows_.resize(static_cast<std::size_t>(count));
    // Keeps the current row within 1 .. count, and at 1 when count is 0.
    row_ = std::clamp(row_, 1, std::max(count, 1));
    schedule_redraw();
}

void ChartRows::set_row(int row)
{
    if (row < 1 || row > row_count())
        throw Step_Failure("no chart row " + std::to_string(row));
    row_ = row;
}

void ChartRows::set_column(int column)
{
    if (column != 1)
        throw Step_Failure("no chart column " + std::to_string(column));
    column_ = column;
}

ChartRows::Row& ChartRows::current()
{
    if (row_ < 1 || row_ > row_count())
        throw Step_Failure("the chart has no current row");
    return rows_[static_cast<std::size_t>(row_ - 1)];
}

void ChartRows::set_data(const QString& text)
{
    current().data = text;
    schedule_redraw();
}

void ChartRows::set_row_label(const QString& label)
{
    current().label = label;
    schedule_redraw();
}

QString ChartRows::data(int row) const
{
    return row >= 1 && row <= row_count() ? rows_[static_cast<std::size_t>(row - 1)].data : QString();
}

QString ChartRows::row_label(int row) const
{
    return row >= 1 && row <= row_count() ? rows_[static_cast<std::size_t>(row - 1)].label : QString();
}

void ChartRows::schedule_redraw()
{
    if (redraw_pending_)
        return;
    redraw_pending_ = true;
    // Several changes within one event-loop turn share one queued redraw; redraw clears the flag
    // first.
    QMetaObject::invokeMethod(this, &ChartRows::redraw, Qt::QueuedConnection);
}

void ChartRows::redraw()
{
    redraw_pending_ = false;
    build_chart();
    // A keystroke refills the chart with the rows it already shows.
    if (drawn_once_ && rows_ == drawn_)
        return;
    drawn_ = rows_;
    drawn_once_ = true;
    const int n = row_count();

    QList<QPointF> points;
    points.reserve(n);
    double low = 0;
    double high = 0;
    for (int r = 1; r <= n; ++r) {
        bool ok = false;
        // Text that is not a number, or not finite, plots as 0.
        double y = rows_[static_cast<std::size_t>(r - 1)].data.toDouble(&ok);
        if (!ok || !std::isfinite(y))
            y = 0;
        // The first row seeds low and high; with no rows both stay 0.
        if (r == 1 || y < low)
            low = y;
        if (r == 1 || y > high)
            high = y;
        points.append(QPointF(r, y));
    }
    series_->replace(points);

    // A flat series gets a range of 2 about its value: all rows at 20 give 19 .. 21.
    if (low == high) {
        low -= 1;
        high += 1;
    }
    value_axis_->setRange(low, high);
    value_axis_->setTickCount(kDefaultTickCount);
    value_axis_->applyNiceNumbers();
    // Values are whole numbers: over a narrow range, ticks between them would repeat
    // a label ("20", "20").
    const double span = value_axis_->max() - value_axis_->min();
    // For an axis ending at 19 .. 21 the span is 2, below 4, so it gets 3 ticks: 19, 20, 21.
    if (span < kDefaultTickCount - 1) {
        value_axis_->setRange(std::floor(value_axis_->min()), std::ceil(value_axis_->max()));
        value_axis_->setTickCount(static_cast<int>(value_axis_->max() - value_axis_->min()) + 1);
    }

    // A category axis wants unique labels; rows may share one (two lines with the same
    // time), so a repeat gets invisible zero-width spaces appended.
    for (const QString& old : row_axis_->categoriesLabels())
        row_axis_->remove(old);
    // Ceiling division caps the labels at kMaxAxisLabels: with n one more than twice that, every
    // third row is labelled.
    const int step = std::max(1, (n + kMaxAxisLabels - 1) / kMaxAxisLabels);
    QStringList used;
    for (int r = 1; r <= n; r += step) {
        QString label = rows_[static_cast<std::size_t>(r - 1)].label;
        while (used.contains(label))
            label += QChar(0x200B);
        used.append(label);
        // With labels positioned on values, the label shows at row r itself.
        row_axis_->append(label, r);
    }
    row_axis_->setStartValue(0);
    // Half a row of room beyond the first and last points; with no rows the range is 0.5 .. 1.5.
    row_axis_->setRange(0.5, std::max(n, 1) + 0.5);
}

void ChartRows::show_point_tip(const QPointF& point, bool entered)
{
    if (!entered) {
        QToolTip::hideText();
        return;
    }
    // The hovered x is rounded back to its row number.
    const int r = static_cast<int>(std::lround(point.x()));
    if (r < 1 || r > row_count())
        return;
    QToolTip::showText(QCursor::pos(), row_label(r) + QStringLiteral(": ") + data(r), this);
}

} // namespace tavik
