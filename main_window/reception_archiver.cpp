#include "reception_archiver.h"

#include "archive.h"
#include "archive_error.h"
#include "archive_location.h"
#include "archive_writer.h"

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
        location_ = location;
        waiting_.insert(waiting_.end(), batch.begin(), batch.end());
        store_waiting();
    }

    // Also after a failure part of the receptions may have been committed: the archive
    // keeps each reception once, so storing them again adds nothing twice.
    void store_waiting()
    {
        if (waiting_.empty())
            return;
        try {
            if (!archive_) {
                archive_ = std::make_unique<archive::Archive>(location_.toStdString(),
                                                              archive::Archive::Mode::CreateOrOpen);
                writer_ = std::make_unique<archive::ArchiveWriter>(*archive_);
            }
            for (const Reception& reception : waiting_)
                writer_->add(reception);
            writer_->commit();
        } catch (const std::exception& e) {
            // A new connection next time: one to a server that went away stays broken.
            close();
            if (waiting_.size() > ReceptionArchiver::kMostWaiting) {
                const auto given_up = waiting_.size() - ReceptionArchiver::kMostWaiting;
                waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(given_up));
                emit done(static_cast<quint64>(given_up));
            }
            failing_ = true;
            emit failed(QString::fromStdString(e.what()));
            if (!retry_) {
                retry_ = new QTimer(this);
                retry_->setSingleShot(true);
                retry_->setInterval(ReceptionArchiver::kRetryMs);
                connect(retry_, &QTimer::timeout, this, &ArchiveWorker::store_waiting);
            }
            retry_->start();
            return;
        }
        const auto stored = static_cast<quint64>(waiting_.size());
        waiting_.clear();
        emit done(stored);
        if (failing_) {
            failing_ = false;
            emit recovered();
        }
    }

    void close()
    {
        if (retry_)
            retry_->stop();
        writer_.reset();
        archive_.reset();
    }

signals:
    void done(quint64 receptions);
    void failed(const QString& message);
    void recovered();

private:
    QString location_;
    std::unique_ptr<archive::Archive> archive_;
    std::unique_ptr<archive::ArchiveWriter> writer_;
    std::vector<Reception> waiting_;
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
