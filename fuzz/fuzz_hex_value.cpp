// Hex_Value over arbitrary text: a Step_Failure (a value past 32 bits) is an answer,
// anything else thrown is a bug. The result is checked against a model of the rules
// written here, the prefixes against each other, and Pair_Value against Hex_Value.

#include "field_readers.h"
#include "fuzz_support.h"
#include "step_failure.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

using namespace tavik;

namespace {

// nullopt: the value does not fit 32 bits.
std::optional<std::int32_t> hex_value_model(std::string_view s)
{
    std::string_view digits = s;
    if (s.size() >= 2) {
        const char a = s[0];
        const char b = s[1];
        if ((a == '0' && (b == 'x' || b == 'X')) || (a == '&' && (b == 'h' || b == 'H')))
            digits = s.substr(2);
    }
    std::int64_t value = 0;
    for (char c : digits) {
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d < 0)
            break;
        value = value * 16 + d;
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> hex_value(std::string_view s)
{
    try {
        return Hex_Value(s);
    } catch (const Step_Failure&) {
        return std::nullopt;
    }
}

bool has_prefix(std::string_view s)
{
    return s.size() >= 2
        && ((s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) || (s[0] == '&' && (s[1] == 'h' || s[1] == 'H')));
}

} // namespace

// Every two-character text, once: Pair_Value is what the parser calls 143 times a frame.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char pair[2] = {static_cast<char>(a), static_cast<char>(b)};
            const std::optional<std::int32_t> value = hex_value(std::string_view(pair, 2));
            FUZZ_CHECK(value.has_value());
            FUZZ_CHECK(*value >= 0 && *value <= 255);
            FUZZ_CHECK(Pair_Value(pair[0], pair[1]) == *value);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = tavik::fuzz::as_text(data, size);
    const std::optional<std::int32_t> value = hex_value(text);
    FUZZ_CHECK(value == hex_value_model(text));
    if (value)
        FUZZ_CHECK(*value >= 0);

    // The three prefixes mean the same, and a text without one reads as if it had one.
    const std::string body(has_prefix(text) ? text.substr(2) : text);
    FUZZ_CHECK(hex_value("0x" + body) == hex_value("&H" + body));
    FUZZ_CHECK(hex_value("0X" + body) == hex_value("&h" + body));
    if (!has_prefix(text))
        FUZZ_CHECK(hex_value("&H" + body) == value);

    if (size >= 2) {
        const std::optional<std::int32_t> pair = hex_value(text.substr(0, 2));
        FUZZ_CHECK(pair.has_value());
        FUZZ_CHECK(Pair_Value(text[0], text[1]) == *pair);
    }
    return 0;
}
