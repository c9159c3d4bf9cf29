#pragma once

#include <stdexcept>
#include <string>

namespace tavik::archive {

// Anything that stops the archive: its message names the archive and says what went wrong,
// ready for the user. may_pass: the archive is only away for a while (locked by another
// writer past the busy timeout, its server restarting or not answering), so that the same
// work may succeed later; a read-only file, a full disk, a newer schema or a refused
// password never pass by themselves.
class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const std::string& message, bool may_pass = false)
        : std::runtime_error(message), may_pass_(may_pass)
    {
    }

    bool may_pass() const { return may_pass_; }

private:
    bool may_pass_;
};

} // namespace tavik::archive
