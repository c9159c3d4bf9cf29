/*
 * Checks the byte-level readers the decoder applies to a frame buffer, and the small text and
 * number helpers beside them. The integer readers take a width, a byte order and a sign, and the
 * ones tested fail with Step_Failure outside positions 1 to 143. The float readers instead read
 * missing bytes as zero. Combine_Bytes works on a bounded view and reports a bad range through the
 * decoder's message notifier, which MessageLog swaps in for each case. Hex_Value and its
 * two-character fast path Pair_Value are held to the same results over all 65536 pairs.
 */
#include "field_readers.h"
#include "step_failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace tavik;

namespace {

// Captures the decoder's user message for the life of a test.
class MessageLog {
public:
    // Installs a notifier that appends each message and keeps the one it replaced, so the
    // destructor can put that one back.
    MessageLog()
    {
        previous_ = set_message_notifier([this](std::string_view m) { messages.emplace_back(m); });
    }
    ~MessageLog() { set_message_notifier(previous_); }
    std::vector<std::string> messages;

private:
    // Notifier in force before this log was created; it is restored on destruction.
    Message_Notifier previous_;
};

// Writes the bytes at consecutive positions starting at position; positions not written keep
// whatever the new buffer holds.
FrameBuffer frame_with(int position, std::vector<std::uint8_t> bytes)
{
    FrameBuffer frame;
    for (std::uint8_t b : bytes)
        frame.set(position++, b);
    return frame;
}

} // namespace

// One Combine_Bytes case. The bytes sit behind a view whose lower bound is 1, and message says
// whether exactly one bad-range message is expected.
struct CombineCase {
    std::vector<std::uint8_t> bytes; // numbered from 1
    std::int32_t start;
    std::int32_t end;
    bool unsigned_flag;
    double expected;
    bool message;
};

TEST(CombineBytes, CombinesLeastSignificantFirstAndSignsOnlyTheTopByte)
{
    // 0x34,0x12 gives 0x1234 = 4660 either way. 0xFF,0xFF gives 65535 unsigned but -1 signed,
    // because only the top byte is read as signed. An end of 0 or below means the view's upper
    // bound, so start 2, end -5 combines positions 2..4 into 0x040302. A start after the end, or a
    // negative start, returns -1 and posts the message. A range leaving the view on either side
    // returns 0 with no message.
    const std::vector<CombineCase> cases = {
        {{0x34, 0x12}, 1, 2, true, 4660, false},
        {{0x34, 0x12}, 1, 2, false, 4660, false},
        {{0xFF, 0xFF}, 1, 2, true, 65535, false},
        {{0xFF, 0xFF}, 1, 2, false, -1, false},
        {{0x00, 0x80}, 1, 2, false, -32768, false},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 1, 4, false, 2147483647.0, false},
        {{0x00, 0x00, 0x00, 0x80}, 1, 4, false, -2147483648.0, false},
        {{0xFF}, 1, 1, false, 255, false},               // a single byte is never signed
        {{0x01, 0x02, 0x03, 0x04}, 1, 0, true, 0x04030201, false}, // end 0: up to the upper bound
        {{0x01, 0x02, 0x03, 0x04}, 2, -5, true, 0x040302, false},
        {{0x01, 0x02, 0x03, 0x04}, 3, 2, true, -1, true}, // start after end
        {{0x01, 0x02, 0x03, 0x04}, -1, 2, true, -1, true}, // negative start
        {{0x01, 0x02, 0x03, 0x04}, 0, 2, true, 0, false},  // below the lower bound
        {{0x01, 0x02, 0x03, 0x04}, 1, 5, true, 0, false},  // beyond the upper bound: no partial sum
        {{0x01, 0x02, 0x03, 0x04}, 1, 40000, true, 0, false}, // beyond a 16-bit index
    };
    for (const CombineCase& c : cases) {
        // Created inside the loop so every case starts with an empty message list.
        MessageLog log;
        const ByteArrayView view{c.bytes.data(), 1, static_cast<long>(c.bytes.size())};
        EXPECT_EQ(Combine_Bytes(view, c.start, c.end, c.unsigned_flag), c.expected)
            << "start " << c.start << " end " << c.end;
        if (c.message) {
            ASSERT_EQ(log.messages.size(), 1u);
            EXPECT_EQ(log.messages[0], "Start record can not be greater then End record...!");
        } else {
            EXPECT_TRUE(log.messages.empty());
        }
    }
}

TEST(CombineBytes, HonoursAnyLowerBound)
{
    const std::uint8_t bytes[] = {0x10, 0x20, 0x30};
    // Positions count from the view's lower bound. With bound 5, position 6 is the second byte
    // 0x20 and position 7 the third 0x30, giving 0x3020.
    EXPECT_EQ(Combine_Bytes({bytes, 0, 2}, 0, 2, true), 0x302010);
    EXPECT_EQ(Combine_Bytes({bytes, 5, 7}, 6, 7, true), 0x3020);
}

