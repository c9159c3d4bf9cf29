#pragma once
// "TAVIK History": the parameter list, the range buttons and fields, the plot, and the
// export of what it shows.

#include "history_plot.h"
#include "limits_file.h"
#include "plot_export.h"
#include "series_source.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QDateTimeEdit;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace tavik::history {

enum class ExportType { Csv, Png, Svg };

// What Export writes under a name: .csv, .png and .svg (in any case) as they say; any other
// name, with another extension or none, as the type picked in the dialog.
ExportType export_type(const QString& path, ExportType picked);

struct ExportChoice {
    QString path; // empty when none was chosen
    ExportType picked = ExportType::Csv;
};

class HistoryWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window shows what source holds (it is the window's from then on) and marks
    // values outside limits.
    HistoryWindow(std::unique_ptr<SeriesSource> source, LimitsFile limits, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    HistoryPlot* plot() { return plot_; }
    QListWidget* parameter_list() { return list_; }

    // Plots the parameter with this caption as well (false when four are shown already or
    // no parameter has it). Its samples, and the range of choose, are read on the plot's
    // reader: plot()->loading() tells when they are in.
    bool show_parameter(const QString& caption);
    void choose(Preset preset);

    // The plotted parameters of the visible range: as CSV (UTC time, station, the values),
    // or the plot as an image, PNG or SVG (without a type, as the name says: SVG for .svg,
    // else PNG). Written on a thread of its own, one export at a time, with its progress
    // and outcome in the status line and export_finished. False with a message when it
    // cannot start.
    bool export_csv(const QString& path);
    bool export_image(const QString& path);
    bool export_image(const QString& path, ExportType type);
    bool exporting() const;

    // How Export asks for a file name and type; tests set it to answer without a dialog.
    std::function<ExportChoice(QWidget* parent)> choose_export_file;

signals:
    // A double-clicked point's frame as a received line, for the main window's input box.
    void frame_activated(qint64 frame_id, const QString& frame_line);
    void export_finished(bool ok, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool may_export(const QString& path);
    void export_done(const ExportOutcome& outcome);
    void parameter_toggled(QListWidgetItem* item);
    void range_fields_edited();
    void show_range_in_fields(TimeRange range);
    void export_clicked();
    void status(const QString& text);
    static QString no_frames_text();
    static QString loading_text();

    std::unique_ptr<SeriesSource> source_;
    LimitsFile limits_;
    HistoryPlot* plot_ = nullptr;
    QListWidget* list_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* refresh_ = nullptr;
    PlotExport* export_ = nullptr;
    QPushButton* export_button_ = nullptr;
    bool updating_fields_ = false;
    QString before_loading_; // the status line's text when "Loading…" took its place
};

// The plot colours, in the order parameters are added; none is red or yellow, which mean limits.
QColor series_color(int n);

} // namespace tavik::history
