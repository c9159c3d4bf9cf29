#pragma once
// The wait before the next attempt to reach a source that is not there: 1 s, doubling
// up to 30 s, back to 1 s once the source answers.

#include <algorithm>

namespace tavik::receive {

class Backoff {
public:
    static constexpr int kFirstMs = 1000;
    static constexpr int kLongestMs = 30000;

    // The wait before this attempt; each call doubles the next one.
    int next_delay_ms()
    {
        const int delay = delay_ms_;
        delay_ms_ = std::min(delay_ms_ * 2, kLongestMs);
        return delay;
    }

    void reset() { delay_ms_ = kFirstMs; }

private:
    int delay_ms_ = kFirstMs;
};

} // namespace tavik::receive
