/*
 * Runs a mosquitto process from a temporary folder holding its own config, on a port picked free
 * on the loopback address, and returns from start only once that port accepts connections. pause,
 * resume and stop act on the child with signals, and the destructor stops it and deletes the
 * folder. Publisher connects through libmosquitto with a background network thread and counts sent
 * QoS 1 messages and acknowledgements under one mutex, so wait_all can block until the two counts
 * meet. A Publisher is built with the port of a broker that is already listening.
 */
#pragma once
// A real mosquitto broker on 127.0.0.1, started and stopped by a test or benchmark, and a
// publisher that waits until the broker has taken each message. Header-only; link
// libmosquitto.

#include <mosquitto.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavik::testing {

// A port that was free a moment ago on 127.0.0.1.
inline int free_loopback_port()
{
    // Binding to port 0 lets the kernel pick a port, which getsockname reads back. The socket is
    // closed before returning, so the port is only known to be free at that moment.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    ::close(fd);
    return ntohs(address.sin_port);
}

// A connect succeeds only once something listens on the port, which makes this the readiness probe
// polled by start.
inline bool port_answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class LoopbackBroker {
public:
    explicit LoopbackBroker(std::string extra_config = {}) : port_(free_loopback_port())
    {
        char pattern[] = "/tmp/tavik-broker-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("cannot make a folder for the broker");
        folder_ = pattern;
        std::ofstream config(folder_ / "mosquitto.conf");
        config << "listener " << port_ << " 127.0.0.1\n"
               << "persistence false\n";
        // Anonymous clients are allowed unless extra_config decides that itself, so Publisher can
        // connect without credentials. extra_config is written last, after the generated lines.
        if (extra_config.find("allow_anonymous") == std::string::npos)
            config << "allow_anonymous true\n";
        // As root the broker would switch to the user "mosquitto", who may not exist.
        if (::geteuid() == 0)
            config << "user root\n";
        config << extra_config;
        config.close();
        // A constructor that throws gets no destructor call, so the folder is removed here before
        // the error goes on.
        try {
            start();
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            throw;
        }
    }
    ~LoopbackBroker()
    {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LoopbackBroker(const LoopbackBroker&) = delete;
    LoopbackBroker& operator=(const LoopbackBroker&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }

    void start()
    {
        // start does nothing while a child is known. After stop it starts a new process with the
        // same config file and port.
        if (pid_ > 0)
            return;
        const std::string config = (folder_ / "mosquitto.conf").string();
        const std::string log = (folder_ / "mosquitto.log").string();
        pid_ = ::fork();
        // In the child, output goes to mosquitto.log so the start errors can name it. If exec
        // fails, _Exit(127) ends the copy without running the parent's exit handlers or
        // destructors.
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            ::execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        // Polls every 10 ms for up to 10 s. A child that has already ended, for example on a bad
        // config, is reaped and reported at once instead of waiting out the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_answers(port_)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("mosquitto ended at start; see " + log);
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("mosquitto did not listen within 10 s; see " + log);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The broker stops answering while its system still takes the bytes sent to it, as
    // when its host hangs.
    void pause()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGSTOP);
    }
    void resume()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT); // a paused broker takes its SIGTERM only once it runs
        // 500 rounds of 10 ms give the broker about 5 s to end on SIGTERM before SIGKILL. pid_ is
        // then -1, so later calls to stop, pause or resume do nothing.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int port_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// Publishes with QoS 1 and waits for the broker's acknowledgements.
class Publisher {
public:
    explicit Publisher(int port)
    {
        mosquitto_lib_init();
        // this is passed as the user data so the static callback can reach the counters.
        mosq_ = mosquitto_new(nullptr, true, this);
        // Runs on the loop thread for each acknowledged publish and wakes any wait_all.
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
            auto* publisher = static_cast<Publisher*>(self);
            {
                std::lock_guard<std::mutex> lock(publisher->mutex_);
                ++publisher->acknowledged_;
            }
            publisher->done_.notify_all();
        });
        // 0 lifts the limit on messages awaiting acknowledgement.
        mosquitto_max_inflight_messages_set(mosq_, 0);
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the publisher cannot connect");
        mosquitto_loop_start(mosq_);
    }
    ~Publisher()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void publish(const std::string& topic, const std::string& payload, bool retain = false)
    {
        if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain)
            != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("publish failed");
        // sent_ grows only after mosquitto_publish returns, and the acknowledgement may already
        // have been counted by then. That is why wait_all compares with >=.
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_;
    }

    // True when the broker took every message within the time.
    bool wait_all(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked under the mutex. With 3 sent and 2 acknowledged it keeps
        // waiting and returns false if the timeout passes first.
        return done_.wait_for(lock, timeout, [this] { return acknowledged_ >= sent_; });
    }

private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t acknowledged_ = 0;
    std::uint64_t sent_ = 0;
};

} // namespace tavik::testing
