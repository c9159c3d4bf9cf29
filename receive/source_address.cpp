/*
 * Reads and writes the text form of source addresses. parse_source_address lowercases only the
 * scheme, picks the kind by its prefix and reads that kind's parts: a path and query for serial
 * and file, host and port for KISS, and an optional user, host, port, topic filter and credentials
 * query for MQTT. The first error returns an AddressParse holding only its message. shown() writes
 * an address back with its port, brackets around an IPv6 host and no password or credentials file.
 * redacted_address hides a password in text that would not parse, and looks_like_source_address
 * tells an address from a file name.
 */
#include "source_address.h"

#include "field_readers.h"

#include <algorithm>
#include <charconv>

namespace tavik::receive {
namespace {

// Prefixes are matched against text whose scheme is already lowercased, so they are written in
// lower case.
constexpr std::string_view kSerial = "serial:";
constexpr std::string_view kKissTcp = "kiss+tcp://";
constexpr std::string_view kMqtt = "mqtt://";
constexpr std::string_view kFile = "file:";

bool starts_with(std::string_view text, std::string_view prefix)
{
    // substr clamps at the text's end, so text shorter than the prefix simply does not match.
    return text.substr(0, prefix.size()) == prefix;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the scheme that the text begins with (RFC 3986: a letter, then letters,
// digits, '+', '-' and '.', ended by ':'), 0 for none.
std::size_t scheme_length(std::string_view text)
{
    if (text.empty() || !is_ascii_letter(text[0]))
        return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return i;
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    // Text that ends before any ':' has no scheme.
    return 0;
}

// The text with its scheme in lower case: schemes are case-insensitive.
std::string with_lower_case_scheme(std::string_view text)
{
    std::string lowered(text);
    const std::size_t length = scheme_length(text);
    // Only the scheme changes: "SERIAL:/dev/ttyUSB0" becomes "serial:/dev/ttyUSB0", the device
    // keeping its case.
    for (std::size_t i = 0; i < length; ++i)
        if (lowered[i] >= 'A' && lowered[i] <= 'Z')
            lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
    return lowered;
}

bool is_known_source(std::string_view text)
{
    return starts_with(text, kSerial) || starts_with(text, kKissTcp) || starts_with(text, kMqtt)
           || starts_with(text, kFile);
}

// "kiss://host", "mqtts://host/t": an address of a kind there is no source for. Read as
// a file name it would only fail as a missing file.
bool is_other_address(std::string_view text)
{
    const std::size_t length = scheme_length(text);
    // The "://" must follow the scheme directly, so "c:/rx.log" is no address and stays a possible
    // file name.
    return length > 0 && text.substr(length, 3) == "://";
}

std::optional<int> whole_number(std::string_view text, int lowest, int highest)
{
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and takes no '+', and the end check refuses trailing text:
    // "9600x" and " 9600" both fail, as does a value that overflows int.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < lowest
        || value > highest)
        return std::nullopt;
    return value;
}

AddressParse failure(std::string error)
{
    AddressParse parse;
    parse.error = std::move(error);
    return parse;
}

// "host", "host:port", "[v6]", "[v6]:port"; the port defaults.
bool read_host_port(std::string_view text, int default_port, SourceAddress& address, std::string& error)
{
    std::string_view host = text;
    std::string_view port;
    if (starts_with(text, "[")) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            error = "an IPv6 address needs its closing ]";
            return false;
        }
        // Example: "[::1]:8001" gives host "::1" and port "8001"; "[::1]" alone keeps the default
        // port.
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                error = "unexpected text after the host";
                return false;
            }
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // "::1" or "fe80::1" would otherwise split at its last ':' into a host and port
        // that are not there, tried for ever.
        if (text.find(':') != colon) {
            error = "write an IPv6 address as [address]:port";
            return false;
        }
        // Example: "host:8001" splits at its only ':' into "host" and "8001".
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Both ":8001" and "[]" leave no host.
    if (host.empty()) {
        error = "no host";
        return false;
    }
    // Brackets only ever surround an IPv6 address: a host holding one would not read back
    // from the address shown for it.
    if (host.find_first_of("[]") != std::string_view::npos) {
        error = "a host holds no [ or ]; write an IPv6 address as [address]:port";
        return false;
    }
    address.host = std::string(host);
    address.port = default_port;
    // A trailing ':' with no digits hands whole_number an empty port, which it refuses, rather
    // than taking the default.
    if (!port.empty() || text.back() == ':') {
        const auto number = whole_number(port, 1, 65535);
        if (!number) {
            error = "the port must be a number from 1 to 65535";
            return false;
        }
        address.port = *number;
    }
    return true;
}

// Splits "a?b" at the first "?".
std::pair<std::string_view, std::string_view> split_query(std::string_view text)
{
    // Serial and file paths end at the first '?', so a path holding '?' cannot be written.
    const std::size_t mark = text.find('?');
    if (mark == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, mark), text.substr(mark + 1)};
}

