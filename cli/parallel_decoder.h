#pragma once
// tavik-decode's road over several threads. The calling thread splits the input into
// numbered frame lines (FrameLines, cheap and sequential) and packs them into batches;
// a small pool, the calling thread among them, decodes each batch and writes its
// records into the batch's own buffer; the calling thread hands the batches on strictly
// in input order. Only a few batches are in flight at once, so memory stays flat
// however long the input.

#include "frame_lines.h"
#include "placed_thread.h"
#include "record_writers.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavik::cli {

class ParallelDecoder {
public:
    // Hears each batch in input order, on the thread that calls feed, end_of_input and
    // finish: text holds its records (or the CSV header), frames its decoded frames
    // when Options::keep_frames is set. Both may be taken (moved or swapped out). What
    // it throws leaves that call; the decoder is then fit only to be destroyed.
    using OnBatch = std::function<void(std::string& text, std::vector<DecodedFrame>& frames)>;

    struct Options {
        // Threads that decode, the calling thread included: 1 starts no other thread.
        // They start with the first full batch: a short input is decoded where it is fed.
        unsigned threads = 1;
        // Bytes of frame lines per batch, about fifty frames: handing a batch over
        // costs little beside decoding it, and the few batches in flight touch few
        // fresh pages (on a virtual machine a first touch of a page costs about ten
        // frames' decoding).
        std::size_t batch_bytes = 16 * 1024;
        // Batches decoded or waiting to be handed on; 0 is four per thread. With only
        // one more than the threads, a thread that was done often found nothing
        // waiting, slept and had to be woken (two threads: 1.46 times one; with four
        // per thread 1.70, for about 130 KB more per batch).
        std::size_t batches_in_flight = 0;
        bool keep_frames = false;
        // False: the batches' text stays empty (nothing to print, frames kept for the
        // archive).
        bool write_records = true;
    };

    ParallelDecoder(OutputFormat format, OnBatch on_batch, Options options);
    ~ParallelDecoder();
    ParallelDecoder(const ParallelDecoder&) = delete;
    ParallelDecoder& operator=(const ParallelDecoder&) = delete;

    // Hands on what goes before the first record (the CSV header), if anything.
    void begin();

    // Takes the chunk's frame lines and hands on every batch that is done; with too
    // many batches in flight it decodes one itself or waits. The same input rules as
    // LogDecoder::feed.
    void feed(std::string_view chunk);

    // One input ends (LogDecoder::end_of_input).
    void end_of_input();

    // One input broke off: its unfinished last line is dropped.
    void input_broken_off();

    // Decodes everything fed so far and hands it on; the decoder may be fed again.
    void finish();

    // As finish, when no more is expected: the other threads end as soon as nothing is
    // left for them, rather than wait to be woken only to end, and are gone when it
    // returns. Input fed after it starts them again.
    void finish_last();

    // Counted as the lines are split: every one of them is handed on by finish().
    std::uint64_t frames_decoded() const { return lines_.frames(); }
    // Non-empty lines that were not frames.
    std::uint64_t other_lines() const { return lines_.other_lines(); }

    // Batches the decoder keeps, filled or waiting to be: what its memory grows with.
    // Never more than the batches in flight and the one being filled.
    std::size_t batches_held() const { return (filling_ ? 1 : 0) + spare_.size() + in_flight_.size(); }
    // Decoding threads started beside the calling one and not yet ended by finish_last.
    std::size_t threads_running() const { return workers_.size(); }
    // Record buffers kept for the next batches beside those the batches hold: never
    // more than the batches in flight and one per thread.
    std::size_t texts_pooled();

    // One thread per core, at least one and at most eight.
    static unsigned default_threads();

private:
    // Where a frame line lies in Batch::lines.
    struct LineSpot {
        std::size_t offset;
        std::size_t size;
        std::uint64_t line_number;
    };

    struct Batch {
        std::uint64_t first_frame = 0;
        std::string lines; // the frame lines' text, back to back
        std::vector<LineSpot> spots;
        std::string text;
        std::vector<DecodedFrame> frames;
        std::exception_ptr failure;
        bool done = false; // guarded by mutex_ while in flight
        unsigned decoder = 0; // the thread that decodes it, 0 the calling thread
    };

    void start_workers();
    void take_frame(const FrameLine& line);
    // Sends the batch being filled to be decoded; last when no more lines follow soon.
    void dispatch(bool last);
    void decode(Batch& batch, DecodedFrame& scratch) const;
    void decode_or_keep_failure(Batch& batch, DecodedFrame& scratch) const;
    void hand_on(Batch& batch);
    // Hands on the oldest batch in flight; when wait is set, decodes batches nobody has
    // taken yet and then waits until it is done. False when there was none, or it was
    // not done and wait was not set.
    bool hand_on_oldest(bool wait);
    void work(unsigned self);
    // Under mutex_: gives batch the record buffer that thread self wrote last, still in
    // its core's cache, and takes it back once handed on. Buffers that went round from
    // core to core made each frame about a tenth slower with two threads than with one.
    void lend_text(Batch& batch, unsigned self);
    void return_text(Batch& batch);

    const OutputFormat format_;
    const OnBatch on_batch_;
    const Options options_;
    const std::size_t max_in_flight_;
    FrameLines lines_;
    std::unique_ptr<Batch> filling_;
    std::vector<std::unique_ptr<Batch>> spare_;
    DecodedFrame scratch_; // for decoding on the calling thread

    std::mutex mutex_;
    std::condition_variable work_ready_;  // workers wait for queue_ or stopping_
    std::condition_variable batch_done_;  // the calling thread waits for the oldest
    std::deque<Batch*> queue_;            // not yet taken by a worker
    std::deque<std::unique_ptr<Batch>> in_flight_; // in input order
    std::vector<std::vector<std::string>> text_pools_; // per thread, last written last
    bool stopping_ = false;
    bool draining_ = false; // workers end once queue_ is empty
    std::vector<std::unique_ptr<PlacedThread>> workers_;
};

} // namespace tavik::cli
