#pragma once
// A program run by a test or benchmark with its standard output and error on pipes, read
// with time limits, signalled and waited for; its standard input a pipe too when asked.

#include <poll.h>

#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavik::testing {

// Another user for a child of a test run as root: no passwd entry is needed. The child
// makes its files as that user would (umask 022).
struct RunAs {
    uid_t uid;
    gid_t gid;
};

// In a forked child: false when it cannot become that user.
inline bool become(const RunAs& as)
{
    ::umask(022);
    return ::setgroups(0, nullptr) == 0 && ::setgid(as.gid) == 0 && ::setuid(as.uid) == 0;
}

class ChildProcess {
public:
    // with_input: standard input is a pipe that write_input fills and close_input ends;
    // else the child shares the test's. as: run as that user.
    explicit ChildProcess(const std::vector<std::string>& argv, bool with_input = false,
                          std::optional<RunAs> as = std::nullopt)
    {
        int out[2], err[2], in[2] = {-1, -1};
        if (::pipe(out) != 0 || ::pipe(err) != 0 || (with_input && ::pipe(in) != 0))
            throw std::runtime_error("pipe failed");
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (with_input) {
                ::dup2(in[0], STDIN_FILENO);
                ::close(in[0]);
                ::close(in[1]);
            }
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(err[0]);
            ::close(out[1]);
            ::close(err[1]);
            if (as && !become(*as))
                std::_Exit(126);
            ::execv(args[0], args.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (with_input) {
            ::close(in[0]);
            in_fd_ = in[1];
        }
    }
    ~ChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        close_input();
        ::close(out_fd_);
        ::close(err_fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output without its LF; empty when none came in time.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t end = out_.find('\n');
            if (end != std::string::npos) {
                std::string line = out_.substr(0, end);
                out_.erase(0, end + 1);
                return line;
            }
            if (!pump(deadline))
                return {};
        }
    }

    // Reads standard error until it holds text; false when it did not in time.
    bool wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (err_.find(text) == std::string::npos)
            if (!pump(deadline))
                return false;
        return true;
    }

    // Writes all of text to the child's standard input (constructed with_input).
    void write_input(const std::string& text)
    {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
            if (n < 0)
                throw std::runtime_error(std::string("write to the child failed: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }

    // Ends the child's standard input.
    void close_input()
    {
        if (in_fd_ >= 0)
            ::close(in_fd_);
        in_fd_ = -1;
    }

    void signal(int number) { ::kill(pid_, number); }

    // Closes the test's end of the child's standard output, as a reader that took what it
    // wanted does (`| head`); what the child writes after it fails with EPIPE or SIGPIPE.
    void close_output()
    {
        if (out_closed_)
            return;
        ::close(out_fd_);
        out_fd_ = -1;
        out_closed_ = true;
    }

    // Waits for the end, reading what is left; the exit code, or -1 when it did not end in
    // time or ended by a signal.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const int status = wait_status(timeout);
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same; the signal that ended the child, 0 when it exited, or -1 when it did not
    // end in time.
    int wait_signal(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const int status = wait_status(timeout);
        return status == -1 ? -1 : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    const std::string& error_text() const { return err_; }
    const std::string& pending_output() const { return out_; }

private:
    // The status waitpid gives, or -1 when the child did not end in time.
    int wait_status(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pump(deadline)) {
        }
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            ::usleep(5000);
        }
        pid_ = -1;
        return status;
    }

    // Reads what is there on either pipe; false at the deadline or when both are closed.
    bool pump(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (out_closed_ && err_closed_))
            return false;
        pollfd fds[2] = {{out_closed_ ? -1 : out_fd_, POLLIN, 0}, {err_closed_ ? -1 : err_fd_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return true;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0)
                (i == 0 ? out_closed_ : err_closed_) = true;
            else
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    bool out_closed_ = false;
    bool err_closed_ = false;
    std::string out_;
    std::string err_;
};

} // namespace tavik::testing
