/*
 * Reads one ground-station JSON message into a Reception, or names the MessageFault that stopped
 * it. read_mqtt_message checks, in turn, the length, JSON, crc_error, data, base64, packet length
 * and marker, then fills in time, station and signal figures. decode_base64, station_from_topic
 * and fault_text serve it and are usable on their own.
 */
#include "mqtt_message.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <vector>

namespace tavik::receive {
namespace {

// Every byte outside the 64 standard characters maps to -1, so '=' inside the text and the
// URL-safe '-' and '_' are rejected.
constexpr std::array<signed char, 256> make_base64_values()
{
    std::array<signed char, 256> values{};
    for (auto& v : values)
        v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}
constexpr std::array<signed char, 256> kBase64 = make_base64_values();

// Splits on each '/': "a//b" gives "a", "", "b", and an empty text gives one empty level.
std::vector<std::string_view> levels(std::string_view text)
{
    std::vector<std::string_view> result;
    for (;;) {
        const std::size_t slash = text.find('/');
        result.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos)
            return result;
        text.remove_prefix(slash + 1);
    }
}

// A missing key, a non-number or a non-finite value all give nullopt, so callers see no
// difference.
std::optional<double> number(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// Times outside years 1970..9999 are no times.
constexpr double kLatestMs = 253402300799999.0;

// unix_GS_time is preferred; when absent or out of range usec_time is tried. 1.2345 s rounds to
// 1235 ms, while 1234567 us floors to 1234 ms.
std::optional<std::int64_t> message_time_ms(const nlohmann::json& object)
{
    if (const auto seconds = number(object, "unix_GS_time")) {
        const double ms = std::round(*seconds * 1000.0);
        if (ms >= 0 && ms <= kLatestMs)
            return static_cast<std::int64_t>(ms);
    }
    if (const auto usec = number(object, "usec_time")) {
        const double ms = std::floor(*usec / 1000.0);
        if (ms >= 0 && ms <= kLatestMs)
            return static_cast<std::int64_t>(ms);
    }
    return std::nullopt;
}

} // namespace

const char* fault_text(MessageFault fault)
{
    switch (fault) {
    case MessageFault::None: return "none";
    case MessageFault::NotJson: return "not a JSON object";
    case MessageFault::NoData: return "no data";
    case MessageFault::NotBase64: return "data not base64";
    case MessageFault::WrongLength: return "not a frame";
    case MessageFault::CrcError: return "CRC error";
    case MessageFault::TooLong: return "too long";
    }
    // Reached only for a value outside the enum.
    return "?";
}

std::optional<std::string> decode_base64(std::string_view text)
{
    std::size_t padding = 0;
    // At most two '=' are cut; a third remains and fails the table lookup below.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // With padding the unpadded length plus padding must be a multiple of 4: "QQ=" is refused,
    // "QQ==" is taken.
    if (padding > 0 && (text.size() + padding) % 4 != 0)
        return std::nullopt;
    // One leftover character holds only 6 bits, too few for a byte, with or without padding.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const signed char v = kBase64[static_cast<unsigned char>(c)];
        if (v < 0)
            return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16 & 0xFF);
            out += static_cast<char>(bits >> 8 & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters give one byte, three give two. For "QQ", Q is 16, bits is 16 << 6 |
    // 16 = 1040, and 1040 >> 4 is 65, "A".
    if (count == 2) {
        out += static_cast<char>(bits >> 4 & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>(bits >> 10 & 0xFF);
        out += static_cast<char>(bits >> 2 & 0xFF);
    }
    return out;
}

std::string station_from_topic(std::string_view filter, std::string_view topic)
{
    const std::vector<std::string_view> filter_levels = levels(filter);
    const std::vector<std::string_view> topic_levels = levels(topic);
    std::size_t last_plus = filter_levels.size();
    for (std::size_t i = 0; i < filter_levels.size(); ++i) {
        // Levels from "#" on are not searched, so a "+" after it is not counted.
        if (filter_levels[i] == "#")
            break;
        if (filter_levels[i] == "+")
            last_plus = i;
    }
    // A filter without "+", or a topic shorter than the filter's last "+" position, gives no
    // station: "a/+/#" with "a" gives none, with "a/x" gives "x".
    if (last_plus == filter_levels.size() || last_plus >= topic_levels.size())
        return {};
    return std::string(topic_levels[last_plus]);
}

MessageResult read_mqtt_message(std::string_view payload, std::string_view topic, std::string_view filter,
                                const std::string& source, std::int64_t now_ms)
{
    MessageResult result;
    // Checked before parsing, so an oversized payload is never parsed.
    if (payload.size() > kLongestMessage) {
        result.fault = MessageFault::TooLong;
        return result;
    }
    // Exceptions are off: bad JSON becomes a discarded value rather than a throw.
    const nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        result.fault = MessageFault::NotJson;
        return result;
    }
    const auto crc = object.find("crc_error");
    // Only a true boolean counts; a crc_error of any other type is ignored.
    if (crc != object.end() && crc->is_boolean() && crc->get<bool>()) {
        result.fault = MessageFault::CrcError;
        return result;
    }
    const auto data = object.find("data");
    if (data == object.end() || !data->is_string()) {
        result.fault = MessageFault::NoData;
        return result;
    }
    const std::optional<std::string> packet = decode_base64(data->get_ref<const std::string&>());
    if (!packet) {
        result.fault = MessageFault::NotBase64;
        return result;
    }
    // A packet of the right length with another first byte is reported as WrongLength too.
    if (packet->size() != static_cast<std::size_t>(kFrameLength)
        || static_cast<std::uint8_t>((*packet)[0]) != kFrameMarker) {
        result.fault = MessageFault::WrongLength;
        return result;
    }
    Reception reception;
    std::copy(packet->begin(), packet->end(), reinterpret_cast<char*>(reception.frame.data()));
    reception.received_at_ms = message_time_ms(object).value_or(now_ms);
    const auto station = object.find("station");
    // An empty "station" text falls back to the topic, like a missing one.
    if (station != object.end() && station->is_string() && !station->get_ref<const std::string&>().empty())
        reception.station = station->get<std::string>();
    else
        reception.station = station_from_topic(filter, topic);
    reception.source = source;
    reception.rssi = number(object, "rssi");
    reception.snr = number(object, "snr");
    reception.frequency_error = number(object, "frequency_error");
    result.reception = std::move(reception);
    return result;
}

} // namespace tavik::receive
