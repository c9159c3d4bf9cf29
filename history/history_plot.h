#pragma once
// The history plot: up to four parameters over a time range, each drawn per pixel column
// (minimum to maximum, joined first to last), with its own value axis when units differ,
// limit bands shaded and out-of-limit points marked. Own painting: a million frames
// reduce to a few thousand lines, which QPainter draws in a few milliseconds.

#include "limits_file.h"
#include "reduction.h"
#include "series_source.h"
#include "view_range.h"

#include <QColor>
#include <QHash>
#include <QPoint>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tavik::history {

class HistoryPlot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSeries = 4;
    // Samples kept in memory per parameter; beyond it every step asks the archive.
    static constexpr std::size_t kMaxCached = 4'000'000;

    explicit HistoryPlot(QWidget* parent = nullptr);
    ~HistoryPlot() override;

    // With it, a parameter's samples load on a thread of their own (when the source can be
    // copied), oldest first in slices that are drawn as they come, and the window stays
    // usable meanwhile; series_loaded says when one is in.
    void set_background_loading(bool on) { background_ = on; }
    bool loading() const;

    void set_source(SeriesSource* source);
    void set_limits(const LimitsFile* limits);

    // False when four are shown already. Loads the parameter's samples of the whole span.
    bool add_series(const PlotParameter& parameter, const QColor& color);
    void remove_series(int parameter_index);
    void clear_series();
    std::vector<const PlotParameter*> series() const;

    ViewRange& view() { return view_; }
    void choose_range(TimeRange range);
    void set_visible(TimeRange range); // zoom to it, keeping the chosen range for Reset
    void reset_zoom();

    // Looks for receptions newer than those loaded and adds them; the view stays.
    void refresh_newer();
    // Another reader of the source found its connection lost: the next refresh that
    // reaches the archive tells connection_back.
    void note_connection_lost() { lost_ = true; }

    // The plot area inside the axes, in widget coordinates.
    QRect plot_rect() const;
    // What a hover at pos would show, or nothing when no point lies within 8 pixels.
    struct Hit {
        const PlotParameter* parameter = nullptr;
        Sample sample;
        QPointF at;
    };
    std::optional<Hit> hit(const QPointF& pos) const;
    QString hover_text(const Hit& hit);

    // The columns drawn for the series of a parameter (for tests and the benchmark).
    const std::vector<Column>* columns_of(int parameter_index) const;
    // Threads of loads kept until they are joined (for tests).
    std::size_t load_threads() const { return workers_.size(); }

signals:
    void visible_range_changed(tavik::history::TimeRange range);
    // A double-clicked point: its frame as a received line, "HH:MM:SS" and the hex.
    void frame_activated(qint64 frame_id, const QString& frame_line);
    void problem(const QString& message);
    // The archive answered again after its connection was lost.
    void connection_back();
    void series_loaded(int parameter_index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Series {
        const PlotParameter* parameter = nullptr;
        QColor color;
        bool cached = false;
        bool loading = false;
        bool paused = false; // the load stopped on an error; the next refresh goes on from loaded_until
        int load = 0; // which load the samples are awaited from
        std::int64_t loaded_until = 0; // samples before it are in (all of them once loaded)
        std::shared_ptr<std::atomic<bool>> cancel;
        std::vector<Sample> samples; // the whole span, when cached
        std::vector<Column> columns; // the visible range
        TimeRange read_view{};       // while loading: the range and width columns were read for
        int read_width = 0;
        int axis = 0;
    };
    struct Axis {
        QString unit;
        double low = 0, high = 1;
        bool left = true;
        int slot = 0; // 0 nearest the plot
        QColor color;
    };

    void view_changed();
    // Reads the samples of range, oldest first, on a thread of its own, after those s holds.
    void start_load(Series& s, SeriesSource::Opener opener, TimeRange range);
    void take_slice(int load, std::optional<std::vector<Sample>> samples, std::int64_t until, bool last,
        const QString& error);
    void recompute();
    void assign_axes();
    double x_of(std::int64_t t) const;
    std::int64_t t_of(double x) const;
    double y_of(const Axis& axis, double value) const;
    void paint_axes(QPainter& p, const QRect& r);
    void paint_bands(QPainter& p, const QRect& r);
    void paint_series(QPainter& p, const QRect& r, const Series& s);
    void run_guarded(const std::function<void()>& step);

    SeriesSource* source_ = nullptr;
    const LimitsFile* limits_ = nullptr;
    std::vector<Series> series_;
    std::vector<Axis> axes_;
    ViewRange view_;
    std::optional<TimeRange> loaded_span_;

    enum class Drag { None, Pan, Rectangle } drag_ = Drag::None;
    QPoint drag_start_;
    QPoint drag_now_;
    TimeRange drag_view_;
    std::optional<Hit> hover_;
    QHash<qint64, FrameInfo> frame_cache_;
    bool background_ = false;
    bool lost_ = false; // the connection to the archive is lost
    int loads_ = 0;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done; // set as its last step
    };
    std::vector<Worker> workers_;
};

} // namespace tavik::history
