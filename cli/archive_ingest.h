#pragma once
// tavik-decode --archive: every frame line of the inputs becomes a reception in an
// archive. The frames come decoded from the pipeline that also writes the records; here
// they get their date, station and source.

#include "archive.h"
#include "archive_sink.h"
#include "archive_writer.h"
#include "patient_writer.h"
#include "time_text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::cli {

class ArchiveIngest : public ArchiveSink {
public:
    // UTC milliseconds since the epoch.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t system_now();

    // Opens (or creates) the archive. Throws archive::ArchiveError. now dates the first
    // label of an input without a date of its own.
    ArchiveIngest(const std::string& location, std::string station, Clock now = system_now);

    void begin_input(const std::string& name, const InputDate& date) override;
    // Throw archive::ArchiveError when storing fails.
    void store_decoded(DecodedFrame& frame) override;
    void end_of_input() override;
    void finish() override;
    void store(const Reception& reception) override;
    void commit_if_due() override;
    void try_again() override;
    std::string away_reason() const override { return live_ ? live_->reason() : std::string(); }
    std::uint64_t waiting() const override { return live_ ? live_->waiting() : 0; }
    std::uint64_t given_up() const override { return live_ ? live_->given_up() : 0; }

    std::uint64_t frames() const override { return frames_; }
    std::string summary() const override;
    std::vector<std::string> date_notes() const override { return date_notes_; }

private:
    // The live path, which takes over the archive from the writer of logs.
    archive::PatientWriter& live();
    // An input without a date of its own, before its first time label: this frame's
    // label dates the input if it is a time of day.
    void date_on_arrival(const std::string& label);
    void note_date(std::int64_t date_ms, const std::string& how);

    const std::string location_;
    std::string shown_name_;
    std::unique_ptr<archive::Archive> archive_;
    std::unique_ptr<archive::ArchiveWriter> writer_; // null once live_ has the archive
    std::unique_ptr<archive::PatientWriter> live_;
    std::string station_;
    const Clock now_;
    std::optional<archive::LabelClock> clock_;
    // Of an input dated at its first label: until that label, why it has no date, and
    // the labels that were no time of day before it.
    std::optional<std::string> undated_because_;
    std::uint64_t unusable_before_date_ = 0;
    std::size_t date_note_ = 0; // the input's line in date_notes_
    std::string name_shown_;
    Reception reception_; // station and source set per input, the rest per frame
    std::uint64_t frames_ = 0;
    std::vector<std::string> date_notes_;
};

} // namespace tavik::cli
