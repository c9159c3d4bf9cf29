/*
 * Checks that Join_Hex_Dump turns a CR LF separated hex dump into one string of hex digits. The
 * first line is skipped as a header, each later line contributes its characters from column 6 to
 * 53, and spaces are removed from them.
 */
#include "hex_dump_joiner.h"

#include <gtest/gtest.h>

using tavik::Join_Hex_Dump;

TEST(JoinHexDump, JoinsColumnsSixTo53OfEveryLineAfterTheFirst)
{
    const std::string header = "Offset 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
    const std::string row1 = "0000 8E 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................";
    const std::string row2 = "0010 10 11 12";
    // Column 6 is the first byte after the five characters "0000 ". row2 is only 13 characters
    // long and still gives what it has, 101112.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {row1, ""}, // no line break: the only line is the header
        {header + "\r\n" + row1, "8E0102030405060708090A0B0C0D0E0F"},
        {header + "\r\n" + row1 + "\r\n" + row2 + "\r\n", "8E0102030405060708090A0B0C0D0E0F101112"},
        {header + "\r\nabcd\r\n\r\n12345\r\n" + row2, "101112"}, // short lines give nothing
        {header + "\r\n0000 A\tB  C\nD", "A\tBC\nD"},               // only spaces go
        {header + "\n" + row1, ""},                                 // LF alone ends no line
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Join_Hex_Dump(input), expected) << input;
}

TEST(JoinHexDump, HandlesMoreLinesThanASixteenBitIndex)
{
    std::string text = "header";
    // 40000 lines, each giving AB, make 80000 characters, so line counting must go past 65535.
    for (int i = 0; i < 40000; ++i)
        text += "\r\n0000 AB";
    EXPECT_EQ(Join_Hex_Dump(text).size(), 80000u);
}
