#include "archive_ingest.h"

#include "ansi_text.h"
#include "input_parser.h"

#include <chrono>
#include <sys/stat.h>

namespace tavik::cli {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kDecided = 3;

std::int64_t midnight_of(std::int64_t ms)
{
    std::int64_t days = ms / archive::kMillisecondsPerDay;
    if (ms % archive::kMillisecondsPerDay < 0)
        --days;
    return days * archive::kMillisecondsPerDay;
}

std::string base_name(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

InputDate input_date(const std::string& name, const std::optional<std::int64_t>& given)
{
    if (given)
        return {*given, "given by --date"};
    struct stat st {};
    if (name != "-" && ::stat(name.c_str(), &st) == 0)
        return {midnight_of(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000), "its modification date, UTC"};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return {midnight_of(now.count()), name == "-" ? "today, UTC: standard input has no date" : "today, UTC"};
}

ArchiveIngest::ArchiveIngest(const std::string& location, std::optional<std::int64_t> date, std::string station)
    : archive_(location, archive::Archive::Mode::CreateOrOpen), writer_(archive_), date_(date),
      station_(std::move(station))
{
}

void ArchiveIngest::begin_input(const std::string& name)
{
    const InputDate date = input_date(name, date_);
    clock_.emplace(date.date_ms);
    name_shown_ = name == "-" ? "standard input" : name;
    source_ = name == "-" ? "standard input" : base_name(name);
    date_notes_.push_back(name_shown_ + ": dated " + archive::format_date(date.date_ms) + " (" + date.how + ")");
    mark_bytes_ = 0;
}

void ArchiveIngest::feed(std::string_view chunk)
{
    // The mark may arrive a byte at a time (a pipe); what matched only in part is text.
    while (mark_bytes_ < kDecided && !chunk.empty()) {
        if (chunk.front() != kByteOrderMark[mark_bytes_]) {
            feed_lines(kByteOrderMark.substr(0, mark_bytes_));
            mark_bytes_ = kDecided;
            break;
        }
        ++mark_bytes_;
        chunk.remove_prefix(1);
    }
    feed_lines(chunk);
}

void ArchiveIngest::feed_lines(std::string_view text)
{
    reader_.feed(text, [&](const InputLine& line) { take_line(line); });
}

void ArchiveIngest::end_of_input()
{
    if (mark_bytes_ < kDecided)
        feed_lines(kByteOrderMark.substr(0, mark_bytes_));
    reader_.finish([&](const InputLine& line) { take_line(line); });
    if (clock_ && clock_->unusable_labels() > 0)
        date_notes_.push_back(name_shown_ + ": " + std::to_string(clock_->unusable_labels())
                              + " time labels were no time of day; their frames took the time of the line before");
    writer_.commit_if_due();
}

void ArchiveIngest::input_broken_off()
{
    reader_.abandon();
}

void ArchiveIngest::take_line(const InputLine& line)
{
    if (line.length == 0)
        return;
    const RecognisedLine recognised = line.whole() ? recognise_line(line.text) : RecognisedLine{};
    if (recognised.form == LineForm::None) {
        ++other_lines_;
        return;
    }
    ++frames_;
    if (recognised.form == LineForm::Timestamped)
        reception_.time_label = upper_cased_1252(recognised.time_label);
    else
        reception_.time_label.clear();
    frame_text_to_bytes(recognised.frame_text, reception_.frame);
    reception_.received_at_ms = clock_->next(reception_.time_label);
    reception_.station = station_;
    reception_.source = source_;
    writer_.add(reception_);
}

void ArchiveIngest::finish()
{
    writer_.commit();
}

void ArchiveIngest::store(const Reception& reception)
{
    ++frames_;
    if (!reception.station.empty() || station_.empty()) {
        writer_.add(reception);
        return;
    }
    reception_ = reception;
    reception_.station = station_;
    writer_.add(reception_);
}

std::string ArchiveIngest::summary() const
{
    const auto frames = writer_.new_frames(), receptions = writer_.new_receptions();
    return archive_.shown_name() + ": " + std::to_string(frames) + (frames == 1 ? " new frame, " : " new frames, ")
           + std::to_string(receptions) + (receptions == 1 ? " reception" : " receptions");
}

} // namespace tavik::cli
