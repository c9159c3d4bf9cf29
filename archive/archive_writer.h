#pragma once
// Stores receptions in an archive: the frame once, each reception once, in transactions
// of at most kMaxBatch frames or kMaxBatchAge of waiting, so that a process killed at any
// moment leaves whole transactions behind and a rerun adds only what is missing.

#include "archive.h"
#include "frame_buckets.h"
#include "reception.h"
#include "telemetry.h"
#include "write_statement.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik::archive {

class ArchiveWriter {
public:
    static constexpr std::size_t kMaxBatch = 1000;
    static constexpr std::chrono::milliseconds kMaxBatchAge{1000};

    // The statements are prepared here, once. Throws ArchiveError.
    explicit ArchiveWriter(Archive& archive);

    // Queues one reception; commits the queue when it is full or has waited long enough.
    // Throws ArchiveError when a commit fails; what was committed before stays.
    void add(const Reception& reception);
    // The same for a frame decoded already: record is what decode_frame made of
    // reception.frame. It is taken: the caller gets back a record to decode into again.
    void add(const Reception& reception, Tlm_Record& record);

    // Commits the queue when its oldest reception has waited kMaxBatchAge. A live source
    // calls this from a timer, so that a quiet receiver's last frame is not held back.
    void commit_if_due();

    // Commits whatever is queued. Nothing queued is stored unless this or a full queue
    // commits it.
    void commit();

    std::uint64_t new_frames() const { return new_frames_; }
    std::uint64_t new_receptions() const { return new_receptions_; }
    std::size_t queued() const { return queued_; }

private:
    // Statements for a number of rows at once, prepared when first needed.
    using Statements = std::map<std::size_t, std::unique_ptr<WriteStatement>>; // by rows
    struct Counts {
        std::uint64_t frames = 0, receptions = 0;
    };
    struct Queued {
        Reception reception;
        tavik::Tlm_Record record;
    };
    // One frame of the queue, however often it is in it.
    struct QueuedFrame {
        std::size_t earliest = 0; // its earliest reception in the queue
        std::int64_t id = 0;      // 0 until found or stored
        std::int64_t first_at = 0; // its first reception in the archive, once found
        bool is_new = false;
    };
    Queued& next_in_queue();
    void queued_one();
    Counts store_queue();
    void group_frames();
    // The frames among `which` that the archive holds get their id.
    void look_up(const std::vector<std::size_t>& which);
    // Those among `which` stored now (not held already) get their id and are new.
    void insert_frames(const std::vector<std::size_t>& which);
    std::uint64_t insert_receptions();
    void move_first_receptions();
    WriteStatement& statement(Statements& made, std::size_t rows, char prefix, int per_row,
                              const std::function<std::string(const WriteStatement&)>& sql);
    QueuedFrame* frame_of_bytes(std::string_view bytes);
    // Throws RetryableFailure or ArchiveError.
    void exec(WriteStatement& statement, const char* what);

    Archive& archive_;
    const std::size_t rows_per_statement_;
    Statements insert_frames_, select_frames_, insert_receptions_;
    std::unique_ptr<WriteStatement> update_first_;
    FrameBuckets buckets_; // the hourly summary, kept in the same transactions
    // Whether most frames of the last queue were in the archive already: then those of the
    // next probably are too (a log stored again), and looking them up first saves a
    // failed insert.
    bool last_frame_known_ = false;
    // The first queued_ are the queue; those after keep their strings' room for the next.
    std::vector<Queued> queue_;
    std::size_t queued_ = 0;
    std::vector<QueuedFrame> frames_;               // of the queue, in order of first appearance
    std::vector<std::size_t> frame_of_;             // per queued reception: its frame
    std::vector<char> reception_is_new_;            // per queued reception: stored now, or may be
    std::unordered_map<std::string_view, std::size_t> by_bytes_; // a frame's bytes: its frame
    std::chrono::steady_clock::time_point queue_started_;
    std::uint64_t new_frames_ = 0, new_receptions_ = 0;
};

} // namespace tavik::archive
