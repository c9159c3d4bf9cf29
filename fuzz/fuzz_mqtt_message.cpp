// The network message reader over arbitrary payloads (the first byte picks one of a few
// topics): a reception exactly when there is no fault, always a 143-byte frame starting
// 8E with a sane time; base64 that decodes re-encodes to the same text; the record
// written with the reception stays valid JSON whatever the station's name holds.

#include "base64_text.h"
#include "fuzz_support.h"
#include "mqtt_message.h"
#include "record_writers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const topics[] = {"tinygs/a/st\xC3\xA9/tele/rx", "tinygs/a/\xFF\"\\/tele/rx", "x", ""};
    const std::string topic = topics[data[0] % 4];
    const std::string_view payload = tavik::fuzz::as_text(data + 1, size - 1);
    const std::int64_t now = 1765600000000;
    const tavik::receive::MessageResult result =
        tavik::receive::read_mqtt_message(payload, topic, "tinygs/+/+/tele/rx", "mqtt://h:1/t", now);
    FUZZ_CHECK(result.reception.has_value() == (result.fault == tavik::receive::MessageFault::None));
    if (result.reception) {
        const tavik::Reception& r = *result.reception;
        FUZZ_CHECK(r.frame.data()[0] == 0x8E);
        FUZZ_CHECK(r.received_at_ms >= 0 && r.received_at_ms <= 253402300799999);
        tavik::cli::DecodedFrame frame;
        frame.frame_number = 1;
        frame.bytes = r.frame;
        frame.reception = &r;
        std::string out;
        tavik::cli::write_jsonl_record(frame, out);
        const nlohmann::json record = nlohmann::json::parse(out, nullptr, false);
        FUZZ_CHECK(!record.is_discarded());
        FUZZ_CHECK(record["source"] == "mqtt://h:1/t");
        FUZZ_CHECK(record["received_at"].get<std::string>() == tavik::cli::iso_utc_ms(r.received_at_ms));
        FUZZ_CHECK(r.station.empty() == record["station"].is_null());
    }
    // Padding and the two spare bits aside, decoding and encoding agree.
    const std::optional<std::string> decoded = tavik::receive::decode_base64(payload);
    if (decoded) {
        std::string_view text = payload;
        while (!text.empty() && text.back() == '=')
            text.remove_suffix(1);
        const std::string again = tavik::testing::base64(*decoded, false);
        FUZZ_CHECK(again.size() == text.size());
        FUZZ_CHECK(again.substr(0, again.size() - (again.size() % 4 ? 1 : 0))
                   == text.substr(0, text.size() - (text.size() % 4 ? 1 : 0)));
    }
    return 0;
}
