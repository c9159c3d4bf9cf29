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
        if (!broken_) {
            try {
                if (!archive_) {
                    archive_ = std::make_unique<archive::Archive>(location.toStdString(),
                                                                  archive::Archive::Mode::CreateOrOpen);
                    writer_ = std::make_unique<archive::ArchiveWriter>(*archive_);
                }
                for (const Reception& reception : batch)
                    writer_->add(reception);
                writer_->commit();
            } catch (const std::exception& e) {
                broken_ = true;
                close();
                emit failed(QString::fromStdString(e.what()));
            }
        }
        emit done(static_cast<quint64>(batch.size()));
    }

    void close()
    {
        writer_.reset();
        archive_.reset();
    }

signals:
    void done(quint64 receptions);
    void failed(const QString& message);

private:
    std::unique_ptr<archive::Archive> archive_;
    std::unique_ptr<archive::ArchiveWriter> writer_;
    bool broken_ = false;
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
