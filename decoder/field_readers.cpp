/*
 * Reads numbers, bits and hexadecimal text from a 143-byte frame addressed by 1-based positions,
 * and provides small helpers for hexadecimal, binary and number strings. Integer readers copy the
 * field into a little-endian scratch array and pass it to Combine_Bytes, which sums the bytes
 * times powers of 256 into a double. Float readers copy the bytes into an IEEE value with memcpy.
 * Bad positions, bit numbers and overflowing values throw Step_Failure through fail; Combine_Bytes
 * and the float readers return a value instead.
 */
#include "field_readers.h"

#include "hex_digits.h"
#include "step_failure.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavik {

namespace {


[[noreturn]] void fail(const char* what)
{
    throw Step_Failure(what);
}

// Gives 0..15 for 0-9, A-F and a-f, and -1 for any other byte.
int hex_digit(char c)
{
    return detail::hex_digit_values[static_cast<unsigned char>(c)];
}

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

// Number texts skip these wherever they stand.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Copies the field's bytes so that scratch position 1 (index 0) holds the least
// significant byte. Throws unless every byte lies in the frame.
template <int Width, bool BigEndian>
std::array<std::uint8_t, Width> scratch_of(const FrameBuffer& frame, std::int16_t p)
{
    // The field is contiguous, so checking its first and last positions is enough: width 2 at
    // position 143 fails because 144 is outside.
    const long first = p;
    if (!FrameBuffer::holds(first) || !FrameBuffer::holds(first + Width - 1))
        fail("field outside the frame");
    std::array<std::uint8_t, Width> scratch{};
    for (int k = 0; k < Width; ++k)
        scratch[BigEndian ? Width - 1 - k : k] = frame.data()[first - 1 + k];
    return scratch;
}

template <int Width, bool BigEndian>
double combine_field(const FrameBuffer& frame, std::int16_t p, bool unsigned_flag)
{
    const auto scratch = scratch_of<Width, BigEndian>(frame, p);
    return Combine_Bytes(ByteArrayView{scratch.data(), 1, Width}, 1, Width, unsigned_flag);
}

// Float readers: a byte outside the frame stays zero.
template <class Float, bool BigEndian>
Float float_field(const FrameBuffer& frame, std::int16_t p)
{
    constexpr int Width = sizeof(Float);
    std::uint8_t scratch[Width] = {};
    for (int k = 0; k < Width; ++k) {
        // Example: a 4-byte float at 142 reads positions 142 and 143, while 144 and 145 stay zero.
        const long position = static_cast<long>(p) + k;
        if (FrameBuffer::holds(position))
            scratch[BigEndian ? Width - 1 - k : k] = frame.data()[position - 1];
    }
    static_assert(std::numeric_limits<Float>::is_iec559, "IEEE 754 floats required");
    Float value;
    std::memcpy(&value, scratch, Width); // little-endian memory, as on every target we build for
    return value;
}

// A leading number as a text-to-number conversion reads it: blanks skipped,
// optional sign, digits, optional fraction and exponent; 0 when there is none.
double leading_number(std::string_view text)
{
    // Blanks are removed everywhere first, so "1 2" reads as 12.
    std::string compact;
    for (char c : text)
        if (!is_blank(c))
            compact += c;
    std::size_t i = 0;
    std::string number;
    if (i < compact.size() && (compact[i] == '+' || compact[i] == '-'))
        number += compact[i++];
    bool digits = false;
    while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') {
        number += compact[i++];
        digits = true;
    }
    if (i < compact.size() && compact[i] == '.') {
        number += compact[i++];
        while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') {
            number += compact[i++];
            digits = true;
        }
    }
    // A text with only a sign or a point, or an empty text, gives 0.
    if (!digits)
        return 0;
    // D is accepted as an exponent letter and rewritten as e for strtod; an exponent without
    // digits is dropped, so "1E" reads as 1 and "-3.5d2" as -350.
    if (i < compact.size() && (compact[i] == 'E' || compact[i] == 'e' || compact[i] == 'D' || compact[i] == 'd')) {
        std::string exponent = "e";
        std::size_t j = i + 1;
        if (j < compact.size() && (compact[j] == '+' || compact[j] == '-'))
            exponent += compact[j++];
        bool exponent_digits = false;
        while (j < compact.size() && compact[j] >= '0' && compact[j] <= '9') {
            exponent += compact[j++];
            exponent_digits = true;
        }
        if (exponent_digits)
            number += exponent;
    }
    return std::strtod(number.c_str(), nullptr);
}

} // namespace

