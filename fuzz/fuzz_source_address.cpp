// Source addresses over arbitrary text. An address or a reason, never both; an address
// shown reads back as the same source; a text that is no source address by its prefix
// says so; a scheme's case changes nothing; "scheme://..." of no source is refused, never
// taken for a file name; a password typed into an address never reaches the message about it.

#include "fuzz_support.h"
#include "source_address.h"

#include <cstdint>
#include <string>

using namespace tavik::receive;

namespace {

// What shown() keeps: everything but who connects and how they prove it.
bool same_source(const SourceAddress& a, const SourceAddress& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case SourceKind::Serial:
        return a.path == b.path && a.baud == b.baud;
    case SourceKind::KissTcp:
        return a.host == b.host && a.port == b.port;
    case SourceKind::Mqtt:
        return a.host == b.host && a.port == b.port && a.topic == b.topic;
    case SourceKind::File:
        return a.path == b.path && a.follow == b.follow;
    }
    return false;
}

// The length of the scheme before "://" at the text's start (RFC 3986: a letter, then
// letters, digits, '+', '-', '.'), 0 for none; the scheme upper-cased in upper.
std::size_t address_scheme(const std::string& text, std::string& upper)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t n = 0;
    while (n < text.size() && (letter(text[n]) || (n > 0 && ((text[n] >= '0' && text[n] <= '9') || text[n] == '+'
                                                             || text[n] == '-' || text[n] == '.'))))
        ++n;
    upper = text;
    for (std::size_t i = 0; i < n; ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    return n > 0 && text.compare(n, 3, "://") == 0 ? n : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a prefix, so every kind is reached from the first run.
    static const char* const prefixes[] = {"", "serial:", "kiss+tcp://", "mqtt://", "file:"};
    const std::string text = prefixes[data[0] % 5] + std::string(tavik::fuzz::as_text(data + 1, size - 1));

    const AddressParse parse = parse_source_address(text);
    FUZZ_CHECK(parse.address.has_value() == parse.error.empty());
    if (!looks_like_source_address(text))
        FUZZ_CHECK(!parse.address);

    // The scheme (and whatever letters begin the text) upper-cased: the same source, or
    // the same refusal.
    std::string upper;
    const std::size_t scheme_end = address_scheme(text, upper);
    const AddressParse upper_parse = parse_source_address(upper);
    FUZZ_CHECK(looks_like_source_address(upper) == looks_like_source_address(text));
    FUZZ_CHECK(upper_parse.error == parse.error);
    FUZZ_CHECK(upper_parse.address.has_value() == parse.address.has_value());
    if (parse.address)
        FUZZ_CHECK(upper_parse.address->shown() == parse.address->shown());
    if (scheme_end > 0) {
        FUZZ_CHECK(looks_like_source_address(text));
        const std::string name = upper.substr(0, scheme_end);
        if (name != "SERIAL" && name != "KISS+TCP" && name != "MQTT" && name != "FILE")
            FUZZ_CHECK(!parse.address && parse.error.find("kiss+tcp://, mqtt:// and file:") != std::string::npos);
    }

    if (parse.address) {
        const SourceAddress& address = *parse.address;
        const std::string shown = address.shown();
        FUZZ_CHECK(looks_like_source_address(shown));
        const AddressParse again = parse_source_address(shown);
        FUZZ_CHECK(again.address.has_value());
        FUZZ_CHECK(same_source(*again.address, address));
        FUZZ_CHECK(again.address->shown() == shown);
        if (address.kind == SourceKind::KissTcp || address.kind == SourceKind::Mqtt)
            FUZZ_CHECK(!address.host.empty() && address.port >= 1 && address.port <= 65535);
        // Nothing after a password's '/' is taken for the topic, shown on every status line.
        if (address.kind == SourceKind::Mqtt)
            FUZZ_CHECK(address.user.find(':') == std::string::npos && shown.find('@') == std::string::npos);
    }

    // "scheme://user:password@host": whatever stood between the ':' (or "%3A") and the
    // last '@' of all is gone; a password may hold '/', '?' and '@'.
    const std::string redacted = redacted_address(text);
    const std::size_t scheme = text.find("://");
    const std::size_t at = text.rfind('@');
    if (scheme != std::string::npos && at != std::string::npos && at >= scheme + 3) {
        const std::size_t start = scheme + 3;
        const std::size_t colon = password_start(std::string_view(text).substr(start, at - start));
        if (colon != std::string::npos) {
            FUZZ_CHECK(redacted.compare(0, start + colon, text, 0, start + colon) == 0);
            FUZZ_CHECK(redacted.compare(start + colon, std::string::npos, "***" + text.substr(at)) == 0);
        }
    }
    if (redacted != text)
        FUZZ_CHECK(redacted.find("***") != std::string::npos);
    return 0;
}
