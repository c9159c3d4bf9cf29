#pragma once
// The frame buffer and the small readers and text helpers that work on it.
// Positions count from 1 at the 0x8E marker, as the frame layout does; a 0-based
// count is always called an offset.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik {

constexpr int kFrameLength = 143;
constexpr std::uint8_t kFrameMarker = 0x8E;

// The 143 bytes of one frame, positions 1..143.
class FrameBuffer {
public:
    static constexpr bool holds(long position) { return position >= 1 && position <= kFrameLength; }

    // Both throw Step_Failure for a position outside 1..143.
    std::uint8_t at(long position) const;
    void set(long position, std::uint8_t value);

    // Offset 0 is position 1.
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, kFrameLength> bytes_{};
};

// A byte array with bounds of its own: element(i) is bytes[i - lower], for lower <= i <= upper.
struct ByteArrayView {
    const std::uint8_t* bytes;
    long lower;
    long upper;
};

// Least significant byte first; only the top byte is ever signed (when unsigned_flag is false).
// An end of 0 or less means the upper bound. A start after the end, or a negative start,
// tells the user and gives -1; any other failure gives 0 silently. Never throws.
double Combine_Bytes(ByteArrayView array, std::int32_t start, std::int32_t end, bool unsigned_flag);

// Readers throw Step_Failure when a byte of the field lies outside 1..143.
std::uint8_t Get_U8(const FrameBuffer& frame, std::int16_t p);
std::int16_t Get_S8(const FrameBuffer& frame, std::int16_t p);
double Get_U16LE(const FrameBuffer& frame, std::int16_t p);
double Get_S16LE(const FrameBuffer& frame, std::int16_t p);
double Get_U16BE(const FrameBuffer& frame, std::int16_t p);
double Get_S16BE(const FrameBuffer& frame, std::int16_t p);
double Get_U32LE(const FrameBuffer& frame, std::int16_t p);
double Get_S32LE(const FrameBuffer& frame, std::int16_t p);
double Get_U32BE(const FrameBuffer& frame, std::int16_t p);
double Get_S32BE(const FrameBuffer& frame, std::int16_t p);
double Get_U64LE(const FrameBuffer& frame, std::int16_t p);
double Get_U64BE(const FrameBuffer& frame, std::int16_t p);

// Float readers never fail: a byte outside the frame counts as zero.
float Get_F32LE(const FrameBuffer& frame, std::int16_t p);
float Get_F32BE(const FrameBuffer& frame, std::int16_t p);
double Get_F64LE(const FrameBuffer& frame, std::int16_t p);
double Get_F64BE(const FrameBuffer& frame, std::int16_t p);

// Bit n of the byte at p; bit numbers of 31 and more fail.
std::uint8_t Get_Bit(const FrameBuffer& frame, std::uint8_t p, std::uint8_t n);

// The byte at p as two upper-case hexadecimal digits.
std::string Byte_Hex(const FrameBuffer& frame, std::int16_t p);

// Hexadecimal text ("8E", "0x8E", "&H8E") to a number; fails beyond a 32-bit signed value.
std::int32_t Hex_Value(std::string_view text);

namespace detail {
constexpr std::array<signed char, 256> make_hex_digit_values()
{
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                   : -1);
    return table;
}
// Each character's value as a hexadecimal digit, or -1.
inline constexpr std::array<signed char, 256> hex_digit_values = make_hex_digit_values();

std::uint8_t pair_value_of_other_characters(char c1, char c2);
} // namespace detail

// Hex_Value of the two-character text c1 c2, without building it. Never fails.
inline std::uint8_t Pair_Value(char c1, char c2)
{
    const int d1 = detail::hex_digit_values[static_cast<unsigned char>(c1)];
    const int d2 = detail::hex_digit_values[static_cast<unsigned char>(c2)];
    if ((d1 | d2) >= 0) // two hexadecimal digits: nearly every pair of a real frame
        return static_cast<std::uint8_t>(d1 * 16 + d2);
    return detail::pair_value_of_other_characters(c1, c2);
}

std::string Pad_Right(std::string_view text, std::int16_t width);
std::string Byte_Bits(std::uint8_t value);
std::int32_t Bits_Value(std::string_view text);
std::uint8_t Shift_Left(std::uint8_t value, std::int16_t count);
std::uint8_t Shift_Right(std::uint8_t value, std::int16_t count);
double Fraction_Digits(double value);

} // namespace tavik