// Calls take(key, value) for each "key=value" or "key" of a query; false stops.
template <class Take>
bool each_query_item(std::string_view query, Take&& take)
{
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const std::size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        // The bool passed to take tells "key=" (true, empty value) from a bare "key" (false).
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        if (!take(key, value, equals != std::string_view::npos))
            return false;
        if (amp == std::string_view::npos)
            break;
        // Example: "baud=9600&x" calls take("baud", "9600", true) then take("x", "", false); a
        // trailing '&' ends the loop with nothing left.
        query.remove_prefix(amp + 1);
    }
    return true;
}

// "+" and "#" stand for whole levels, "#" only as the last: brokers refuse anything else.
bool is_topic_filter(std::string_view filter)
{
    for (;;) {
        const std::size_t slash = filter.find('/');
        const std::string_view level = filter.substr(0, slash);
        // Example: "tinygs/+/+/tele/rx" passes, "a+/b" fails here and "a/#/b" fails below; an
        // empty level, as in "a//b", passes.
        if (level.find_first_of("+#") != std::string_view::npos && level != "+" && level != "#")
            return false;
        if (level == "#" && slash != std::string_view::npos)
            return false;
        // A NUL byte in any level refuses the whole filter.
        if (level.find('\0') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        filter.remove_prefix(slash + 1);
    }
}

int hex_digit(char c)
{
    // The checks below read a negative value as no hex digit.
    return tavik::detail::hex_digit_values[static_cast<unsigned char>(c)];
}

// "%2F" and the like, as user names holding '/', '@' or ':' are written in an address.
std::optional<std::string> percent_decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%4" at the end fails. Example: "me%2Fhome" decodes to
        // "me/home".
        if (i + 2 >= text.size() || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0)
            return std::nullopt;
        // Any byte can come out, NUL included; the MQTT parse checks the decoded name for it.
        out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
        i += 2;
    }
    return out;
}

std::string host_text(const SourceAddress& address)
{
    // A host read by read_host_port holds ':' only when it was bracketed, so "::1" with port 8001
    // shows as "[::1]:8001".
    if (address.host.find(':') != std::string::npos)
        return "[" + address.host + "]";
    return address.host;
}

} // namespace

std::size_t password_start(std::string_view user_info)
{
    // After the first ':', written as it is or percent-encoded.
    for (std::size_t i = 0; i < user_info.size(); ++i) {
        // Example: "me:pw" returns 3 and "me%3Apw" returns 5, each the index of 'p'; "me" returns
        // npos. Whichever form comes first counts.
        if (user_info[i] == ':')
            return i + 1;
        if (user_info[i] == '%' && i + 2 < user_info.size() && user_info[i + 1] == '3'
            && (user_info[i + 2] == 'A' || user_info[i + 2] == 'a'))
            return i + 3;
    }
    return std::string_view::npos;
}

