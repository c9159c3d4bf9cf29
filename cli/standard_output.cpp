#include "standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace tavik::cli {

bool write_to_standard_output(std::string_view text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void ignore_write_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool close_standard_output()
{
    // Help and version texts go through stdio; the records never do.
    const bool failed_before = std::ferror(stdout) != 0;
    if (std::fflush(stdout) != 0)
        return false;
    if (failed_before) {
        errno = EIO; // what the failed write said is gone
        return false;
    }
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR)
        return false;
    return true;
}

bool standard_output_reader_gone()
{
    // No event asked for: only the error a pipe without reader reports.
    pollfd output{STDOUT_FILENO, 0, 0};
    return ::poll(&output, 1, 0) > 0 && (output.revents & POLLERR) != 0;
}

bool is_closed_pipe(int error)
{
    return error == EPIPE;
}

void end_as_closed_pipe()
{
    std::fflush(stderr);
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    std::raise(SIGPIPE);
    // Not reached: the signal's default action ends the process.
    std::_Exit(128 + SIGPIPE);
}

void report_output_error(const char* program, int error)
{
    std::fprintf(stderr, "%s: writing standard output: %s\n", program, std::strerror(error));
}

int end_standard_output(const char* program, int exit_code)
{
    if (close_standard_output())
        return exit_code;
    if (is_closed_pipe(errno))
        end_as_closed_pipe();
    report_output_error(program, errno);
    return 1;
}

} // namespace tavik::cli
