/*
 * Writes history exports through QSaveFile, so the chosen name gets the file only at commit.
 * write_csv streams the source's rows into a buffer that goes out in pieces of about 1 MiB, and
 * reports progress now and then. It leaves the row callback by throwing Cancelled or WriteFailed;
 * each is caught, the temporary file is cancelled, and the case becomes an ExportOutcome.
 * PlotExport runs one such write at a time on its BackgroundJob and hands progress back through
 * job_.post. The function it returns to the job emits finished. cancel sets the job's flag before
 * it interrupts the connection, so a query that is cut off is read as a cancel.
 */
#include "plot_export.h"

#include "time_axis.h"

#include <QBuffer>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>

namespace tavik::history {

namespace {

// Thrown from inside the row callback to leave the archive's query at once.
struct Cancelled {};
// Thrown by put with the errno taken right after the short write, before any later call can
// overwrite it.
struct WriteFailed {
    int error = 0; // errno of the failed write
};

// Quotes only a field holding a comma, quote, CR or LF, and doubles any quotes inside it. For
// example, a"b,c becomes "a""b,c".
QString csv_field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// An outcome with ok and cancelled both false, carrying only the message.
ExportOutcome cannot_write(const QString& path, const QString& why)
{
    ExportOutcome out;
    out.message = QObject::tr("Export failed: cannot write %1: %2. Nothing was written under that name.").arg(path, why);
    return out;
}

ExportOutcome cancelled(const QString& path)
{
    ExportOutcome out;
    out.cancelled = true;
    out.message = QObject::tr("Export to %1 cancelled; nothing was written under that name.").arg(path);
    return out;
}

// The system's own words ("No space left on device"): the file's error text often says
// no more than "Unknown error" for a failed write.
QString reason(const QSaveFile& file, int error)
{
    return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : file.errorString();
}

// errno is cleared first, so a short write that sets no errno yields 0, and reason then falls back
// to the file's own error text.
void put(QSaveFile& file, const QByteArray& bytes)
{
    errno = 0;
    if (file.write(bytes) != bytes.size())
        throw WriteFailed{errno};
}

ExportOutcome commit(QSaveFile& file, const QString& path)
{
    // What is still buffered goes out here, where a failure still has its errno.
    errno = 0;
    if (!file.flush()) {
        const int error = errno;
        // The temporary file is discarded, so the chosen name keeps whatever it held before.
        file.cancelWriting();
        return cannot_write(path, reason(file, error));
    }
    errno = 0;
    if (!file.commit())
        return cannot_write(path, reason(file, errno));
    ExportOutcome out;
    out.ok = true;
    return out;
}

} // namespace

ExportOutcome write_csv(SeriesSource& source, const std::vector<const PlotParameter*>& parameters, TimeRange range,
    const QString& path, const std::atomic<bool>& cancel, const ExportProgress& progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cannot_write(path, file.errorString());
    // Two fixed columns, then one per parameter, headed "caption [unit]" or just the caption when
    // the unit is empty.
    QByteArray text = "received_at,station";
    for (const PlotParameter* p : parameters) {
        const QString header = p->unit.empty() ? QString::fromStdString(p->caption)
                                               : QStringLiteral("%1 [%2]").arg(QString::fromStdString(p->caption),
                                                     QString::fromStdString(p->unit));
        text += ',' + csv_field(header).toUtf8();
    }
    text += "\r\n";
    std::size_t count = 0;
    // Starting at now means the first progress report comes at least 200 ms in.
    auto told = std::chrono::steady_clock::now();
    try {
        source.rows(parameters, range, [&](const ExportRow& row) {
            // Checked on every row; the throw unwinds out of source.rows at once instead of
            // waiting for the query to end.
            if (cancel)
                throw Cancelled{};
            text += iso_utc(row.received_at_ms).c_str();
            text += ',' + csv_field(QString::fromStdString(row.station)).toUtf8();
            for (double v : row.values) {
                text += ',';
                // A NaN value leaves an empty field, so later columns stay in place, as in 1,,3.
                if (!std::isnan(v))
                    text += value_text(v).c_str();
            }
            text += "\r\n";
            ++count;
            // Memory stays bounded near 1 MiB however long the range is; each piece is written as
            // soon as it passes that size.
            if (text.size() > (1 << 20)) {
                put(file, text);
                text.clear();
            }
            // Reports come only every 4096 rows and at least 200 ms apart. The percent is how far
            // the row's time lies into the range: with t0 0 and span 1000, a row at 250 gives 25.
            // A zero span gives 100, and the clamp keeps rows outside the range within 0..100.
            if (progress && count % 4096 == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now - told >= std::chrono::milliseconds(200)) {
                    told = now;
                    const double through = range.span() > 0
                        ? static_cast<double>(row.received_at_ms - range.t0) / static_cast<double>(range.span())
                        : 1.0;
                    progress(count, static_cast<int>(std::clamp(through, 0.0, 1.0) * 100));
                }
            }
        });
        // The remainder after the last row; an empty remainder writes 0 bytes, which matches its
        // size and passes.
        put(file, text);
    } catch (const Cancelled&) {
        file.cancelWriting();
        return cancelled(path);
    } catch (const WriteFailed& e) {
        const QString why = reason(file, e.error);
        file.cancelWriting();
        return cannot_write(path, why);
    } catch (const SourceError& e) {
        file.cancelWriting();
        // A cancel cuts off a query that waits on the server: that failure is the cancel.
        if (cancel)
            return cancelled(path);
        ExportOutcome out;
        out.message = QObject::tr("Export to %1 stopped: %2. Nothing was written under that name.")
                          .arg(path, QString::fromStdString(e.what()));
        return out;
    }
    // A cancel that arrives after the rows are done, but before the commit, still leaves nothing.
    if (cancel) {
        file.cancelWriting();
        return cancelled(path);
    }
    ExportOutcome out = commit(file, path);
    out.frames = count;
    // A single frame takes its own sentence; otherwise %1 is the count and %2 the path.
    if (out.ok)
        out.message = (count == 1 ? QObject::tr("1 frame written to %1")
                                  : QObject::tr("%1 frames written to %2").arg(count))
                          .arg(path);
    return out;
}

