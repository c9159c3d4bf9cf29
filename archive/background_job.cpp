#include "background_job.h"

namespace tavik::archive {

BackgroundJob::BackgroundJob(QObject* parent)
    : QObject(parent)
{
}

BackgroundJob::~BackgroundJob()
{
    stop();
    // What the thread posted meanwhile is dropped with this object.
    join();
}

void BackgroundJob::stop()
{
    if (stop_)
        *stop_ = true;
}

void BackgroundJob::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool BackgroundJob::start(Work work)
{
    if (running_)
        return false;
    join(); // the last one has ended: its end came in
    running_ = true;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, work = std::move(work), stop = stop_]() mutable {
        std::function<void()> done = work(*stop);
        // What the work holds (the owner's strings, a shared text) is let go before its end
        // is posted: once the owner sees the end, no copy of it is still being released here.
        work = nullptr;
        QMetaObject::invokeMethod(this, [this, done = std::move(done)] {
            running_ = false;
            if (done)
                done();
        }, Qt::QueuedConnection);
    });
    return true;
}

void BackgroundJob::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, [this, f = std::move(f)] {
        if (running_)
            f();
    }, Qt::QueuedConnection);
}

} // namespace tavik::archive
