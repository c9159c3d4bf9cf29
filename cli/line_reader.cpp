/*
 * Holds LineReader's out-of-line steps: keeping a cut line's head and forgetting it.
 */
#include "line_reader.h"

namespace tavik::cli {

void LineReader::keep(const char* begin, const char* end)
{
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (pending_.size() < kKeptLength) {
        const std::size_t room = kKeptLength - pending_.size();
        pending_.append(begin, length < room ? length : room);
    }
    // The length keeps growing past kKeptLength, so whole() shows the line was cut.
    pending_length_ += length;
}

void LineReader::abandon()
{
    pending_.clear();
    pending_length_ = 0;
    after_cr_ = false;
}

} // namespace tavik::cli
