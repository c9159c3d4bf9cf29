#pragma once
// Records of tavik-archive export: the record tavik-decode writes for the frame, then
// received_at and station of its first reception and how many receptions it has.

#include "archive_export.h"
#include "record_writers.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::cli {

// The CSV header row; JSON Lines has none.
void write_export_header(OutputFormat format, std::string& out);

// "frame" is the frame's number in the archive, "line" the record's number in this export.
// Reuses decoded's record between calls.
void write_export_record(OutputFormat format, const archive::ExportedFrame& frame, std::uint64_t ordinal,
                         DecodedFrame& decoded, std::string& out);

// Decodes and writes the records of an export on a thread of its own while the calling
// thread reads the next frames out of the archive (whose connection lives there): each
// side is about half of the work. Records keep the order of the frames.
class ExportWriter {
public:
    // Takes each batch of records in order, on the writer's thread; what it throws comes
    // out of the next add or finish on the calling thread.
    using Write = std::function<void(std::string& text)>;

    ExportWriter(OutputFormat format, Write write);
    ~ExportWriter();
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;

    // The header, written before any record.
    void begin();
    // Queues the next frame's record; frame is taken (swapped with an old one).
    void add(archive::ExportedFrame& frame);
    // Writes everything queued and waits for it.
    void finish();

    std::uint64_t records() const { return ordinal_; }

private:
    static constexpr std::size_t kBatch = 1024;
    struct Batch {
        std::vector<archive::ExportedFrame> frames;
        std::size_t count = 0;
        std::uint64_t first_ordinal = 0;
        std::string text;
    };

    void hand_over();
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void work();

    const OutputFormat format_;
    const Write write_;
    std::uint64_t ordinal_ = 0;
    Batch filling_;

    std::mutex mutex_;
    std::condition_variable changed_;
    Batch writing_;           // guarded by mutex_ while busy_
    bool busy_ = false;       // writing_ holds a batch the worker has not finished
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};

} // namespace tavik::cli
