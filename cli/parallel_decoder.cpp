#include "parallel_decoder.h"

#include <algorithm>
#include <sched.h>
#include <system_error>
#include <utility>

namespace tavik::cli {

ParallelDecoder::ParallelDecoder(OutputFormat format, OnBatch on_batch, Options options)
    : format_(format),
      on_batch_(std::move(on_batch)),
      options_(options),
      max_in_flight_(std::max<std::size_t>(1, options.batches_in_flight ? options.batches_in_flight
                                                                        : std::size_t{options.threads} * 4)),
      filling_(std::make_unique<Batch>()),
      text_pools_(std::max(1u, options.threads))
{
}

void ParallelDecoder::start_workers()
{
    try {
        // The calling thread is one of them: it decodes too while it would wait. The
        // others start on other cores than it.
        const int home = ::sched_getcpu();
        workers_.reserve(options_.threads - 1);
        for (unsigned i = 1; i < options_.threads; ++i)
            workers_.push_back(std::make_unique<PlacedThread>(PlacedThread::core_apart(home, i - 1), [this, i] { work(i); }));
    } catch (const std::system_error&) {
        // The threads already started end with the failure; nothing is queued yet.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        workers_.clear(); // joins
        throw;
    }
}

ParallelDecoder::~ParallelDecoder()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    workers_.clear(); // joins
}

unsigned ParallelDecoder::default_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void ParallelDecoder::begin()
{
    if (format_ != OutputFormat::Csv)
        return;
    std::string header;
    write_csv_header(header);
    std::vector<DecodedFrame> none;
    on_batch_(header, none);
}

std::size_t ParallelDecoder::texts_pooled()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t pooled = 0;
    for (const std::vector<std::string>& pool : text_pools_)
        pooled += pool.size();
    return pooled;
}

void ParallelDecoder::feed(std::string_view chunk)
{
    lines_.feed(chunk, [this](const FrameLine& line) { take_frame(line); });
    // Output flows as batches are done, not only when the next one is full.
    while (hand_on_oldest(false)) {
    }
}

void ParallelDecoder::end_of_input()
{
    // A batch may hold lines of several inputs: numbers run on across them.
    lines_.end_of_input([this](const FrameLine& line) { take_frame(line); });
}

void ParallelDecoder::input_broken_off()
{
    lines_.input_broken_off();
}

void ParallelDecoder::finish()
{
    dispatch(true);
    while (hand_on_oldest(true)) {
    }
}

void ParallelDecoder::finish_last()
{
    dispatch(true);
    if (!workers_.empty()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            draining_ = true;
        }
        work_ready_.notify_all();
    }
    while (hand_on_oldest(true)) {
    }
    workers_.clear(); // joins: each ended when it found the queue empty
    draining_ = false;
}

void ParallelDecoder::take_frame(const FrameLine& line)
{
    Batch& batch = *filling_;
    if (batch.spots.empty())
        batch.first_frame = line.frame_number;
    batch.spots.push_back({batch.lines.size(), line.text.size(), line.line_number});
    batch.lines += line.text;
    if (batch.lines.size() >= options_.batch_bytes)
        dispatch(false);
}

void ParallelDecoder::dispatch(bool last)
{
    if (filling_->spots.empty())
        return;
    // An input shorter than a batch is not worth starting a thread for.
    if (options_.threads > 1 && workers_.empty() && !last)
        start_workers();
    if (workers_.empty()) {
        decode(*filling_, scratch_);
        hand_on(*filling_);
        return;
    }
    Batch* const batch = filling_.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_.push_back(std::move(filling_));
        queue_.push_back(batch);
    }
    work_ready_.notify_one();

    while (hand_on_oldest(false)) {
    }
    if (spare_.empty()) {
        if (in_flight_.size() >= max_in_flight_)
            hand_on_oldest(true); // the bound: decode or wait rather than grow
        else
            spare_.push_back(std::make_unique<Batch>());
    }
    filling_ = std::move(spare_.back());
    spare_.pop_back();
}

