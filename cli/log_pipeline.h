#pragma once
// tavik-decode's road for logs. The decoding pipeline splits and decodes the inputs;
// its batches, in input order, go to the output and, frame by frame with their decoded
// records, to the archive. The archive's SQL then runs on the calling thread (its
// connection lives there) while the other threads decode what comes next, and no frame
// is decoded twice.

#include "archive_sink.h"
#include "parallel_decoder.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::cli {

class LogPipeline {
public:
    // Takes a batch of records (or the CSV header); may throw to end the run.
    using Write = std::function<void(std::string& text)>;

    // write null: no records are written (--format none). archive null: none is filled.
    LogPipeline(OutputFormat format, Write write, ArchiveSink* archive, unsigned threads);

    // Hands on what goes before the first record (the CSV header), if anything.
    void begin();

    // One input after the other, as ParallelDecoder takes them; name and date as
    // ArchiveSink's.
    void begin_input(const std::string& name, const InputDate& date = {});
    void feed(std::string_view chunk);
    void end_of_input() { decoder_.end_of_input(); }
    void input_broken_off() { decoder_.input_broken_off(); }

    // Hands on every frame line fed so far; more may be fed after it.
    void hand_on_fed();

    bool archives() const { return archive_ != nullptr; }
    // Commits what the archive holds once its oldest frame has waited about a second.
    void commit_if_due()
    {
        if (archive_)
            archive_->commit_if_due();
    }

    // Hands on everything fed, ends the archive's last input and commits it.
    void finish();

    std::uint64_t frames() const { return decoder_.frames_decoded(); }
    std::uint64_t other_lines() const { return decoder_.other_lines(); }

private:
    struct PendingInput {
        std::uint64_t first_frame; // the number its first frame will have, if it has one
        std::string name;
        InputDate date;
    };

    void take(std::string& text, std::vector<DecodedFrame>& frames);
    // Begins (and ends the one before) every input that starts at or before frame.
    void reach_frame(std::uint64_t frame_number);

    const Write write_;
    ArchiveSink* const archive_;
    std::deque<PendingInput> pending_;
    bool input_open_ = false;
    std::chrono::steady_clock::time_point last_handed_;
    ParallelDecoder decoder_; // last: its threads stop before the rest goes
};

} // namespace tavik::cli
