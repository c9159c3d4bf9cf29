#pragma once
// One piece of work at a time on a thread of its own: a window hands it what it needs,
// the work opens its own connection to the archive there, and the window's thread never
// waits on a lock, a disk or a server. What the work hands back (its progress, its end)
// runs on the thread that owns the job, and is dropped once the job is gone.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tavik::archive {

class BackgroundJob : public QObject {
public:
    explicit BackgroundJob(QObject* parent = nullptr);
    // Asks the work to stop and waits for its thread: the work decides how soon it stops
    // (a writer after its current transaction).
    ~BackgroundJob() override;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // On the job's thread: the work, told by stop when it should end early. It returns
    // what is done with its result on the owner's thread (may be empty). The work, and
    // what it holds, is gone before that runs.
    using Work = std::function<std::function<void()>(const std::atomic<bool>& stop)>;

    // From start until the function the work returned has run.
    bool running() const { return running_; }

    // Refused (false) while a work runs.
    bool start(Work work);

    // From the work: f runs on the owner's thread, in order, while the job still runs.
    void post(std::function<void()> f);

    // The running work is told to stop; its end is still reported.
    void stop();

private:
    void join();

    bool running_ = false;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

} // namespace tavik::archive
