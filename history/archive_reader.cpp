#include "archive_reader.h"

#include "connection_interrupter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavik::history {

namespace {

std::atomic<int> running{0};

// As the application goes: a read under way closes its connection on its own thread, which
// must happen before the program's globals go. One stuck on a silent server is not waited
// for long.
void wait_at_exit()
{
    if (!ArchiveReader::wait_for_threads(std::chrono::milliseconds(ArchiveReader::kExitWaitMs)))
        qWarning("tavik: a read of the archive did not end in %d s; leaving it", ArchiveReader::kExitWaitMs / 1000);
}

} // namespace

struct ArchiveReader::Shared {
    struct Job {
        QString key;
        quint64 number = 0;
        Work work;
        Failed failed;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    // Set by the reader when it goes; from then on nothing is handed to it.
    bool closed = false;
    ArchiveReader* reader = nullptr;
    SeriesSource::Opener opener;
    const std::shared_ptr<archive::ConnectionInterrupter> interrupter = std::make_shared<archive::ConnectionInterrupter>();
};

ArchiveReader::ArchiveReader(SeriesSource::Opener opener, SeriesSource* source, QObject* parent)
    : QObject(parent), source_(source)
{
    slow_timer_ = new QTimer(this);
    slow_timer_->setSingleShot(true);
    slow_timer_->setInterval(kSlowMs);
    connect(slow_timer_, &QTimer::timeout, this, [this] {
        if (busy() && !slow_shown_) {
            slow_shown_ = true;
            emit slow(true);
        }
    });
    if (!opener)
        return;
    static const bool waited_for_at_exit = (qAddPostRoutine(wait_at_exit), true);
    (void)waited_for_at_exit;
    shared_ = std::make_shared<Shared>();
    shared_->reader = this;
    shared_->opener = std::move(opener);
    ++running;
    std::thread(run, shared_).detach();
}

ArchiveReader::~ArchiveReader()
{
    if (!shared_)
        return;
    // Answers already posted go with this object; the thread posts none after this.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = true;
    shared_->reader = nullptr;
    shared_->queue.clear();
    shared_->wake.notify_all();
    shared_->interrupter->interrupt();
}

int ArchiveReader::threads_running()
{
    return running;
}

bool ArchiveReader::wait_for_threads(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running > 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ArchiveReader::run(std::shared_ptr<Shared> shared)
{
    std::unique_ptr<SeriesSource> source;
    // A server out of reach is not asked again at every request: each try may wait for
    // the network as long as the connect timeout.
    std::chrono::steady_clock::time_point next_open{};
    std::string open_failure;
    bool open_lost = false;
    const auto open = [&]() -> SeriesSource& {
        if (source)
            return *source;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_open) {
            if (open_lost)
                throw ConnectionLost(open_failure);
            throw SourceError(open_failure);
        }
        try {
            source = shared->opener();
        } catch (const SourceError& e) {
            next_open = now + std::chrono::seconds(2);
            open_failure = e.what();
            open_lost = dynamic_cast<const ConnectionLost*>(&e) != nullptr;
            throw;
        }
        if (!source)
            throw SourceError("archive: no connection could be made");
        source->interruptible_by(shared->interrupter);
        return *source;
    };
    // Connected before the first request, while the window is drawn.
    try {
        open();
    } catch (const SourceError&) {
    }
    for (;;) {
        Shared::Job job;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
            if (shared->closed)
                break;
            job = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        Answer answer;
        try {
            answer = job.work(open());
        } catch (const ConnectionLost& e) {
            answer = [failed = job.failed, message = QString::fromStdString(e.what())] { failed(message, true); };
        } catch (const SourceError& e) {
            answer = [failed = job.failed, message = QString::fromStdString(e.what())] { failed(message, false); };
        }
        // The window's refresh is to find what a writer stored since: a snapshot would
        // never show it. The next request opens the archive anew, and decides anew how.
        if (source && !source->keep_between_requests())
            source.reset();
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->closed)
            break;
        ArchiveReader* reader = shared->reader;
        // Posted under the lock: the reader cannot go meanwhile, and takes the event with it
        // if it goes before the event is handled.
        QMetaObject::invokeMethod(
            reader, [reader, key = job.key, number = job.number, answer = std::move(answer)] {
                reader->deliver(key, number, answer);
            },
            Qt::QueuedConnection);
    }
    // The connection belongs to this thread: closed here, whenever the window went.
    source.reset();
    --running;
}

void ArchiveReader::ask(const QString& key, Work work, Failed failed)
{
    const bool was_busy = busy();
    const quint64 number = ++asked_;
    latest_[key] = number;
    if (!shared_) {
        Answer answer;
        try {
            answer = source_ ? work(*source_) : Answer();
        } catch (const ConnectionLost& e) {
            answer = [failed, message = QString::fromStdString(e.what())] { failed(message, true); };
        } catch (const SourceError& e) {
            answer = [failed, message = QString::fromStdString(e.what())] { failed(message, false); };
        }
        deliver(key, number, answer);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        auto& queue = shared_->queue;
        for (auto it = queue.begin(); it != queue.end();)
            it = it->key == key ? queue.erase(it) : it + 1;
        queue.push_back({key, number, std::move(work), std::move(failed)});
        shared_->wake.notify_one();
    }
    busy_changed(was_busy);
}

void ArchiveReader::drop(const QString& key)
{
    const bool was_busy = busy();
    latest_.erase(key);
    if (shared_) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        auto& queue = shared_->queue;
        for (auto it = queue.begin(); it != queue.end();)
            it = it->key == key ? queue.erase(it) : it + 1;
    }
    busy_changed(was_busy);
}

void ArchiveReader::deliver(const QString& key, quint64 number, const Answer& answer)
{
    const auto it = latest_.find(key);
    if (it == latest_.end() || it->second != number)
        return; // asked again since, or dropped
    const bool was_busy = busy();
    latest_.erase(it);
    // The answer may ask again: the reader's state is settled before it runs.
    if (answer)
        answer();
    busy_changed(was_busy);
}

void ArchiveReader::busy_changed(bool was_busy)
{
    if (busy() == was_busy)
        return;
    if (busy()) {
        slow_timer_->start();
        return;
    }
    slow_timer_->stop();
    if (slow_shown_) {
        slow_shown_ = false;
        emit slow(false);
    }
}

} // namespace tavik::history
