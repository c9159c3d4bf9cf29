/*
 * Picks the date that a log's time labels are stored under. --date comes first. Standard input and
 * anything that is not a regular file are dated at their first label. A regular file is read once
 * through FrameLines, each recognised label going to a LabelClock that first_label_date resolves
 * against the file's modification time. The file is then rewound for the storing read, and length
 * caps that read.
 */
#include "input_date.h"

#include "frame_lines.h"
#include "time_text.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::cli {
InputDate input_date(int fd, const std::string& name, const std::optional<std::int64_t>& given,
                     std::uint64_t& length)
{
    // The largest value means the storing read is not capped; it stays so unless the file is read
    // through and rewound to 0.
    length = std::numeric_limits<std::uint64_t>::max();
    if (given)
        return {*given, "given by --date"};
    if (name == "-")
        return {0, "standard input has no date of its own", true};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {0, "no regular file, so no date of its own", true};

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
        // The date then falls back to midnight UTC of the modification time, so the storing read
        // still has one.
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
    // length is set only when the rewind lands at offset 0; otherwise it stays uncapped.
    if (::lseek(fd, 0, SEEK_SET) == 0)
        length = seen;
    const std::int64_t modified = archive::modification_ms(st);
    return {archive::first_label_date(labels, modified),
            "the date of its first label, from its modification time " + archive::format_utc_seconds(modified)};
}

} // namespace tavik::cli
