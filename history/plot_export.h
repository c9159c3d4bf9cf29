#pragma once
// Writing an export of the history window: the plotted frames as CSV, or an image already
// drawn. It goes to a temporary file beside the chosen one, which takes the chosen name
// only once whole: a failed or cancelled export leaves nothing under that name, and a
// file there before stays as it was.
//
// PlotExport runs one such write on a thread of its own, as the plot's loads do, with a
// connection of its own, so that the window stays usable while a year of frames is written.

#include "background_job.h"
#include "connection_interrupter.h"
#include "series_source.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tavik::history {

struct ExportOutcome {
    bool ok = false;
    bool cancelled = false;
    std::size_t frames = 0; // CSV rows written
    QString message;        // for the status line
};

// Called now and then while rows are written: rows so far, and how far through the
// range they are (0..100).
using ExportProgress = std::function<void(std::size_t frames, int percent)>;

// The frames of range with the values of parameters: UTC time, station, the values.
// Stops, leaving nothing, when cancel is set.
ExportOutcome write_csv(SeriesSource& source, const std::vector<const PlotParameter*>& parameters, TimeRange range,
    const QString& path, const std::atomic<bool>& cancel, const ExportProgress& progress);

// An image: PNG-encoded here, or bytes already made (an SVG drawing) written as they are.
ExportOutcome write_image(const QImage& image, const QString& path, const std::atomic<bool>& cancel);
ExportOutcome write_bytes(const QByteArray& bytes, const QString& path, const std::atomic<bool>& cancel);

class PlotExport : public QObject {
    Q_OBJECT
public:
    explicit PlotExport(QObject* parent = nullptr);
    // Cancels a running export and waits for its thread: the partial file goes. A query
    // waiting on a server is cut off, so that a silent one holds nothing up.
    ~PlotExport() override;
    PlotExport(const PlotExport&) = delete;
    PlotExport& operator=(const PlotExport&) = delete;

    bool running() const { return job_.running(); }
    const QString& path() const { return path_; }

    // Each is refused (false) while an export runs. The CSV reads through a connection
    // that opener makes on the export's thread.
    bool start_csv(SeriesSource::Opener opener, std::vector<const PlotParameter*> parameters, TimeRange range,
        const QString& path);
    bool start_image(QImage image, const QString& path);
    bool start_bytes(QByteArray bytes, const QString& path);

    // The running export stops at its next row, or its query is cut off, and removes what
    // it wrote; finished follows.
    void cancel();

signals:
    void progress(std::size_t frames, int percent);
    void finished(const tavik::history::ExportOutcome& outcome);

private:
    bool start(const QString& path, std::shared_ptr<archive::ConnectionInterrupter> interrupter,
        std::function<ExportOutcome(const std::atomic<bool>& cancel)> work);

    QString path_;
    std::shared_ptr<archive::ConnectionInterrupter> interrupter_; // of the running CSV export
    archive::BackgroundJob job_;
};

} // namespace tavik::history

Q_DECLARE_METATYPE(tavik::history::ExportOutcome)
