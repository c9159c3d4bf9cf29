#include "connection_interrupter.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <vector>

using namespace tavik::archive;
using namespace std::chrono_literals;

namespace {

// Two ends of a connection; the first stands for a database connection's socket.
struct SocketPair {
    int ours = -1;
    int peer = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair()
    {
        ::close(ours);
        ::close(peer);
    }
    // Whether a read finds the end of the stream rather than nothing yet.
    bool cut_off() const
    {
        char c;
        return ::recv(ours, &c, 1, MSG_DONTWAIT) == 0;
    }
};

} // namespace

TEST(ConnectionInterrupter, EndsAReadBlockedOnTheAttachedSocket)
{
    SocketPair s;
    ASSERT_GE(s.ours, 0);
    ConnectionInterrupter interrupter;
    interrupter.attach(s.ours);
    auto read = std::async(std::launch::async, [&] {
        char c;
        return ::recv(s.ours, &c, 1, 0);
    });
    EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
    interrupter.interrupt();
    const bool ended = read.wait_for(5s) == std::future_status::ready;
    if (!ended) // let the reader go rather than hang on the future
        ::send(s.peer, "x", 1, MSG_NOSIGNAL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(read.get(), 0);
    EXPECT_TRUE(interrupter.interrupted());
}

TEST(ConnectionInterrupter, CutsOffOnlyTheSocketAttachedWhenOrAfterItIsInterrupted)
{
    enum Step { Attach, Detach, Interrupt };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool cut;
        bool said_cut; // what interrupt() answered: an open connection was there to break
    };
    const Case cases[] = {
        {"attached, then interrupted", {Attach, Interrupt}, true, true},
        {"interrupted while connecting, then attached", {Interrupt, Attach}, true, false},
        {"detached before its close, then interrupted", {Attach, Detach, Interrupt}, false, false},
        {"interrupted, never attached", {Interrupt}, false, false},
        {"attached, never interrupted", {Attach}, false, false},
    };
    for (const Case& c : cases) {
        SocketPair s;
        ASSERT_GE(s.ours, 0);
        ConnectionInterrupter interrupter;
        bool said_cut = false;
        for (const Step step : c.steps) {
            if (step == Attach)
                interrupter.attach(s.ours);
            else if (step == Detach)
                interrupter.detach();
            else
                said_cut = interrupter.interrupt();
        }
        EXPECT_EQ(s.cut_off(), c.cut) << c.name;
        EXPECT_EQ(said_cut, c.said_cut) << c.name;
        // A socket left alone still carries data.
        if (!c.cut) {
            char byte = 0;
            ASSERT_EQ(::send(s.peer, "x", 1, MSG_NOSIGNAL), 1);
            EXPECT_EQ(::recv(s.ours, &byte, 1, 0), 1) << c.name;
        }
    }
}
