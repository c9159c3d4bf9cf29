// A pasted text as receptions for the archive, against the window's own reading of the
// same text: as many receptions as Parse_Input counts frames, each with the label and
// record of its slot. Their times: never before the date's midnight, days only ever
// going on, a usable label's time of day exactly, any other line the time before it.
// The first two bytes are the date (days from 2000-01-01), the rest is the text.

#include "fuzz_support.h"
#include "input_parser.h"
#include "telemetry.h"
#include "text_receptions.h"
#include "time_text.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::int64_t date =
        (archive::days_from_civil(2000, 1, 1) + (data[0] | data[1] << 8)) * archive::kMillisecondsPerDay;
    const std::string_view text = tavik::fuzz::as_text(data + 2, size - 2);

    const archive::TextReceptions got = archive::receptions_of_text(text, date, "paste", "north");
    auto state = std::make_unique<Telemetry>();
    DecoderSink quiet;
    Parse_Input(*state, text, quiet);
    FUZZ_CHECK(static_cast<std::int64_t>(got.receptions.size()) == state->Frame_Count);

    std::int64_t last = date;
    std::uint64_t unusable = 0;
    for (std::size_t i = 0; i < got.receptions.size(); ++i) {
        const Reception& r = got.receptions[i];
        FUZZ_CHECK(r.frame.data()[0] == 0x8E);
        FUZZ_CHECK(r.source == "paste" && r.station == "north");
        if (RecordStore::holds(static_cast<std::int64_t>(i) + 1)) {
            const Tlm_Record& stored = state->Tlm_Store.slot(static_cast<std::int64_t>(i) + 1);
            FUZZ_CHECK(r.time_label == stored.Time_Label);
            Tlm_Record fresh;
            decode_frame(r.frame, fresh, quiet);
            FUZZ_CHECK(fresh.Values == stored.Values);
            FUZZ_CHECK(fresh.Text_Field == stored.Text_Field);
        }

        const std::int64_t t = r.received_at_ms;
        FUZZ_CHECK(t >= date);
        FUZZ_CHECK((t - date) / archive::kMillisecondsPerDay >= (last - date) / archive::kMillisecondsPerDay);
        const std::optional<int> seconds = archive::parse_time_label(r.time_label);
        if (seconds) {
            FUZZ_CHECK((t - date) % archive::kMillisecondsPerDay == *seconds * 1000LL);
        } else {
            FUZZ_CHECK(t == last);
            if (!r.time_label.empty())
                ++unusable;
        }
        last = t;
    }
    FUZZ_CHECK(got.unusable_labels == unusable);
    // A day at most for each frame after the first.
    if (!got.receptions.empty())
        FUZZ_CHECK(last - date < static_cast<std::int64_t>(got.receptions.size()) * archive::kMillisecondsPerDay);
    return 0;
}
