#pragma once
// A chart of one series of labelled rows, driven the way the window's routines drive
// it: set the row count and read it back, then per row make it the current row and
// column, hand over the cell's data as text and the row's label. Rows count from 1;
// there is one column. Drawing waits for the event loop, so a refill of 100 rows costs
// one redraw however many cells it writes. The chart itself is built just after the
// window first paints (or when first needed): it costs as much as the rest of the window.

#include <QString>
#include <QWidget>

#include <vector>

class QCategoryAxis;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace tavik {

class ChartRows : public QWidget {
    Q_OBJECT

public:
    explicit ChartRows(QWidget* parent = nullptr);

    // A negative count is refused with Step_Failure.
    void set_row_count(int count);
    int row_count() const { return static_cast<int>(rows_.size()); }

    // Rows 1..row_count, column 1 only; anything else is refused with Step_Failure.
    void set_row(int row);
    int row() const { return row_; }
    void set_column(int column);
    int column() const { return column_; }

    // Data and label of the current row.
    void set_data(const QString& text);
    void set_row_label(const QString& label);

    QString data(int row) const;
    QString row_label(int row) const;

    // Draws now what the rows hold (normally done once the event loop runs).
    void redraw();

    // The drawn chart's parts; asking for them builds the chart.
    QChartView* view();
    QLineSeries* series();
    QCategoryAxis* row_axis();
    QValueAxis* value_axis();

    // At most this many row labels are written on the row axis, evenly spaced.
    static constexpr int kMaxAxisLabels = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build_chart();
    struct Row {
        QString data;
        QString label;
        bool operator==(const Row& other) const { return data == other.data && label == other.label; }
    };
    Row& current();
    void schedule_redraw();
    void show_point_tip(const QPointF& point, bool entered);

    std::vector<Row> rows_;
    std::vector<Row> drawn_; // what the series and axis show now
    bool drawn_once_ = false;
    int row_ = 1;
    int column_ = 1;
    bool redraw_pending_ = false;
    bool build_pending_ = false;
    QChartView* view_ = nullptr;
    QLineSeries* series_ = nullptr;
    QCategoryAxis* row_axis_ = nullptr;
    QValueAxis* value_axis_ = nullptr;
};

} // namespace tavik
