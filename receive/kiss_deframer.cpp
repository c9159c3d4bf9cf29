/*
 * Turns a TCP byte stream into KISS frames with a state machine and hands each good data frame to
 * the handler. feed() collects unescaped bytes into the body until a FEND, then end_frame() sorts
 * the body out. A timestamp frame is kept for the next data frame, which takes it whether or not
 * that frame is good. reset() is for a broken connection and drops any half frame. Every dropped
 * byte or frame is tallied in the counts.
 */
#include "kiss_deframer.h"

namespace tavik::receive {

void KissDeframer::feed(std::string_view bytes)
{
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        // A FEND both closes the current frame and opens the next, so back-to-back frames can
        // share one, and a FEND seen while outside simply opens a frame.
        if (b == kFend) {
            if (state_ != State::Outside)
                end_frame();
            state_ = State::Inside;
            body_.clear();
            bad_escape_ = false;
            continue;
        }
        switch (state_) {
        // Bytes are counted as garbage only before the first FEND or after a reset.
        case State::Outside:
            ++counts_.garbage_bytes;
            break;
        case State::Skipping:
            break;
        case State::Escape:
            if (b == kTfend)
                body_.push_back(kFend);
            else if (b == kTfesc)
                body_.push_back(kFesc);
            else
                bad_escape_ = true;
            state_ = State::Inside;
            break;
        case State::Inside:
            if (b == kFesc)
                state_ = State::Escape;
            else
                body_.push_back(b);
            break;
        }
        // The limit counts the command byte; once past it, bytes are ignored until the next FEND
        // ends the frame.
        if (state_ == State::Inside && body_.size() > kLongestFrame) {
            ++counts_.bad_frames;
            body_.clear();
            state_ = State::Skipping;
        }
    }
}

void KissDeframer::reset()
{
    // A half frame with bytes in it is counted; one already being skipped was counted when it grew
    // too long.
    if (state_ != State::Outside && state_ != State::Skipping && !body_.empty())
        ++counts_.bad_frames;
    body_.clear();
    bad_escape_ = false;
    timestamp_ms_.reset();
    state_ = State::Outside;
}

void KissDeframer::end_frame()
{
    const bool skipped = state_ == State::Skipping;
    const bool escape_open = state_ == State::Escape;
    state_ = State::Outside;
    if (skipped)
        return; // counted when it grew too long
    if (body_.empty())
        return; // FEND FEND: nothing between, as TNCs send to resynchronise
    if (bad_escape_ || escape_open) {
        ++counts_.bad_frames;
        timestamp_ms_.reset();
        return;
    }
    // The whole first byte is compared, so only port 0 takes part: 0x10, a data frame on port 1,
    // is counted with the other frames.
    const std::uint8_t type = body_[0];
    const std::size_t length = body_.size() - 1;
    if (type == kTimestamp) {
        if (length != 8) {
            ++counts_.bad_frames;
            timestamp_ms_.reset();
            return;
        }
        std::uint64_t ms = 0;
        // Big-endian, so each byte shifts the value so far up by 8 bits.
        for (std::size_t i = 1; i <= 8; ++i)
            ms = ms << 8 | body_[i];
        if (ms > kLatestTimestampMs) {
            ++counts_.bad_frames;
            timestamp_ms_.reset();
            return;
        }
        timestamp_ms_ = static_cast<std::int64_t>(ms);
        return;
    }
    if (type != kData) {
        ++counts_.other_frames;
        return;
    }
    // The timestamp belongs to this data frame whether it is good or not.
    const std::optional<std::int64_t> time = timestamp_ms_;
    timestamp_ms_.reset();
    if (length != static_cast<std::size_t>(kFrameLength) || body_[1] != kFrameMarker) {
        ++counts_.wrong_length;
        return;
    }
    KissFrame frame;
    std::copy(body_.begin() + 1, body_.end(), frame.frame.data());
    frame.received_at_ms = time;
    ++counts_.frames;
    on_frame_(frame);
}

} // namespace tavik::receive
