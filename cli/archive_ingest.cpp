#include "archive_ingest.h"

#include "record_writers.h"
#include "text_receptions.h"

#include <cstdio>

namespace tavik::cli {

static_assert(ArchiveSink::kMostWaiting == archive::PatientWriter::kMostWaiting,
              "what waits besides the sink is bounded as the sink bounds its own");

namespace {
void tell_upgrade(const std::string& message)
{
    std::fprintf(stderr, "tavik-decode: %s\n", message.c_str());
}
} // namespace

ArchiveIngest::ArchiveIngest(const std::string& location, std::string station)
    : location_(location),
      archive_(std::make_unique<archive::Archive>(location, archive::Archive::Mode::CreateOrOpen,
                                                  archive::schema_steps(), tell_upgrade)),
      writer_(std::make_unique<archive::ArchiveWriter>(*archive_)), station_(std::move(station))
{
    shown_name_ = archive_->shown_name();
}

archive::PatientWriter& ArchiveIngest::live()
{
    if (!live_) {
        writer_.reset();
        live_ = std::make_unique<archive::PatientWriter>(location_, std::move(archive_), tell_upgrade);
    }
    return *live_;
}

void ArchiveIngest::begin_input(const std::string& name, const InputDate& date)
{
    clock_.emplace(date.date_ms);
    name_shown_ = name == "-" ? "standard input" : name;
    reception_.source = name == "-" ? "standard input" : archive::log_source_name(name);
    reception_.station = station_;
    reception_.rssi.reset();
    reception_.snr.reset();
    reception_.frequency_error.reset();
    date_notes_.push_back(name_shown_ + ": dated " + archive::format_date(date.date_ms) + " (" + date.how + ")");
}

void ArchiveIngest::store_decoded(DecodedFrame& frame)
{
    ++frames_;
    reception_.frame = frame.bytes;
    reception_.time_label = frame.record.Time_Label;
    reception_.received_at_ms = clock_->next(reception_.time_label);
    writer_->add(reception_, frame.record);
}

void ArchiveIngest::end_of_input()
{
    if (clock_ && clock_->unusable_labels() > 0)
        date_notes_.push_back(name_shown_ + ": "
                              + (clock_->unusable_labels() == 1
                                     ? std::string("1 time label was no time of day; its frame took the time of the line before")
                                     : std::to_string(clock_->unusable_labels())
                                           + " time labels were no time of day; their frames took the time of the line before"));
    writer_->commit_if_due();
}

void ArchiveIngest::commit_if_due()
{
    if (live_)
        live_->commit_if_due();
    else if (writer_)
        writer_->commit_if_due();
}

void ArchiveIngest::finish()
{
    if (live_)
        live_->store_waiting();
    else if (writer_)
        writer_->commit();
}

void ArchiveIngest::try_again()
{
    live().store_waiting();
}

void ArchiveIngest::store(const Reception& reception)
{
    ++frames_;
    if (!reception.station.empty() || station_.empty()) {
        live().add(reception);
        return;
    }
    reception_ = reception;
    reception_.station = station_;
    live().add(reception_);
}

std::string ArchiveIngest::summary() const
{
    // Neither while the live path could not be set up.
    const std::uint64_t frames = live_ ? live_->new_frames() : writer_ ? writer_->new_frames() : 0;
    const std::uint64_t receptions = live_ ? live_->new_receptions() : writer_ ? writer_->new_receptions() : 0;
    return shown_name_ + ": " + std::to_string(frames) + (frames == 1 ? " new frame, " : " new frames, ")
           + std::to_string(receptions) + (receptions == 1 ? " reception" : " receptions");
}

} // namespace tavik::cli
