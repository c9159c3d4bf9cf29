#pragma once
// Notes each turn of the event loop (through a zero-timeout timer) and keeps the longest
// wait between two: by the clock, and by the thread's own CPU time (the gap on an idle
// machine). A keystroke waits at least that long.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

class EventLoopGaps {
public:
    EventLoopGaps()
    {
        turn_.setInterval(0);
        QObject::connect(&turn_, &QTimer::timeout, [this] {
            ++turns_;
            note();
        });
    }

    // From now on; the gaps end with the last note().
    void start()
    {
        last_cpu_ms_ = thread_cpu_ms();
        clock_.start();
        turn_.start();
    }

    // A turn that the work itself marks, such as its end.
    void note()
    {
        const qint64 now = clock_.nsecsElapsed();
        const double cpu_ms = thread_cpu_ms();
        longest_ms_ = std::max(longest_ms_, (now - last_ns_) / 1e6);
        longest_cpu_ms_ = std::max(longest_cpu_ms_, cpu_ms - last_cpu_ms_);
        last_ns_ = now;
        last_cpu_ms_ = cpu_ms;
    }

    double elapsed_seconds() const { return clock_.nsecsElapsed() / 1e9; }

    void report(benchmark::State& state) const
    {
        state.counters["longest_gap_ms"] = longest_ms_;
        state.counters["longest_gap_cpu_ms"] = longest_cpu_ms_;
        state.counters["turns"] = turns_;
    }

private:
    static double thread_cpu_ms()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }

    QTimer turn_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    double last_cpu_ms_ = 0;
    double longest_ms_ = 0;
    double longest_cpu_ms_ = 0;
    int turns_ = 0;
};