void ParallelDecoder::decode(Batch& batch, DecodedFrame& scratch) const
{
    // A JSON record of a usual frame is under six times its line: one reservation, no
    // copies of a buffer that grows by doubling.
    if (options_.write_records)
        batch.text.reserve(6 * batch.lines.size() + 16 * 1024);
    if (options_.keep_frames)
        batch.frames.resize(batch.spots.size());
    // The lines were most likely written on another core: asked for all at once, they
    // arrive in the time of a few, not one cache line after the other as read (about
    // 7% of a frame's decoding).
    for (std::size_t at = 0; at < batch.lines.size(); at += 64)
        __builtin_prefetch(batch.lines.data() + at);
    for (std::size_t i = 0; i < batch.spots.size(); ++i) {
        const LineSpot& spot = batch.spots[i];
        FrameLine line;
        line.text = std::string_view(batch.lines).substr(spot.offset, spot.size);
        line.recognised = recognise_line(line.text);
        line.frame_number = batch.first_frame + i;
        line.line_number = spot.line_number;
        DecodedFrame& frame = options_.keep_frames ? batch.frames[i] : scratch;
        decode_frame_line(line, frame);
        if (options_.write_records)
            write_record(format_, frame, batch.text);
    }
}

void ParallelDecoder::decode_or_keep_failure(Batch& batch, DecodedFrame& scratch) const
{
    try {
        decode(batch, scratch);
    } catch (const std::exception&) {
        // Thrown again on the calling thread when the batch's turn comes.
        batch.failure = std::current_exception();
    }
}

void ParallelDecoder::hand_on(Batch& batch)
{
    if (batch.failure)
        std::rethrow_exception(batch.failure);
    on_batch_(batch.text, batch.frames);
    batch.lines.clear();
    batch.spots.clear();
    batch.text.clear();
    batch.frames.clear();
    batch.done = false;
}

bool ParallelDecoder::hand_on_oldest(bool wait)
{
    std::unique_ptr<Batch> batch;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (in_flight_.empty())
            return false;
        // Rather than wait for the oldest, decode the next one nobody has taken.
        while (wait && !in_flight_.front()->done && !queue_.empty()) {
            Batch* const mine = queue_.front();
            queue_.pop_front();
            lend_text(*mine, 0);
            lock.unlock();
            decode_or_keep_failure(*mine, scratch_);
            lock.lock();
            mine->done = true;
        }
        if (!in_flight_.front()->done) {
            if (!wait)
                return false;
            batch_done_.wait(lock, [this] { return in_flight_.front()->done; });
        }
        batch = std::move(in_flight_.front());
        in_flight_.pop_front();
    }
    hand_on(*batch);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return_text(*batch);
    }
    spare_.push_back(std::move(batch));
    return true;
}

void ParallelDecoder::lend_text(Batch& batch, unsigned self)
{
    std::vector<std::string>& pool = text_pools_[self];
    if (!pool.empty()) {
        batch.text = std::move(pool.back());
        pool.pop_back();
    }
    batch.decoder = self;
}

void ParallelDecoder::return_text(Batch& batch)
{
    // A thread seldom has more than its share of the batches in flight decoded and not
    // yet handed on: more would only hold memory.
    std::vector<std::string>& pool = text_pools_[batch.decoder];
    if (pool.size() <= max_in_flight_ / text_pools_.size())
        pool.push_back(std::move(batch.text));
    batch.text = std::string();
}

void ParallelDecoder::work(unsigned self)
{
    DecodedFrame scratch;
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || draining_ || !queue_.empty(); });
            if (stopping_ || queue_.empty())
                return;
            batch = queue_.front();
            queue_.pop_front();
            lend_text(*batch, self);
        }
        decode_or_keep_failure(*batch, scratch);
        bool oldest = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch->done = true;
            oldest = in_flight_.front().get() == batch;
        }
        if (oldest)
            batch_done_.notify_one();
    }
}

} // namespace tavik::cli
