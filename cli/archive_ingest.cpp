/*
 * Feeds decoded frames into the archive by one of two paths. Log inputs go through begin_input,
 * then store_decoded for each frame, then end_of_input; an ArchiveWriter writes them, and a label
 * clock turns each time label into a reception time. store and try_again take ready receptions
 * through a PatientWriter, which is built on first use from the same open archive. commit_if_due,
 * finish and summary act on whichever writer is current, and each input leaves one note saying how
 * it was dated.
 */
#include "archive_ingest.h"

#include "record_writers.h"
#include "text_receptions.h"

#include <chrono>
#include <cstdio>

namespace tavik::cli {

// The build fails unless the sink and the patient writer bound their waiting receptions alike.
static_assert(ArchiveSink::kMostWaiting == archive::PatientWriter::kMostWaiting,
              "what waits besides the sink is bounded as the sink bounds its own");

namespace {
void tell_upgrade(const std::string& message)
{
    std::fprintf(stderr, "tavik-decode: %s\n", message.c_str());
}
} // namespace

std::int64_t ArchiveIngest::system_now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ArchiveIngest::ArchiveIngest(const std::string& location, std::string station, Clock now)
    : location_(location),
      archive_(std::make_unique<archive::Archive>(location, archive::Archive::Mode::CreateOrOpen,
                                                  archive::schema_steps(), tell_upgrade)),
      writer_(std::make_unique<archive::ArchiveWriter>(*archive_)), station_(std::move(station)), now_(std::move(now))
{
    shown_name_ = archive_->shown_name();
}

// The ArchiveWriter is dropped before the archive moves into the PatientWriter, so from here on
// writer_ and archive_ are empty and only the live path writes.
archive::PatientWriter& ArchiveIngest::live()
{
    if (!live_) {
        writer_.reset();
        live_ = std::make_unique<archive::PatientWriter>(location_, std::move(archive_), tell_upgrade);
    }
    return *live_;
}

// reception_ is reused from frame to frame, so the signal fields of an earlier input are cleared.
// date_note_ points at this input's slot in date_notes_, which note_date overwrites as the date
// firms up.
void ArchiveIngest::begin_input(const std::string& name, const InputDate& date)
{
    clock_.reset();
    undated_because_.reset();
    unusable_before_date_ = 0;
    name_shown_ = name == "-" ? "standard input" : name;
    reception_.source = name == "-" ? "standard input" : archive::log_source_name(name);
    reception_.station = station_;
    reception_.rssi.reset();
    reception_.snr.reset();
    reception_.frequency_error.reset();
    date_note_ = date_notes_.size();
    date_notes_.emplace_back();
    // clock_ stays unset here and undated_because_ holds the reason, so store_decoded sends each
    // frame through date_on_arrival.
    if (date.at_first_label) {
        // Said as it is should no label come; the first one dates the input.
        undated_because_ = date.how;
        note_date(archive::midnight_utc(now_()), "today, UTC: no time label came, and " + date.how);
    } else {
        clock_.emplace(date.date_ms);
        note_date(date.date_ms, date.how);
    }
}

void ArchiveIngest::note_date(std::int64_t date_ms, const std::string& how)
{
    date_notes_[date_note_] = name_shown_ + ": dated " + archive::format_date(date_ms) + " (" + how + ")";
}

void ArchiveIngest::date_on_arrival(const std::string& label)
{
    const std::int64_t now = now_();
    if (!archive::parse_time_label(label)) {
        // Frames before the first label are not held back for it: they take midnight of
        // the day the first of them came.
        if (!clock_) {
            clock_.emplace(archive::midnight_utc(now));
            note_date(archive::midnight_utc(now), "the day its first frame came, UTC: no time label came, and "
                                                      + *undated_because_);
        }
        // undated_because_ stays set, so later frames keep looking for a label that parses.
        return;
    }
    // A scratch clock reads the first label alone to find its date. The old clock's unusable
    // labels are kept aside, because the new clock counts from zero.
    archive::LabelClock first(0);
    first.next(label);
    const std::int64_t date_ms = archive::first_label_date(first, now);
    if (clock_)
        unusable_before_date_ = clock_->unusable_labels();
    clock_.emplace(date_ms);
    note_date(date_ms, "the date of its first label, from its arrival at " + archive::format_utc_seconds(now) + ": "
                           + *undated_because_);
    undated_because_.reset();
}

void ArchiveIngest::store_decoded(DecodedFrame& frame)
{
    ++frames_;
    reception_.frame = frame.bytes;
    reception_.time_label = frame.record.Time_Label;
    if (undated_because_)
        date_on_arrival(reception_.time_label);
    // By now clock_ is set, either by begin_input or by date_on_arrival.
    reception_.received_at_ms = clock_->next(reception_.time_label);
    writer_->add(reception_, frame.record);
}

void ArchiveIngest::end_of_input()
{
    // For example, 3 unusable labels before the first good one and 2 after it give one note for 5.
    const std::uint64_t unusable = unusable_before_date_ + (clock_ ? clock_->unusable_labels() : 0);
    if (unusable > 0)
        date_notes_.push_back(name_shown_ + ": " + archive::unusable_labels_note(unusable));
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
    // A reception that names its station, or any reception when no default station is set, goes in
    // as it is. Otherwise a copy in reception_ takes station_.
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
