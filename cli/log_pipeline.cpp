/*
 * Wraps ParallelDecoder so that each batch it hands on goes to the writer and, frame by frame, to
 * the archive sink. Inputs wait in a queue under the number of their first frame. They are begun
 * on the archive only when a frame at or past that number arrives, so archive inputs stay in step
 * with frames decoded ahead on other threads. When archiving, feed forces a hand-on after a second
 * without one.
 */
#include "log_pipeline.h"

#include <limits>

namespace tavik::cli {

namespace {

// A slow pipe fills a batch slowly: what it brought is handed on after this long, so that
// its frames reach the archive (and its one-second transactions) without waiting for more.
constexpr std::chrono::seconds kMaxHold{1};

ParallelDecoder::Options pipeline_options(bool write, bool archive, unsigned threads)
{
    ParallelDecoder::Options options;
    options.threads = threads;
    options.keep_frames = archive;
    options.write_records = write;
    return options;
}

} // namespace

LogPipeline::LogPipeline(OutputFormat format, Write write, ArchiveSink* archive, unsigned threads)
    : write_(std::move(write)), archive_(archive), last_handed_(std::chrono::steady_clock::now()),
      decoder_(
          format, [this](std::string& text, std::vector<DecodedFrame>& frames) { take(text, frames); },
          pipeline_options(static_cast<bool>(write_), archive != nullptr, threads))
{
}

void LogPipeline::begin()
{
    if (write_)
        decoder_.begin();
}

void LogPipeline::begin_input(const std::string& name, const InputDate& date)
{
    // frames_decoded counts the frames split off so far, so this input's first frame is that count
    // plus one. An input without frames shares its number with the next one, so reach_frame begins
    // it and ends it at once.
    if (archive_)
        pending_.push_back({decoder_.frames_decoded() + 1, name, date});
}

void LogPipeline::feed(std::string_view chunk)
{
    decoder_.feed(chunk);
    if (archive_ && std::chrono::steady_clock::now() - last_handed_ >= kMaxHold)
        hand_on_fed();
}

void LogPipeline::hand_on_fed()
{
    decoder_.finish();
    last_handed_ = std::chrono::steady_clock::now();
}

void LogPipeline::finish()
{
    decoder_.finish_last();
    if (!archive_)
        return;
    // The largest number begins every input still queued, including trailing ones that had no
    // frames.
    reach_frame(std::numeric_limits<std::uint64_t>::max());
    if (input_open_)
        archive_->end_of_input();
    input_open_ = false;
    archive_->finish();
}

void LogPipeline::take(std::string& text, std::vector<DecodedFrame>& frames)
{
    if (write_ && !text.empty())
        write_(text);
    if (!archive_)
        return;
    for (DecodedFrame& frame : frames) {
        reach_frame(frame.frame_number);
        archive_->store_decoded(frame);
    }
    last_handed_ = std::chrono::steady_clock::now();
}

void LogPipeline::reach_frame(std::uint64_t frame_number)
{
    while (!pending_.empty() && pending_.front().first_frame <= frame_number) {
        if (input_open_)
            archive_->end_of_input();
        archive_->begin_input(pending_.front().name, pending_.front().date);
        input_open_ = true;
        pending_.pop_front();
    }
}

} // namespace tavik::cli
