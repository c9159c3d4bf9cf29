/*
 * Dates the frame lines of a text with a LabelClock. first_label_date_of_text runs the labels
 * alone through a clock started at zero to find the day the first one fell on. receptions_of_text
 * turns each recognised line into a reception timed from a given date's midnight.
 */
#include "text_receptions.h"

#include "ansi_text.h"
#include "input_parser.h"
#include "time_text.h"

namespace tavik::archive {

std::string log_source_name(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t first_label_date_of_text(std::string_view text, std::int64_t now_ms)
{
    // Started at zero, the clock only counts day rollovers and the last time of day;
    // first_label_date then places them against now_ms.
    LabelClock labels(0);
    for_each_crlf_line(text, [&](std::string_view line) {
        const RecognisedLine recognised = recognise_line(line);
        if (recognised.form == LineForm::Timestamped)
            labels.next(recognised.time_label);
    });
    return first_label_date(labels, now_ms);
}

TextReceptions receptions_of_text(std::string_view text, std::int64_t date_ms, const std::string& source,
                                  const std::string& station)
{
    TextReceptions result;
    LabelClock clock(date_ms);
    for_each_crlf_line(text, [&](std::string_view line) {
        const RecognisedLine recognised = recognise_line(line);
        if (recognised.form == LineForm::None)
            return;
        Reception reception;
        if (recognised.form == LineForm::Timestamped)
            reception.time_label = upper_cased_1252(recognised.time_label);
        frame_text_to_bytes(recognised.frame_text, reception.frame);
        reception.received_at_ms = clock.next(reception.time_label);
        reception.station = station;
        reception.source = source;
        result.receptions.push_back(std::move(reception));
    });
    result.unusable_labels = clock.unusable_labels();
    return result;
}

} // namespace tavik::archive
