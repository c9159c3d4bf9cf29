// tavik-genlog: writes made-up TAVIK receiver logs, for the sample file and for
// benchmarks and pipe tests of tavik-decode.
//
//   tavik-genlog --sample      the short sample log (examples/sample_frames.txt)
//   tavik-genlog COUNT         COUNT frame lines, every fourth without a time label
//   tavik-genlog --mixed COUNT the same among a receiver's own lines (signal reports, comments)

#include "frame_gen.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool write_all(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "tavik-genlog: cannot write: %s\n", std::strerror(errno));
            return false;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string sample_log()
{
    using namespace tavik::cli;
    std::string log = "# TAVIK-1 downlink received 2024-06-01, 437.2 MHz\r\n\r\n";
    const auto line = [&log](std::uint64_t n, bool timestamped) {
        append_frame_line(build_frame(plausible_frame(n)), timestamped ? time_label_of(n) : std::string(), log);
    };
    line(0, true);
    line(1, true);
    line(2, false);
    log += "# fade: two frames lost\r\n";
    line(5, true);
    line(6, false);
    line(7, true);
    return log;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Writes made-up TAVIK receiver logs to standard output.", "tavik-genlog"};
    bool sample = false;
    bool mixed = false;
    std::uint64_t count = 0;
    auto* sample_flag = app.add_flag("--sample", sample, "Write the short sample log");
    app.add_flag("--mixed", mixed, "Put signal reports, empty lines and comments among the frames")->excludes(sample_flag);
    app.add_option("COUNT", count, "Number of frame lines to write")->excludes(sample_flag);
    CLI11_PARSE(app, argc, argv);

    if (sample)
        return write_all(sample_log()) ? 0 : 1;

    constexpr std::uint64_t kBlock = 4096;
    std::string block;
    for (std::uint64_t first = 0; first < count; first += kBlock) {
        block.clear();
        if (mixed)
            tavik::cli::append_mixed_log(first, std::min(kBlock, count - first), block);
        else
            tavik::cli::append_log(first, std::min(kBlock, count - first), block);
        if (!write_all(block))
            return 1;
    }
    return 0;
}