std::uint8_t FrameBuffer::at(long position) const
{
    if (!holds(position))
        fail("position outside the frame");
    return bytes_[static_cast<std::size_t>(position - 1)];
}

void FrameBuffer::set(long position, std::uint8_t value)
{
    if (!holds(position))
        fail("position outside the frame");
    bytes_[static_cast<std::size_t>(position - 1)] = value;
}

double Combine_Bytes(ByteArrayView array, std::int32_t start, std::int32_t end, bool unsigned_flag)
{
    if (end <= 0)
        end = static_cast<std::int32_t>(array.upper);
    if (end < start || start < 0) {
        notify_user("Start record can not be greater then End record...!");
        return -1;
    }
    // The loop counter is 16 bits wide: it cannot reach an end of 32767 or beyond.
    if (end >= 32767)
        return 0;
    // A start of 0 in a view whose lower bound is 1 also ends here.
    if (start < array.lower || end > array.upper)
        return 0;
    const auto element = [&](long i) { return array.bytes[i - array.lower]; };
    double result = element(start);
    double multiplier = 1;
    for (long i = static_cast<long>(start) + 1; i <= end; ++i) {
        multiplier *= 256;
        // Only the last, most significant byte is signed: bytes FF FF give 255 + (255 - 256) * 256
        // = -1 signed and 65535 unsigned, while 34 12 gives 0x34 + 0x12 * 256 = 4660 either way.
        if (i == end && element(i) > 127 && !unsigned_flag)
            result += (element(i) - 256.0) * multiplier;
        else
            result += element(i) * multiplier;
    }
    return result;
}

std::uint8_t Get_U8(const FrameBuffer& frame, std::int16_t p)
{
    return frame.at(p);
}

std::int16_t Get_S8(const FrameBuffer& frame, std::int16_t p)
{
    const int byte = frame.at(p);
    // Two's complement by hand: 0xFF gives -1 and 0x80 gives -128.
    return static_cast<std::int16_t>(byte > 127 ? byte - 256 : byte);
}

double Get_U16LE(const FrameBuffer& f, std::int16_t p) { return combine_field<2, false>(f, p, true); }
double Get_S16LE(const FrameBuffer& f, std::int16_t p) { return combine_field<2, false>(f, p, false); }
double Get_U16BE(const FrameBuffer& f, std::int16_t p) { return combine_field<2, true>(f, p, true); }
double Get_S16BE(const FrameBuffer& f, std::int16_t p) { return combine_field<2, true>(f, p, false); }
double Get_U32LE(const FrameBuffer& f, std::int16_t p) { return combine_field<4, false>(f, p, true); }
double Get_S32LE(const FrameBuffer& f, std::int16_t p) { return combine_field<4, false>(f, p, false); }
double Get_U32BE(const FrameBuffer& f, std::int16_t p) { return combine_field<4, true>(f, p, true); }
double Get_S32BE(const FrameBuffer& f, std::int16_t p) { return combine_field<4, true>(f, p, false); }
double Get_U64LE(const FrameBuffer& f, std::int16_t p) { return combine_field<8, false>(f, p, true); }
double Get_U64BE(const FrameBuffer& f, std::int16_t p) { return combine_field<8, true>(f, p, true); }

float Get_F32LE(const FrameBuffer& f, std::int16_t p) { return float_field<float, false>(f, p); }
float Get_F32BE(const FrameBuffer& f, std::int16_t p) { return float_field<float, true>(f, p); }
double Get_F64LE(const FrameBuffer& f, std::int16_t p) { return float_field<double, false>(f, p); }
double Get_F64BE(const FrameBuffer& f, std::int16_t p) { return float_field<double, true>(f, p); }

std::uint8_t Get_Bit(const FrameBuffer& frame, std::uint8_t p, std::uint8_t n)
{
    const std::int32_t byte = Get_U8(frame, p);
    // Bit numbers 8 to 30 pass this check and always give 0, since the byte holds eight bits.
    if (n >= 31)
        fail("bit number beyond a 32-bit mask");
    const std::int32_t mask = std::int32_t{1} << n;
    // Dividing by the mask turns the masked bit into 0 or 1: byte 0x8E with bit 3 gives 8 / 8 = 1.
    return static_cast<std::uint8_t>((byte & mask) / mask);
}