std::string redacted_address(std::string_view text)
{
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos)
        return std::string(text);
    const std::size_t start = scheme + 3;
    // Up to the last '@' of all: a password may hold '/', '?' and '@' itself. A topic or
    // a file name holding '@' is hidden as well, rather than a password shown.
    const std::size_t at = text.rfind('@');
    // An '@' only before the "://" is no user part, so the text is returned as it is.
    if (at == std::string_view::npos || at < start)
        return std::string(text);
    const std::size_t colon = password_start(text.substr(start, at - start));
    if (colon == std::string_view::npos)
        return std::string(text);
    return std::string(text.substr(0, start + colon)) + "***" + std::string(text.substr(at));
}

bool looks_like_source_address(std::string_view text)
{
    // is_other_address needs no lowered copy: scheme_length accepts letters of either case.
    return is_known_source(with_lower_case_scheme(text)) || is_other_address(text);
}

std::string SourceAddress::shown() const
{
    switch (kind) {
    case SourceKind::Serial:
        // The baud rate is written even when it is the default: "serial:/dev/ttyUSB0?baud=115200".
        return std::string(kSerial) + path + "?baud=" + std::to_string(baud);
    case SourceKind::KissTcp:
        return std::string(kKissTcp) + host_text(*this) + ":" + std::to_string(port);
    case SourceKind::Mqtt:
        // The user and credentials file are left out; the topic follows the port's '/'.
        return std::string(kMqtt) + host_text(*this) + ":" + std::to_string(port) + "/" + topic;
    case SourceKind::File:
        return std::string(kFile) + path + (follow ? "?follow" : "");
    }
    // Reached only for a value outside the enum.
    return {};
}