TEST(Readers, ReadByWidthOrderAndSign)
{
    // 0xFF,0x7F at 10 and 11. Little-endian 0x7FFF is positive either way. Big-endian 0xFF7F is
    // 65407 unsigned, and 65407 - 65536 = -129 signed.
    const FrameBuffer frame = frame_with(10, {0xFF, 0x7F});
    EXPECT_EQ(Get_U8(frame, 10), 0xFF);
    EXPECT_EQ(Get_S8(frame, 10), -1);
    EXPECT_EQ(Get_S8(frame, 11), 127);
    EXPECT_EQ(Get_U16LE(frame, 10), 0x7FFF);
    EXPECT_EQ(Get_S16LE(frame, 10), 32767);
    EXPECT_EQ(Get_S16BE(frame, 10), -129);
    EXPECT_EQ(Get_U16BE(frame, 10), 0xFF7F);

    // A single 1 in the fifth byte weighs 2^32 read little-endian and 2^24 read big-endian; 64-bit
    // results come back as doubles.
    const FrameBuffer wide = frame_with(20, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(Get_U64LE(wide, 20), 4294967296.0);
    EXPECT_EQ(Get_U64BE(wide, 20), 16777216.0);

    const FrameBuffer four = frame_with(30, {0x78, 0x56, 0x34, 0xF2});
    EXPECT_EQ(Get_U32LE(four, 30), 0xF2345678u);
    EXPECT_EQ(Get_S32LE(four, 30), static_cast<double>(static_cast<std::int32_t>(0xF2345678u)));
    EXPECT_EQ(Get_U32BE(four, 30), 0x785634F2u);
    EXPECT_EQ(Get_S32BE(four, 30), 0x785634F2);
}

TEST(Readers, FailOutsideTheFrame)
{
    // An untouched buffer still has a fixed extent. Positions 0 and 144 fail, and a multi-byte
    // read fails once its last byte would pass 143, so a 4-byte read at 140 is the last that
    // succeeds.
    const FrameBuffer frame;
    EXPECT_THROW(Get_U8(frame, 0), Step_Failure);
    EXPECT_THROW(Get_U8(frame, 144), Step_Failure);
    EXPECT_THROW(Get_S8(frame, -1), Step_Failure);
    EXPECT_THROW(Get_U16LE(frame, 143), Step_Failure);
    EXPECT_THROW(Get_U32LE(frame, 141), Step_Failure);
    EXPECT_THROW(Get_U64BE(frame, 137), Step_Failure);
    EXPECT_THROW(Byte_Hex(frame, 144), Step_Failure);
    EXPECT_NO_THROW(Get_U32LE(frame, 140));
}

TEST(Readers, FloatsReinterpretBitsAndCountMissingBytesAsZero)
{
    EXPECT_EQ(Get_F32LE(frame_with(1, {0x00, 0x00, 0x80, 0x3F}), 1), 1.0f);
    EXPECT_EQ(Get_F32BE(frame_with(1, {0x3F, 0x80, 0x00, 0x00}), 1), 1.0f);
    EXPECT_EQ(Get_F64LE(frame_with(1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), 1), 1.0);
    EXPECT_EQ(Get_F64BE(frame_with(1, {0xC0, 0, 0, 0, 0, 0, 0, 0}), 1), -2.0);
    // NaN never compares equal, so this pattern is checked with isnan.
    EXPECT_TRUE(std::isnan(Get_F32LE(frame_with(1, {0x00, 0x00, 0xC0, 0x7F}), 1)));
    // At 142 the reader sees positions 142 and 143 and zero for the rest: 00 00 80 3F -> 1.0
    // needs the top bytes, so put them where the frame still has them.
    EXPECT_EQ(Get_F32BE(frame_with(142, {0x3F, 0x80}), 142), 1.0f);
    // Little-endian, the same two bytes give the bit pattern 0x0000803F, a denormal. memcpy
    // compares the exact bits rather than a tiny float value.
    const float denormal = Get_F32LE(frame_with(142, {0x3F, 0x80}), 142);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &denormal, sizeof bits);
    EXPECT_EQ(bits, 0x0000803Fu);
    // Even far beyond the frame, a float read gives 0 instead of failing.
    EXPECT_EQ(Get_F64LE(FrameBuffer{}, 200), 0.0);
}

TEST(Readers, BitsAndHexOfFrameBytes)
{
    const FrameBuffer frame = frame_with(5, {0x0A, 0x8E, 0xFF, 0x05});
    EXPECT_EQ(Byte_Hex(frame, 5), "0A");
    EXPECT_EQ(Byte_Hex(frame, 6), "8E");
    EXPECT_EQ(Byte_Hex(frame, 7), "FF");
    // 0x05 sits at position 8 and bit 0 is the least significant, so bits 0 and 2 are set. Bit
    // indexes up to 30 are accepted; 31 fails, as does a position outside the frame.
    EXPECT_EQ(Get_Bit(frame, 8, 0), 1);
    EXPECT_EQ(Get_Bit(frame, 8, 1), 0);
    EXPECT_EQ(Get_Bit(frame, 8, 2), 1);
    EXPECT_EQ(Get_Bit(frame, 7, 7), 1);
    EXPECT_EQ(Get_Bit(frame, 7, 30), 0);
    EXPECT_THROW(Get_Bit(frame, 7, 31), Step_Failure);
    EXPECT_THROW(Get_Bit(frame, 200, 0), Step_Failure);
}

