#include "reception_archiver.h"

#include "archive_error.h"
#include "archive_location.h"
#include "connection_interrupter.h"
#include "patient_writer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <deque>
#include <memory>

namespace tavik {

std::string ReceivedFrames::key(const FrameBuffer& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.data()), kFrameLength);
}

void ReceivedFrames::add(const FrameBuffer& frame)
{
    std::string bytes = key(frame);
    const std::lock_guard<std::mutex> lock(mutex_);
    frames_.insert(std::move(bytes));
}

bool ReceivedFrames::holds(const FrameBuffer& frame) const
{
    const std::string bytes = key(frame);
    const std::lock_guard<std::mutex> lock(mutex_);
    return frames_.count(bytes) > 0;
}

// Lives on the archiver's thread: the connection is made, used and closed there.
class ArchiveWorker : public QObject {
    Q_OBJECT
public:
    ArchiveWorker(std::shared_ptr<archive::ConnectionInterrupter> interrupter, std::shared_ptr<ReceivedFrames> stored)
        : interrupter_(std::move(interrupter)), stored_(std::move(stored))
    {
    }

    void store(const QString& location, const std::vector<Reception>& batch)
    {
        if (!writer_) {
            writer_ = std::make_unique<archive::PatientWriter>(location.toStdString());
            writer_->interruptible_by(interrupter_);
        }
        const std::uint64_t before = settled();
        const std::uint64_t given_up_before = writer_->given_up();
        for (const Reception& reception : batch) {
            uncommitted_.push_back(reception.frame);
            try {
                writer_->add(reception);
            } catch (const archive::ArchiveError&) {
                // Told by the attempt below, which tries again at once.
            }
        }
        store_waiting(before, given_up_before);
    }

    // The window tries again whatever the failure was: the user may free the archive, or
    // make it writable, while receiving goes on.
    void store_waiting(std::uint64_t before, std::uint64_t given_up_before)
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
        note_committed(given_up_before);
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
                connect(retry_, &QTimer::timeout, this,
                        [this] { store_waiting(settled(), writer_ ? writer_->given_up() : 0); });
            }
            retry_->start();
            return;
        }
        if (retry_)
            retry_->stop();
    }

    // What was handed over and not stored goes with the writer: left_ tells how much.
    void close()
    {
        if (retry_)
            retry_->stop();
        if (writer_) {
            left_ = writer_->waiting() + writer_->given_up();
            left_reason_ = writer_->reason();
        }
        writer_.reset();
    }
    // After close, once the thread has ended.
    std::size_t left() const { return left_; }
    const std::string& left_reason() const { return left_reason_; }

signals:
    void done(quint64 receptions);
    void failed(const QString& message);
    void recovered();

private:
    // Committed or given up (beyond PatientWriter::kMostWaiting).
    std::uint64_t settled() const { return writer_ ? writer_->committed() + writer_->given_up() : 0; }

    // The writer keeps what it has not committed in the order it was handed in, and lets
    // it go from the front, committed or given up: what left it is stored, unless some was
    // given up meanwhile, which cannot be told apart (then none is counted as stored).
    void note_committed(std::uint64_t given_up_before)
    {
        const std::size_t waiting = std::min(uncommitted_.size(), writer_->waiting());
        const bool gave_up = writer_->given_up() != given_up_before;
        for (std::size_t left = uncommitted_.size() - waiting; left > 0; --left) {
            if (!gave_up)
                stored_->add(uncommitted_.front());
            uncommitted_.pop_front();
        }
    }

    const std::shared_ptr<archive::ConnectionInterrupter> interrupter_;
    const std::shared_ptr<ReceivedFrames> stored_;
    std::unique_ptr<archive::PatientWriter> writer_;
    std::deque<FrameBuffer> uncommitted_; // handed to writer_, in its order
    QTimer* retry_ = nullptr;
    bool failing_ = false;
    std::size_t left_ = 0;
    std::string left_reason_;
};

ReceptionArchiver::ReceptionArchiver(std::function<QString()> location, QObject* parent)
    : QObject(parent), location_(std::move(location)),
      interrupter_(std::make_shared<archive::ConnectionInterrupter>())
{
    worker_ = new ArchiveWorker(interrupter_, received_);
    worker_->moveToThread(&thread_);
    connect(worker_, &ArchiveWorker::done, this, [this](quint64 count) {
        stored_ += count;
        // The archive answers: the wait starts again from here, or ends.
        if (stored_ < handed_) {
            silence_timer_.start();
            return;
        }
        silence_timer_.stop();
        if (silence_said_) {
            silence_said_ = false;
            failed_ = false;
            emit recovered();
        }
    });
    connect(worker_, &ArchiveWorker::failed, this, [this](const QString& message) {
        if (failed_)
            return;
        failed_ = true;
        emit failed(message);
    });
    connect(worker_, &ArchiveWorker::recovered, this, [this] {
        failed_ = false;
        silence_said_ = false;
        emit recovered();
    });
    silence_timer_.setSingleShot(true);
    silence_timer_.setInterval(kSilenceMs);
    connect(&silence_timer_, &QTimer::timeout, this, [this] {
        if (failed_ || stored_ >= handed_)
            return;
        failed_ = true;
        silence_said_ = true;
        emit failed(QStringLiteral("no answer from the archive for %1 s").arg(silence_timer_.interval() / 1000.0));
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
        // After the batches handed over before it.
        QMetaObject::invokeMethod(
            worker_, [worker = worker_] {
                worker->close();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        bool cut_off = false;
        if (!thread_.wait(QDeadlineTimer(kEndWaitMs))) {
            // Its statement fails at once; one still connecting ends with the connect timeout.
            cut_off = interrupter_->interrupt();
            thread_.wait();
        }
        if (const std::size_t left = worker_->left(); left > 0) {
            std::string why = cut_off ? "no answer from the archive within " + std::to_string(kEndWaitMs / 1000) + " s"
                                      : worker_->left_reason();
            if (why.empty())
                why = "the archive did not take them";
            qWarning().noquote() << QStringLiteral("tavik: %1 received frame%2 not stored in the archive: %3")
                                        .arg(left)
                                        .arg(left == 1 ? "" : "s")
                                        .arg(QString::fromStdString(why));
        }
    }
    delete worker_;
}

std::shared_ptr<const ReceivedFrames> ReceptionArchiver::stored_frames(const QString& location) const
{
    return !opened_location_.isEmpty() && opened_location_ == location ? received_ : nullptr;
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
    if (stored_ == handed_)
        silence_timer_.start();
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
