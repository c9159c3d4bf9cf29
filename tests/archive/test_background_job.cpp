// A background job's work lets go of what it holds (the owner's strings, a shared text)
// on its own thread before its end comes in: from then on the owner may change or free
// what it shared without a thread still reading or releasing it.

#include "background_job.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using tavik::archive::BackgroundJob;

// Slow to go, as a large capture is, so that an end posted before it went would be
// handled long before it has. Only the copy let go on the job's thread is slow.
struct SlowToGo {
    std::shared_ptr<std::atomic<bool>> gone;
    std::thread::id owner = std::this_thread::get_id();
    ~SlowToGo()
    {
        if (std::this_thread::get_id() == owner)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        *gone = true;
    }
};

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(BackgroundJob, WhatTheWorkHeldIsGoneWhenItsEndComesIn)
{
    const auto gone = std::make_shared<std::atomic<bool>>(false);
    const auto text = std::make_shared<const std::string>("shared, not copied");
    bool ended = false;
    bool gone_at_end = false;
    long text_holders_at_end = 0;
    std::thread::id ended_on;

    BackgroundJob job;
    ASSERT_TRUE(job.start([slow = SlowToGo{gone}, text, outer = &text, &ended, &gone_at_end, &text_holders_at_end,
                              &ended_on](const std::atomic<bool>&) -> std::function<void()> {
        EXPECT_EQ(*text, "shared, not copied");
        return [gone = slow.gone, outer, &ended, &gone_at_end, &text_holders_at_end, &ended_on] {
            ended = true;
            ended_on = std::this_thread::get_id();
            gone_at_end = *gone;
            text_holders_at_end = outer->use_count();
        };
    }));
    EXPECT_TRUE(job.running());
    EXPECT_FALSE(job.start([](const std::atomic<bool>&) { return std::function<void()>(); }));

    ASSERT_TRUE(wait_until([&] { return ended; }));
    EXPECT_FALSE(job.running());
    EXPECT_EQ(ended_on, std::this_thread::get_id());
    EXPECT_TRUE(gone_at_end);
    // Only the test's own: the owner may now write into it in place.
    EXPECT_EQ(text_holders_at_end, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
