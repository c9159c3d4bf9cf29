#include "input_date.h"

#include "frame_lines.h"
#include "time_text.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::cli {
namespace {

std::int64_t today_ms()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return archive::midnight_utc(now.count());
}

} // namespace

InputDate input_date(int fd, const std::string& name, const std::optional<std::int64_t>& given,
                     std::uint64_t& length)
{
    length = std::numeric_limits<std::uint64_t>::max();
    if (given)
        return {*given, "given by --date"};
    if (name == "-")
        return {today_ms(), "today, UTC: standard input has no date"};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {today_ms(), "today, UTC: no regular file, so no date of its own"};

    archive::LabelClock labels(0);
    FrameLines lines;
    const auto take = [&labels](const FrameLine& line) { labels.next(line.recognised.time_label); };
    constexpr std::size_t kBufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    std::uint64_t seen = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kBufferSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The storing read meets the same error and says it.
            ::lseek(fd, 0, SEEK_SET);
            return {archive::midnight_utc(archive::modification_ms(st)), "its modification date, UTC"};
        }
        if (got == 0)
            break;
        seen += static_cast<std::uint64_t>(got);
        lines.feed(std::string_view(buffer.get(), static_cast<std::size_t>(got)), take);
    }
    lines.end_of_input(take);
    // Taken after the read: a line written meanwhile is dated by the time it was written.
    ::fstat(fd, &st);
    if (::lseek(fd, 0, SEEK_SET) == 0)
        length = seen;
    const std::int64_t modified = archive::modification_ms(st);
    return {archive::first_label_date(labels, modified),
            "the date of its first label, from its modification time " + archive::format_utc_seconds(modified)};
}

} // namespace tavik::cli
