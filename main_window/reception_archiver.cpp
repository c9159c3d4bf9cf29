#include "reception_archiver.h"

#include "archive_error.h"
#include "archive_location.h"
#include "patient_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace tavik {

// Lives on the archiver's thread: the connection is made, used and closed there.
class ArchiveWorker : public QObject {
    Q_OBJECT
public:
    void store(const QString& location, const std::vector<Reception>& batch)
    {
        if (!writer_)
            writer_ = std::make_unique<archive::PatientWriter>(location.toStdString());
        const std::uint64_t before = settled();
        for (const Reception& reception : batch) {
            try {
                writer_->add(reception);
            } catch (const archive::ArchiveError&) {
                // Told by the attempt below, which tries again at once.
            }
        }
        store_waiting(before);
    }

    // The window tries again whatever the failure was: the user may free the archive, or
    // make it writable, while receiving goes on.
    void store_waiting(std::uint64_t before)
    {
        if (!writer_)
            return;
        std::string failure;
        try {
            writer_->store_waiting();
            failure = writer_->reason();
        } catch (const archive::ArchiveError& e) {
            failure = e.what();
        }
        // The recovery is told before the count, so that whoever waits for the count finds
        // the status already mended.
        if (failure.empty() && failing_) {
            failing_ = false;
            emit recovered();
        }
        if (const std::uint64_t now = settled(); now > before)
            emit done(static_cast<quint64>(now - before));
        if (!failure.empty()) {
            failing_ = true;
            emit failed(QString::fromStdString(failure));
            if (!retry_) {
                retry_ = new QTimer(this);
                retry_->setSingleShot(true);
                retry_->setInterval(ReceptionArchiver::kRetryMs);
                connect(retry_, &QTimer::timeout, this, [this] { store_waiting(settled()); });
            }
            retry_->start();
            return;
        }
        if (retry_)
            retry_->stop();
    }

    void close()
    {
        if (retry_)
            retry_->stop();
        writer_.reset();
    }

signals:
    void done(quint64 receptions);
    void failed(const QString& message);
    void recovered();

private:
    // Committed or given up (beyond PatientWriter::kMostWaiting).
    std::uint64_t settled() const { return writer_ ? writer_->committed() + writer_->given_up() : 0; }

    std::unique_ptr<archive::PatientWriter> writer_;
    QTimer* retry_ = nullptr;
    bool failing_ = false;
};

ReceptionArchiver::ReceptionArchiver(std::function<QString()> location, QObject* parent)
    : QObject(parent), location_(std::move(location)), worker_(new ArchiveWorker)
{
    worker_->moveToThread(&thread_);
    connect(worker_, &ArchiveWorker::done, this, [this](quint64 count) { stored_ += count; });
    connect(worker_, &ArchiveWorker::failed, this, [this](const QString& message) {
        if (failed_)
            return;
        failed_ = true;
        emit failed(message);
    });
    connect(worker_, &ArchiveWorker::recovered, this, [this] {
        failed_ = false;
        emit recovered();
    });
    timer_.setSingleShot(true);
    timer_.setInterval(kBatchMs);
    connect(&timer_, &QTimer::timeout, this, &ReceptionArchiver::flush);
    thread_.setObjectName(QStringLiteral("archive"));
}

ReceptionArchiver::~ReceptionArchiver()
{
    flush();
    if (thread_.isRunning()) {
        QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->close(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    delete worker_;
}

void ReceptionArchiver::add(const Reception& reception)
{
    queue_.push_back(reception);
    if (queue_.size() >= kLargestBatch)
        flush();
    else if (!timer_.isActive())
        timer_.start();
}

void ReceptionArchiver::flush()
{
    timer_.stop();
    if (queue_.empty())
        return;
    if (opened_location_.isEmpty()) {
        opened_location_ = location_();
        // The default archive's folder is made on first use, as File > Add to archive does.
        if (opened_location_.toStdString() == archive::default_archive_path())
            QDir().mkpath(QFileInfo(opened_location_).absolutePath());
    }
    // Started with the first reception: a window that never receives has no extra thread.
    if (!thread_.isRunning())
        thread_.start();
    handed_ += queue_.size();
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, location = opened_location_, batch = std::move(queue_)] { worker->store(location, batch); },
        Qt::QueuedConnection);
    queue_.clear();
}

bool ReceptionArchiver::wait_until_stored(int timeout_ms)
{
    flush();
    QElapsedTimer timer;
    timer.start();
    while (stored_ < handed_ && timer.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return stored_ == handed_;
}

} // namespace tavik

#include "reception_archiver.moc"
