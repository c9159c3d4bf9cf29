#pragma once
// tavik-decode --archive: every frame line of the inputs becomes a reception in an
// archive. Reads the same bytes as the decoder beside it, so that it can later take its
// frames from wherever the decoding happens.

#include "archive.h"
#include "archive_sink.h"
#include "archive_writer.h"
#include "line_reader.h"
#include "time_text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::cli {

// The date a log's time labels belong to, and how it was chosen, for the summary.
struct InputDate {
    std::int64_t date_ms = 0; // midnight UTC
    std::string how;          // "--date", "modification date (UTC)", ...
};

// --date when given; else the file's modification date in UTC; standard input has none,
// so it takes today's date in UTC. Never fails: a file that cannot be examined is
// reported by the read that follows.
InputDate input_date(const std::string& name, const std::optional<std::int64_t>& given);

class ArchiveIngest : public ArchiveSink {
public:
    // Opens (or creates) the archive. Throws archive::ArchiveError.
    ArchiveIngest(const std::string& location, std::optional<std::int64_t> date, std::string station);

    void begin_input(const std::string& name) override;
    // Throw archive::ArchiveError when storing fails.
    void feed(std::string_view chunk) override;
    void end_of_input() override;
    void input_broken_off() override;
    // Commits what is queued.
    void finish() override;
    void store(const Reception& reception) override;
    void commit_if_due() override { writer_.commit_if_due(); }

    std::uint64_t frames() const override { return frames_; }
    std::uint64_t other_lines() const override { return other_lines_; }
    std::string summary() const override;
    std::vector<std::string> date_notes() const override { return date_notes_; }

private:
    void take_line(const InputLine& line);
    void feed_lines(std::string_view text);

    archive::Archive archive_;
    archive::ArchiveWriter writer_;
    std::optional<std::int64_t> date_;
    std::string station_;
    LineReader reader_;
    std::optional<archive::LabelClock> clock_;
    std::string source_;
    std::string name_shown_;
    Reception reception_;
    std::uint64_t frames_ = 0, other_lines_ = 0;
    std::vector<std::string> date_notes_;
    std::size_t mark_bytes_ = 0; // as LogDecoder: a UTF-8 byte order mark is skipped
};

} // namespace tavik::cli
