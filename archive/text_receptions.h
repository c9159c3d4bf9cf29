#pragma once
// The frames of a pasted text (the window's input box) as receptions, dated the way a
// log file is: plain C++, so the window's command stays a thin shell around it.

#include "reception.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::archive {

struct TextReceptions {
    std::vector<Reception> receptions;
    std::uint64_t unusable_labels = 0; // labels that were no time of day
};

// The source of a log's receptions when it is read whole from its start, stored by
// tavik-decode or read as a file source: its base name, however the path was written,
// so that the same log stored by either road adds no reception twice.
std::string log_source_name(const std::string& path);

// The date of text's first frame when its last came no later than now (a receiver's
// clock may lead a little): the date on which frames received just now began, also
// when they crossed midnight. Today when no line has a time label.
std::int64_t first_label_date_of_text(std::string_view text, std::int64_t now_ms);

// Every frame line of text (lines joined by CR LF, as the input box gives them), with
// no limit of 100, timed by LabelClock from the date's midnight.
TextReceptions receptions_of_text(std::string_view text, std::int64_t date_ms, const std::string& source,
                                  const std::string& station = std::string());

} // namespace tavik::archive
