#pragma once
// One message of a LoRa ground-station network, as it publishes every packet heard:
// a JSON object whose "data" holds the packet in base64, with "rssi", "snr",
// "frequency_error", "unix_GS_time" (seconds) or "usec_time", "station" and "crc_error"
// where the station gives them.

#include "reception.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::receive {

enum class MessageFault {
    None,
    NotJson,      // not JSON, or JSON but no object
    NoData,       // no "data" text
    NotBase64,
    WrongLength,  // a packet that is no 143-byte frame starting 8E
    CrcError,     // the station says the packet failed its check
    TooLong,      // longer than kLongestMessage: not read at all
};

// A station's message is a few hundred bytes; one this long is no message of a station.
constexpr std::size_t kLongestMessage = 64 * 1024;

const char* fault_text(MessageFault fault);

struct MessageResult {
    std::optional<Reception> reception;
    MessageFault fault = MessageFault::None;
};

// Decodes standard base64 (padding optional); nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

// The station named by a topic: the level that the last "+" of the filter matches
// ("tinygs/+/+/tele/rx" and "tinygs/me/yard/tele/rx" give "yard"); empty when none.
std::string station_from_topic(std::string_view filter, std::string_view topic);

// Reads one message. now_ms is the arrival time, used when the message carries none.
MessageResult read_mqtt_message(std::string_view payload, std::string_view topic, std::string_view filter,
                                const std::string& source, std::int64_t now_ms);

} // namespace tavik::receive
