#pragma once
// The history plot: up to four parameters over a time range, each drawn per pixel column
// (minimum to maximum, joined first to last), with its own value axis when units differ,
// limit bands shaded and out-of-limit points marked. Own painting: a million frames
// reduce to a few thousand lines, which QPainter draws in a few milliseconds.

#include "archive_reader.h"
#include "limits_file.h"
#include "reduction.h"
#include "series_source.h"
#include "view_range.h"

#include <QColor>
#include <QHash>
#include <QPoint>
#include <QWidget>

#include <limits>

#include <optional>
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

    // With it (given before set_source), every read of the archive runs on the plot's
    // reader thread with a connection of its own (when the source can be copied) and the
    // plot draws what it has until the answer comes; without it, reads run here and now.
    // Either way a parameter's samples load oldest first in slices that are drawn as they
    // come; series_loaded says when one is in.
    void set_background_loading(bool on) { background_ = on; }
    // A parameter's samples are loading, or a read is not answered yet.
    bool loading() const;

    void set_source(SeriesSource* source);
    // Where the plot's reads go; the window asks its own through it as well.
    ArchiveReader* reader() { return reader_; }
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

    // Takes in what was stored since the last look: newer receptions, and older ones
    // stored lately (an old log). A view that showed the newest frames follows new ones;
    // one further back stays.
    void refresh_newer();
    // The first and last reception as another read of the archive found them: a view
    // chosen from them is not taken for one that followed the newest.
    void note_span(std::optional<TimeRange> span)
    {
        if (!loaded_span_)
            loaded_span_ = span;
    }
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

signals:
    void visible_range_changed(tavik::history::TimeRange range);
    // A double-clicked point: its frame as a received line, "HH:MM:SS" and the hex.
    void frame_activated(qint64 frame_id, const QString& frame_line);
    void problem(const QString& message);
    // The archive answered again after its connection was lost.
    void connection_back();
    void series_loaded(int parameter_index);
    // A refresh reached the archive: whether it holds any frame.
    void archive_read(bool has_frames);
    // A read has taken long (true), and all are answered again (false).
    void slow_read(bool on);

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
        int id = 0; // this series among all the plot had: answers find it by this
        std::int64_t loaded_until = std::numeric_limits<std::int64_t>::min(); // samples before it are in
        // Receptions beyond mark may have changed what is in (an old log stored lately):
        // the next refresh looks. It lags one refresh behind pending_mark, because a
        // server's ids of concurrent writers need not become visible in their order.
        std::optional<std::int64_t> mark;
        std::int64_t pending_mark = 0;
        std::optional<TimeRange> load_range; // what the load reads, once the archive said
        int slice = 0;                       // the next slice of it
        bool load_waits = false;             // for the first columns to be drawn
        std::vector<Sample> samples; // the whole span, when cached
        std::vector<Column> columns; // the visible range
        TimeRange read_view{};       // the range and width columns were last asked of the archive for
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
    Series* find(int id);
    // Asks for the next slice of the samples s loads, after those it holds.
    void ask_slice(Series& s);
    void take_slice(int id, TimeRange range, std::optional<std::vector<Sample>> samples, std::int64_t until, bool last,
        std::optional<std::int64_t> mark);
    void load_failed(int id, const QString& message, bool connection_lost);
    // What a refresh found for one series.
    struct Refreshed {
        int id = 0;
        const PlotParameter* parameter = nullptr;
        bool cached = false;
        std::int64_t until = 0;
        std::int64_t mark = 0;
        bool changed = false;   // receptions beyond the mark changed what the series shows
        std::int64_t from = 0;  // its samples from here on were read again
        std::optional<std::vector<Sample>> samples = std::vector<Sample>{}; // nothing: too many to keep
    };
    void take_refresh(std::optional<TimeRange> span, std::int64_t mark, std::vector<Refreshed>& refreshed);
    void ask_columns(Series& s, TimeRange view, int width);
    void begin_waiting_load(Series& s);
    void ask_frame(std::int64_t frame_id, bool activate);
    void frame_read(std::int64_t frame_id, const std::optional<FrameInfo>& info, bool activate);
    void report(const QString& message, bool connection_lost);
    // Columns of every series for the view: from memory, or asked of the archive when
    // what is in memory does not cover it (always with reread).
    void recompute(bool reread = false);
    void rescale();
    void assign_axes();
    double x_of(std::int64_t t) const;
    std::int64_t t_of(double x) const;
    double y_of(const Axis& axis, double value) const;
    void paint_axes(QPainter& p, const QRect& r);
    void paint_bands(QPainter& p, const QRect& r);
    void paint_series(QPainter& p, const QRect& r, const Series& s);

    SeriesSource* source_ = nullptr;
    ArchiveReader* reader_ = nullptr;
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
    QPoint hover_global_;
    QHash<qint64, std::optional<FrameInfo>> frame_cache_; // nothing: no such frame
    bool background_ = false;
    bool lost_ = false; // the connection to the archive is lost
    int series_made_ = 0;
};

} // namespace tavik::history