// The PNG is encoded in memory first, so an encoding failure never creates a file; the bytes then
// take write_bytes's path.
ExportOutcome write_image(const QImage& image, const QString& path, const std::atomic<bool>& cancel)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return cannot_write(path, QObject::tr("the image could not be encoded"));
    return write_bytes(png, path, cancel);
}

ExportOutcome write_bytes(const QByteArray& bytes, const QString& path, const std::atomic<bool>& cancel)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cannot_write(path, file.errorString());
    try {
        put(file, bytes);
    } catch (const WriteFailed& e) {
        const QString why = reason(file, e.error);
        file.cancelWriting();
        return cannot_write(path, why);
    }
    // The bytes go out in one write, so cancel is seen only after it, just before the commit.
    if (cancel) {
        file.cancelWriting();
        return cancelled(path);
    }
    ExportOutcome out = commit(file, path);
    if (out.ok)
        out.message = QObject::tr("Plot written to %1").arg(path);
    return out;
}

PlotExport::PlotExport(QObject* parent)
    : QObject(parent)
{
    // Registered so that finished can carry an ExportOutcome across queued connections.
    qRegisterMetaType<ExportOutcome>();
}

// The job's destructor then waits for the thread.
PlotExport::~PlotExport()
{
    cancel();
}

void PlotExport::cancel()
{
    // The flag first: the query cut off then sees it.
    job_.stop();
    // Only a CSV export sets an interrupter; images run without one.
    if (interrupter_)
        interrupter_->interrupt();
}

bool PlotExport::start_csv(SeriesSource::Opener opener, std::vector<const PlotParameter*> parameters, TimeRange range,
    const QString& path)
{
    // An empty opener starts nothing and reports the refusal as false.
    if (!opener)
        return false;
    auto interrupter = std::make_shared<archive::ConnectionInterrupter>();
    return start(path, interrupter, [this, opener, interrupter, parameters, range, path](const std::atomic<bool>& cancel) {
        std::unique_ptr<SeriesSource> source;
        try {
            // The opener runs on the export's thread, so the connection belongs there. The
            // interrupter is attached right after opening, so cancel can cut off the source's
            // queries.
            source = opener();
            if (source)
                source->interruptible_by(interrupter);
        } catch (const SourceError& e) {
            // A failure to open that follows a cancel counts as the cancel.
            if (cancel)
                return cancelled(path);
            ExportOutcome out;
            out.message = QObject::tr("Export to %1 failed: %2").arg(path, QString::fromStdString(e.what()));
            return out;
        }
        return write_csv(*source, parameters, range, path, cancel, [this](std::size_t frames, int percent) {
            // Runs on the export's thread; the signal is emitted from whatever job_.post hands it
            // to.
            job_.post([this, frames, percent] { emit progress(frames, percent); });
        });
    });
}

bool PlotExport::start_image(QImage image, const QString& path)
{
    return start(path, nullptr, [image = std::move(image), path](const std::atomic<bool>& cancel) {
        return write_image(image, path, cancel);
    });
}

bool PlotExport::start_bytes(QByteArray bytes, const QString& path)
{
    return start(path, nullptr, [bytes = std::move(bytes), path](const std::atomic<bool>& cancel) {
        return write_bytes(bytes, path, cancel);
    });
}

bool PlotExport::start(const QString& path, std::shared_ptr<archive::ConnectionInterrupter> interrupter,
    std::function<ExportOutcome(const std::atomic<bool>& cancel)> work)
{
    // The running check comes before path_ and interrupter_ are replaced, so a refused start
    // leaves the running export's values alone.
    if (job_.running())
        return false;
    path_ = path;
    interrupter_ = std::move(interrupter);
    // The outcome is copied into the function handed back to the job, which emits finished with
    // it.
    return job_.start([this, work = std::move(work)](const std::atomic<bool>& cancel) -> std::function<void()> {
        ExportOutcome outcome = work(cancel);
        return [this, outcome] { emit finished(outcome); };
    });
}

} // namespace tavik::history
