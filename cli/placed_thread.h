#pragma once
// A thread that starts on a chosen core and is then free to move. Where the cores share
// no cache (some virtual machines) the scheduler wakes a new thread on its creator's core
// and takes several ticks to part them, while the creator keeps that core busy: for a
// run of a few tens of milliseconds, most of it.

#include <functional>
#include <memory>
#include <pthread.h>

namespace tavik::cli {

class PlacedThread {
public:
    // Runs body on a new thread that starts on core, when that is one of the cores this
    // thread may run on, and may afterwards run on any of them. Throws std::system_error
    // when no thread can be started, as std::thread does.
    PlacedThread(int core, std::function<void()> body);
    ~PlacedThread(); // joins
    PlacedThread(const PlacedThread&) = delete;
    PlacedThread& operator=(const PlacedThread&) = delete;

    // The index-th core other than home that the calling thread may run on, counting
    // round; -1 when there is none.
    static int core_apart(int home, unsigned index);

private:
    struct Start;
    static void* run(void* start) noexcept;

    pthread_t thread_{};
};

} // namespace tavik::cli
