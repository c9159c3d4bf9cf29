/*
 * Starts a thread on one chosen core through its creation attributes, and the thread then widens
 * its own affinity back to the set its creator was allowed, so the core is only where it begins.
 * Start carries the body and that allowed set from the constructor to run, and it belongs to the
 * constructor until pthread_create succeeds and to the new thread after that. core_apart picks
 * such a core by counting round the allowed cores while skipping home.
 */
#include "placed_thread.h"

#include <cerrno>
#include <sched.h>
#include <system_error>
#include <utility>

namespace tavik::cli {

struct PlacedThread::Start {
    std::function<void()> body;
    cpu_set_t allowed;
    bool placed;
};

PlacedThread::PlacedThread(int core, std::function<void()> body)
{
    auto start = std::make_unique<Start>();
    start->body = std::move(body);
    start->placed = false;
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    // A core is pinned only when it lies in the creator's affinity set; that set is kept in
    // allowed so that run can restore it.
    if (core >= 0 && core < CPU_SETSIZE && ::sched_getaffinity(0, sizeof start->allowed, &start->allowed) == 0
        && CPU_ISSET(core, &start->allowed)) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        start->placed = ::pthread_attr_setaffinity_np(&attributes, sizeof one, &one) == 0;
    }
    error = ::pthread_create(&thread_, &attributes, &PlacedThread::run, start.get());
    ::pthread_attr_destroy(&attributes);
    // If the pinned start fails with EINVAL, it is retried with default attributes, and placed is
    // cleared so that run leaves affinity alone.
    if (error == EINVAL && start->placed) {
        // The core went out of reach since it was picked: start anywhere.
        start->placed = false;
        error = ::pthread_create(&thread_, nullptr, &PlacedThread::run, start.get());
    }
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    // On either throw above, start still owns Start and frees it, since no thread ever saw it.
    start.release(); // the thread's now
}

PlacedThread::~PlacedThread()
{
    ::pthread_join(thread_, nullptr);
}

void* PlacedThread::run(void* argument) noexcept
{
    // The thread frees Start when body returns; because run is noexcept, a body that throws ends
    // the program.
    const std::unique_ptr<Start> start(static_cast<Start*>(argument));
    // Where it starts is a hint, not a bond: it may go wherever its creator could.
    if (start->placed)
        ::sched_setaffinity(0, sizeof start->allowed, &start->allowed);
    start->body();
    return nullptr;
}

int PlacedThread::core_apart(int home, unsigned index)
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    const bool home_allowed = home >= 0 && home < CPU_SETSIZE && CPU_ISSET(home, &allowed);
    const int others = CPU_COUNT(&allowed) - (home_allowed ? 1 : 0);
    if (others <= 0)
        return -1;
    // With allowed cores {0,1,2,3}, home 1 and index 4, others is 3 and wanted is 1; core 0 counts
    // down to 0, core 1 is skipped without counting, and core 2 is returned.
    int wanted = static_cast<int>(index % static_cast<unsigned>(others));
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (core != home && CPU_ISSET(core, &allowed) && wanted-- == 0)
            return core;
    }
    return -1;
}

} // namespace tavik::cli