TEST(HexValue, ReadsPrefixesDigitsAndStopsAtTheFirstOtherCharacter)
{
    // The prefixes 0x, 0X, &H and &h are skipped and digits are case-blind. Reading stops at the
    // first other character, so 1G is 1 and G1 is 0. Tab and line feed between digits are passed
    // over (8, tab, E reads as 0x8E = 142), while a carriage return ends the number. Leading zeros
    // do not count toward the 32-bit limit.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"8E", 142}, {"0x8E", 142}, {"0X8e", 142}, {"&H8E", 142}, {"&h8e", 142},
        {"1G", 1},   {"G1", 0},     {"", 0},       {"0X", 0},     {"&H", 0},
        {"ZZ", 0},   {" 8", 8},     {"8 ", 8},     {"8\tE", 142}, {"8\nE", 142},
        {"0x", 0},   {"ff", 255},   {"7FFFFFFF", 2147483647},     {"00000000FF", 255},
        {"x1", 0},   {"8\rE", 8},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Hex_Value(text), expected) << '"' << text << '"';
    // Both values exceed 0x7FFFFFFF and fail instead of wrapping.
    EXPECT_THROW(Hex_Value("80000000"), Step_Failure);
    EXPECT_THROW(Hex_Value("&HFFFFFFFFF"), Step_Failure);
}

TEST(HexValue, PairFastPathAgreesWithHexValueForEveryPairOfBytes)
{
    // Every ordered pair of char values, control and high bytes included, so the fast path can
    // never differ from the general parser.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const char pair[2] = {static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(Pair_Value(pair[0], pair[1]), Hex_Value(std::string_view(pair, 2))) << a << ' ' << b;
        }
}

TEST(TextHelpers, PadBitsAndShifts)
{
    // Pads with spaces up to the width, leaves longer text as it is, and treats a negative width
    // as no padding.
    EXPECT_EQ(Pad_Right(std::string(30, 'x'), 22), std::string(30, 'x'));
    EXPECT_EQ(Pad_Right("", 3), "   ");
    EXPECT_EQ(Pad_Right("BRK Temp", 22), "BRK Temp              ");
    EXPECT_EQ(Pad_Right("abc", -4), "abc");

    // Byte_Bits writes eight digits, most significant first. Bits_Value reads the x in 1x1 as a
    // zero bit, giving 4 + 1 = 5, and fails once the value reaches 2^31.
    EXPECT_EQ(Byte_Bits(5), "00000101");
    EXPECT_EQ(Byte_Bits(128), "10000000");
    EXPECT_EQ(Bits_Value("00000101"), 5);
    EXPECT_EQ(Bits_Value(""), 0);
    EXPECT_EQ(Bits_Value("1x1"), 5);
    EXPECT_EQ(Bits_Value("1" + std::string(30, '0')), 1 << 30);
    EXPECT_THROW(Bits_Value("1" + std::string(31, '0')), Step_Failure);
    EXPECT_EQ(Bits_Value("0" + std::string(31, '1')), 2147483647);

    // Shift_Left multiplies by 2^n: 64 to 128 passes, but a result of 256 fails. A negative count
    // divides instead, and zero stays zero for any count.
    EXPECT_EQ(Shift_Left(64, 1), 128);
    EXPECT_THROW(Shift_Left(128, 1), Step_Failure);
    EXPECT_EQ(Shift_Left(3, -1), 2); // 1.5 rounds to even
    EXPECT_EQ(Shift_Left(5, -1), 2); // 2.5 rounds to even
    EXPECT_EQ(Shift_Left(0, 1000), 0);
    // Shift_Right accepts counts 0 to 30. A count of 31 or a negative count fails, even where the
    // answer would just be 0.
    EXPECT_EQ(Shift_Right(255, 4), 15);
    EXPECT_EQ(Shift_Right(255, 8), 0);
    EXPECT_EQ(Shift_Right(255, 30), 0);
    EXPECT_THROW(Shift_Right(255, 31), Step_Failure);
    EXPECT_THROW(Shift_Right(255, -1), Step_Failure);
}

TEST(TextHelpers, FractionDigitsTakesTheFirstThreeDecimals)
{
    // The leading fraction digits, at most three, are read as a whole number: .3456 gives 345 and
    // .5 gives 5, not 500. Whole numbers give 0.
    EXPECT_EQ(Fraction_Digits(12.3456), 345);
    EXPECT_EQ(Fraction_Digits(7), 0);
    EXPECT_EQ(Fraction_Digits(0.5), 5);
    EXPECT_EQ(Fraction_Digits(-3), 0);
}
