#pragma once

#include <stdexcept>
#include <string>

namespace tavik::archive {

// Anything that stops the archive: its message names the archive and says what went wrong,
// ready for the user.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tavik::archive
