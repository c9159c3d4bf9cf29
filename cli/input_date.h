#pragma once
// The date of a log's time labels when tavik-decode stores it in the archive.

#include "archive_sink.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavik::cli {

// --date when given. Else a regular file's modification time dates its last label
// (archive::first_label_date): the file at fd, open at its start, is read through once
// for its labels, recognised as the storing read recognises them, and left at its start
// again; length is then what that read saw, and the storing read takes no more, so that
// a log that grows meanwhile is dated by the labels it stores. Standard input, a pipe or
// a device has no date of its own: its first label is dated as it arrives
// (InputDate::at_first_label). Never fails: a file that cannot be read is reported by
// the read that follows.
InputDate input_date(int fd, const std::string& name, const std::optional<std::int64_t>& given,
                     std::uint64_t& length);

} // namespace tavik::cli
