#include "live_archive.h"

#include "backoff.h"
#include "reception.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tavik::cli {

namespace {
const char* const kProgram = "tavik-decode";
using Clock = std::chrono::steady_clock;
// A quiet source's last frames are committed within about a second all the same.
constexpr std::chrono::milliseconds kCommitCheck{200};
} // namespace

// What the event loop's thread and the archive's thread share, under mutex. Both hold it,
// so that a thread left behind at the end never outlives it.
struct LiveArchive::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    QObject* teller = nullptr;
    std::function<void(const std::string&)> refused;

    bool opened = false; // the open was tried; open_error says how it went
    std::string open_error;

    std::deque<Reception> handed; // not yet taken by the archive's thread
    std::uint64_t handed_total = 0;
    std::uint64_t dropped = 0; // given up from handed, the oldest first
    bool ending = false;
    bool left_behind = false; // the end waits no longer: nothing more is told

    // The archive's thread's last look at the sink.
    std::string summary;
    std::string reason;
    std::uint64_t committed = 0, waiting = 0, given_up = 0;
    bool refused_seen = false;
    bool done = false;
};

// On the archive's thread: the sink is opened, used and closed there.
class LiveArchive::Worker {
public:
    explicit Worker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void run(const OpenArchive& open)
    {
        std::string error;
        try {
            sink_ = open();
            if (!sink_)
                error = "no archive to open";
        } catch (const std::exception& e) {
            error = e.what();
        }
        {
            const std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->opened = true;
            shared_->open_error = error;
        }
        shared_->changed.notify_all();
        if (!sink_)
            return;

        Clock::time_point next_check = Clock::now() + kCommitCheck;
        std::deque<Reception> batch;
        for (bool end = false; !end;) {
            {
                std::unique_lock<std::mutex> lock(shared_->mutex);
                const Clock::time_point until = retry_at_ ? std::min(next_check, *retry_at_) : next_check;
                shared_->changed.wait_until(lock, until, [&] { return !shared_->handed.empty() || shared_->ending; });
                batch.swap(shared_->handed);
                end = shared_->ending;
            }
            for (const Reception& reception : batch)
                use([&] { sink_->store(reception); });
            batch.clear();
            const Clock::time_point now = Clock::now();
            if (!end && now >= next_check) {
                use([this] { sink_->commit_if_due(); });
                next_check = now + kCommitCheck;
            }
            if (!end && retry_at_ && now >= *retry_at_)
                try_again();
            if (!end)
                look();
        }
        finish();
    }

private:
    template <typename Work>
    void use(const Work& work)
    {
        if (refused_)
            return;
        try {
            work();
        } catch (const std::exception& e) {
            refused_ = true;
            retry_at_.reset();
            tell_refused(e.what());
            return;
        }
        const std::string reason = sink_->away_reason();
        if (reason.empty() || away_ || ending_)
            return;
        away_ = true;
        backoff_.reset();
        const int delay = backoff_.next_delay_ms();
        std::fprintf(stderr, "%s: %s; receptions wait for it, tried again in %d s\n", kProgram, reason.c_str(),
                     delay / 1000);
        retry_at_ = Clock::now() + std::chrono::milliseconds(delay);
    }

    void try_again()
    {
        const std::uint64_t waiting = sink_->waiting();
        use([this] { sink_->try_again(); });
        if (refused_)
            return;
        if (!sink_->away_reason().empty()) {
            retry_at_ = Clock::now() + std::chrono::milliseconds(backoff_.next_delay_ms());
            return;
        }
        retry_at_.reset();
        tell_back(waiting);
    }

    void tell_back(std::uint64_t stored)
    {
        away_ = false;
        std::fprintf(stderr, "%s: archive back; %llu waiting %s stored\n", kProgram,
                     static_cast<unsigned long long>(stored), stored == 1 ? "reception" : "receptions");
    }

    // Said on the event loop's thread, which then ends the run; one said during the last
    // attempt is said when the end has waited for it.
    void tell_refused(const std::string& message)
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->left_behind)
            return;
        QMetaObject::invokeMethod(shared_->teller, [shared = shared_, message] { shared->refused(message); },
                                  Qt::QueuedConnection);
    }

    // Receptions are counted here as the sink counts them: each handed to it is waiting,
    // committed or given up.
    void look()
    {
        std::string summary = sink_->summary();
        std::string reason = refused_ ? std::string() : sink_->away_reason();
        const std::uint64_t waiting = sink_->waiting(), given_up = sink_->given_up();
        const std::uint64_t committed = sink_->frames() - waiting - given_up;
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->summary = std::move(summary);
        shared_->reason = std::move(reason);
        shared_->committed = committed;
        shared_->waiting = waiting;
        shared_->given_up = given_up;
        shared_->refused_seen = refused_;
    }

    // Whatever waits gets one last attempt; the connection closes on this thread.
    void finish()
    {
        ending_ = true;
        retry_at_.reset();
        if (!refused_) {
            const std::uint64_t waiting = sink_->waiting();
            use([this] { sink_->finish(); });
            if (!refused_ && away_ && sink_->away_reason().empty())
                tell_back(waiting);
        }
        look();
        sink_.reset();
        {
            const std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->done = true;
        }
        shared_->changed.notify_all();
    }

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ArchiveSink> sink_;
    receive::Backoff backoff_;
    std::optional<Clock::time_point> retry_at_;
    bool away_ = false;
    bool refused_ = false;
    bool ending_ = false; // the last attempt: the summary tells how it went
};

LiveArchive::LiveArchive(const OpenArchive& open, std::function<void(const std::string&)> refused)
    : shared_(std::make_shared<Shared>())
{
    shared_->teller = &teller_;
    shared_->refused = std::move(refused);
    thread_ = std::thread([shared = shared_, open] { Worker(shared).run(open); });
    std::string error;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->changed.wait(lock, [this] { return shared_->opened; });
        error = shared_->open_error;
    }
    if (!error.empty()) {
        thread_.join();
        finished_ = true;
        throw std::runtime_error(error);
    }
}

LiveArchive::~LiveArchive()
{
    if (!finished_)
        finish();
}

void LiveArchive::store(const Reception& reception)
{
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->handed.push_back(reception);
        ++shared_->handed_total;
        // Only while the archive's thread is held up (a statement on a silent server).
        if (shared_->handed.size() + shared_->waiting > ArchiveSink::kMostWaiting) {
            shared_->handed.pop_front();
            ++shared_->dropped;
        }
    }
    shared_->changed.notify_all();
}

LiveArchive::Outcome LiveArchive::finish()
{
    finished_ = true;
    Outcome outcome;
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->ending = true;
        shared_->changed.notify_all();
        done = shared_->changed.wait_for(lock, kEndWait, [this] { return shared_->done; });
        if (!done)
            shared_->left_behind = true;
        const Shared& seen = *shared_;
        outcome.refused = seen.refused_seen;
        outcome.summary = seen.summary;
        outcome.given_up = seen.given_up + seen.dropped;
        outcome.waiting = seen.handed_total - seen.dropped - seen.committed - seen.given_up;
        outcome.left_behind = !done;
        outcome.reason = done ? seen.reason
                              : "no answer from the archive within " + std::to_string(kEndWait.count()) + " s";
    }
    if (done) {
        thread_.join();
        // A refusal the event loop had no turn to say.
        QCoreApplication::sendPostedEvents(&teller_, QEvent::MetaCall);
    } else {
        thread_.detach();
    }
    return outcome;
}

} // namespace tavik::cli
