#pragma once
// Builds frame lines for tests from named parameters, so fixtures say what they mean.

#include "input_parser.h"
#include "telemetry.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik::testing {

class FrameBuilder {
public:
    FrameBuilder() { bytes_[0] = kFrameMarker; }

    // Sets the bytes at a 1-based frame position.
    FrameBuilder& at(int position, std::initializer_list<std::uint8_t> values)
    {
        for (std::uint8_t v : values)
            bytes_.at(static_cast<std::size_t>(position++ - 1)) = v;
        return *this;
    }

    // Stores a whole number little-endian into the parameter named by its caption.
    FrameBuilder& set(std::string_view caption, long long value)
    {
        const Parameter& p = parameter(caption);
        for (int position = p.first; position <= p.last; ++position) {
            bytes_[static_cast<std::size_t>(position - 1)] = static_cast<std::uint8_t>(value & 0xFF);
            value >>= 8;
        }
        return *this;
    }

    FrameBuilder& text_field(std::string_view text)
    {
        for (int i = 0; i < kTextFieldLength; ++i)
            bytes_[static_cast<std::size_t>(kTextFieldFirst - 1 + i)] =
                i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[i]) : ' ';
        return *this;
    }

    const std::array<std::uint8_t, kFrameLength>& bytes() const { return bytes_; }

    // The 286-character frame text; lower_case writes the digits as a-f.
    std::string hex(bool lower_case = false) const
    {
        const char* digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
        std::string text;
        for (std::uint8_t b : bytes_) {
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
        return text;
    }

    std::string bare_line() const { return hex(); }
    std::string timestamped_line(std::string_view label, char separator = ' ') const
    {
        return std::string(label) + separator + hex();
    }

    static const Parameter& parameter(std::string_view caption)
    {
        for (const Parameter& p : Parameter_Table)
            if (caption == p.caption)
                return p;
        throw std::invalid_argument("no parameter named " + std::string(caption));
    }

    static int index_of(std::string_view caption)
    {
        return static_cast<int>(&parameter(caption) - Parameter_Table.data());
    }

private:
    std::array<std::uint8_t, kFrameLength> bytes_{};
};

} // namespace tavik::testing