AddressParse parse_source_address(std::string_view written)
{
    const std::string lowered = with_lower_case_scheme(written);
    // text views lowered, which lives to the end of the function; only the scheme differs from
    // written, so paths, hosts and topics keep their case.
    const std::string_view text = lowered;
    SourceAddress address;
    std::string error;
    if (starts_with(text, kSerial)) {
        address.kind = SourceKind::Serial;
        const auto [path, query] = split_query(text.substr(kSerial.size()));
        if (path.empty())
            return failure("a serial address needs a device, e.g. serial:/dev/ttyUSB0?baud=115200");
        address.path = std::string(path);
        // A "baud" without '=' gives an empty value, which whole_number refuses; the last baud
        // given wins.
        const bool ok = each_query_item(query, [&](std::string_view key, std::string_view value, bool) {
            if (key == "baud") {
                const auto baud = whole_number(value, 50, 4000000);
                if (!baud) {
                    error = "the baud rate must be a number from 50 to 4000000";
                    return false;
                }
                address.baud = *baud;
                return true;
            }
            // Any other key is refused, including the empty key of "?&".
            error = "unknown serial option \"" + std::string(key) + "\" (only baud)";
            return false;
        });
        if (!ok)
            return failure(error);
    } else if (starts_with(text, kKissTcp)) {
        address.kind = SourceKind::KissTcp;
        std::string_view rest = text.substr(kKissTcp.size());
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        if (rest.empty())
            return failure("a KISS address needs a host, e.g. kiss+tcp://localhost:8001");
        // A '/', '?' or '@' left over would be a path, query or user, none of which a KISS address
        // has.
        if (rest.find_first_of("/?@") != std::string_view::npos)
            return failure("a KISS address is only kiss+tcp://host:port");
        if (!read_host_port(rest, 8001, address, error))
            return failure(error);
    } else if (starts_with(text, kMqtt)) {
        address.kind = SourceKind::Mqtt;
        const auto [body, query] = split_query(text.substr(kMqtt.size()));
        // The first '/' ends the authority; the topic filter can hold further '/'.
        const std::size_t slash = body.find('/');
        if (slash == std::string_view::npos || slash + 1 == body.size())
            return failure("an MQTT address needs a topic filter, e.g. mqtt://localhost:1883/tinygs/+/+/tele/rx");
        std::string_view authority = body.substr(0, slash);
        address.topic = std::string(body.substr(slash + 1));
        // "mqtt://me:pass/word@host/topic": the '/' of a password ended the authority.
        // Read as written, "me" would be the host and the rest of the password the topic,
        // shown on every status line; nothing of it goes into the message either. No
        // topic filter of ours holds '@', so none is taken for one.
        if (address.topic.find('@') != std::string::npos)
            return failure("an @ after the first / of an MQTT address: a password does not belong in the "
                           "address (set MQTT_PASSWORD or name a credentials file, ?credentials=FILE), and a / "
                           "or @ in a user name is written %2F or %40 (mqtt://me%2Fhome@host/topic)");
        if (!is_topic_filter(address.topic))
            return failure("\"" + address.topic + "\" is no MQTT topic filter: \"+\" and \"#\" stand for a whole level, "
                           "\"#\" only for the last");
        // The last '@' ends the user part, so only the host and port follow it.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view user = authority.substr(0, at);
            if (user.find(':') != std::string_view::npos)
                return failure("a password does not belong in the address: set MQTT_PASSWORD or name a "
                               "credentials file (?credentials=FILE)");
            // Example: "me%2Fhome@host" leaves the user "me/home".
            const std::optional<std::string> decoded = percent_decoded(user);
            if (!decoded)
                return failure("a % in the user name starts a byte written as two hex digits, e.g. %2F for /");
            // An encoded ':' could only be a password slipped in as a user name.
            if (decoded->find(':') != std::string::npos)
                return failure("a password does not belong in the address: set MQTT_PASSWORD or name a "
                               "credentials file (?credentials=FILE)");
            // A "%00" would decode to NUL.
            if (decoded->find('\0') != std::string::npos)
                return failure("a user name holds no NUL byte");
            address.user = *decoded;
            authority = authority.substr(at + 1);
        }
        if (authority.empty())
            return failure("an MQTT address needs a host");
        if (!read_host_port(authority, 1883, address, error))
            return failure(error);
        const bool ok = each_query_item(query, [&](std::string_view key, std::string_view value, bool has_value) {
            // Only "credentials=" with a non-empty value is taken; a repeated one overrides the
            // earlier.
            if (key == "credentials" && has_value && !value.empty()) {
                address.credentials_file = std::string(value);
                return true;
            }
            // "mqtt://me:pass/t?word@host/t": such a key is the end of a password.
            if (key.find_first_of("@:") != std::string_view::npos)
                error = "unknown MQTT option (only credentials=FILE)";
            else
                error = "unknown MQTT option \"" + std::string(key) + "\" (only credentials=FILE)";
            return false;
        });
        if (!ok)
            return failure(error);
    } else if (starts_with(text, kFile)) {
        address.kind = SourceKind::File;
        const auto [path, query] = split_query(text.substr(kFile.size()));
        if (path.empty())
            return failure("a file address needs a path, e.g. file:/var/log/rx.log?follow");
        address.path = std::string(path);
        // The value is unused: "follow" must stand without '=', so "follow=1" is refused.
        const bool ok = each_query_item(query, [&](std::string_view key, std::string_view, bool has_value) {
            if (key == "follow" && !has_value) {
                address.follow = true;
                return true;
            }
            error = "unknown file option \"" + std::string(key) + "\" (only follow)";
            return false;
        });
        if (!ok)
            return failure(error);
    } else if (is_other_address(text)) {
        return failure("unknown source \"" + std::string(text.substr(0, scheme_length(text)))
                       + "://\"; the sources are serial:, kiss+tcp://, mqtt:// and file:");
    } else {
        // Anything without a scheme followed by "://", such as a bare path, ends here.
        return failure("not a source address (serial:, kiss+tcp://, mqtt:// or file:)");
    }
    AddressParse parse;
    parse.address = std::move(address);
    return parse;
}

} // namespace tavik::receive