std::string Byte_Hex(const FrameBuffer& frame, std::int16_t p)
{
    const std::uint8_t byte = frame.at(p);
    return {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
}

std::int32_t Hex_Value(std::string_view text)
{
    // The digits read start after the "&H" prefix that the text has or is given.
    std::string_view digits = text;
    // The prefix test ignores case, so "0x", "0X", "&h" and "&H" are all dropped; a one-character
    // text is read as it stands.
    if (text.size() >= 2) {
        const char a = ascii_upper(text[0]);
        const char b = ascii_upper(text[1]);
        if ((a == '0' && b == 'X') || (a == '&' && b == 'H'))
            digits = text.substr(2);
    }
    std::int64_t value = 0;
    for (char c : digits) {
        if (is_blank(c))
            continue;
        const int digit = hex_digit(c);
        // Reading stops at the first character that is neither a digit nor a blank, so "8EZ1"
        // gives 0x8E and an empty text gives 0.
        if (digit < 0)
            break;
        value = value * 16 + digit;
        if (value > std::numeric_limits<std::int32_t>::max())
            fail("hexadecimal value beyond 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

std::uint8_t detail::pair_value_of_other_characters(char c1, char c2)
{
    // This is reached only when at least one of the two characters is not a hex digit. Each branch
    // gives what Hex_Value reads from the pair: a prefix alone is 0, "8 " or "8G" is 8, a blank
    // followed by a digit is that digit, and any other first character stops the reading at 0.
    const char u1 = ascii_upper(c1);
    const char u2 = ascii_upper(c2);
    if ((u1 == '0' && u2 == 'X') || (u1 == '&' && u2 == 'H'))
        return 0; // a prefix alone
    const int d1 = hex_digit(c1);
    const int d2 = hex_digit(c2);
    if (d1 >= 0)
        return static_cast<std::uint8_t>(d1);
    if (is_blank(c1))
        return static_cast<std::uint8_t>(d2 >= 0 ? d2 : 0);
    return 0;
}

std::string Pad_Right(std::string_view text, std::int16_t width)
{
    std::string result(text);
    // A width that is not above the text's length, negative widths included, leaves the text as it
    // is; the text is never cut.
    if (static_cast<long>(width) > static_cast<long>(text.size()))
        result.append(static_cast<std::size_t>(width) - text.size(), ' ');
    return result;
}

std::string Byte_Bits(std::uint8_t value)
{
    std::string bits;
    for (int mask = 128; mask >= 1; mask /= 2)
        bits += (value & mask) == mask ? '1' : '0';
    return bits;
}

std::int32_t Bits_Value(std::string_view text)
{
    std::int64_t sum = 0;
    const std::size_t length = text.size();
    // Reads from the right, with the last character weighing 1; any character other than '1'
    // counts as 0 but still takes its place, so "1x1" gives 5 and "1010" gives 10.
    for (std::size_t n = length; n >= 1; --n) {
        if (text[n - 1] != '1')
            continue;
        const std::size_t weight = length - n;
        // Only a '1' at weight 31 or more fails; zeros there are allowed, so leading zeros of any
        // length are read.
        if (weight >= 31)
            fail("bit weight beyond 32 bits");
        sum += std::int64_t{1} << weight;
    }
    return static_cast<std::int32_t>(sum);
}

std::uint8_t Shift_Left(std::uint8_t value, std::int16_t count)
{
    // A negative count shifts right through a fraction: 5 with count -1 gives 2.5, which rounds to
    // 2, and 3 with count -1 gives 1.5, which also rounds to 2.
    const double factor = std::pow(2.0, count);
    if (!std::isfinite(factor))
        fail("shift factor overflows");
    const double product = std::nearbyint(value * factor); // ties to even
    // Bits pushed past bit 7 are not dropped: 0x8E shifted by 1 gives 284, which fails.
    if (product > 255)
        fail("shifted value beyond a byte");
    return static_cast<std::uint8_t>(product);
}

std::uint8_t Shift_Right(std::uint8_t value, std::int16_t count)
{
    if (count < 0)
        fail("negative shift makes a zero divisor");
    if (count >= 31)
        fail("shift divisor beyond 32 bits");
    // Integer division truncates: 0x8E shifted right by 3 gives 142 / 8 = 17.
    return static_cast<std::uint8_t>(value / (std::int64_t{1} << count));
}

double Fraction_Digits(double value)
{
    const double fraction = value - std::trunc(value);
    // Fifteen significant digits, trailing zeros dropped: "0.3456", "1E-05", "0".
    char text[64];
    std::snprintf(text, sizeof text, "%.15G", fraction);
    const std::string_view whole(text);
    // Skips the leading "0." and keeps up to three characters: 0.3456 prints as "0.3456" and
    // yields 345, and a zero fraction prints as "0" and yields 0.
    const std::string_view digits = whole.size() > 2 ? whole.substr(2, 3) : std::string_view{};
    const double number = leading_number(digits);
    // Formatted with at least three digits and read back: a rounding to a whole number.
    return std::round(number);
}

} // namespace tavik
