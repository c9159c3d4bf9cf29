#include "limits_file.h"

#include <gtest/gtest.h>

using namespace tavik::history;

TEST(Limits, ClassifiesTheExampleOfTheReadme)
{
    const LimitsFile file = parse_limits("Battery Volt = red <6000, yellow 6000..6800, red >8400\n");
    ASSERT_TRUE(file.problems.empty());
    struct Case {
        double value;
        Level level;
    };
    const Case cases[] = {
        {5999, Level::Red}, {6000, Level::Yellow}, {6500, Level::Yellow}, {6800, Level::Yellow},
        {6801, Level::None}, {8400, Level::None}, {8401, Level::Red}, {-1e9, Level::Red},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.classify("Battery Volt", c.value), c.level) << c.value;
    EXPECT_EQ(file.classify("BRK Temp", 1000), Level::None); // no limits: nothing is out
}

TEST(Limits, BoundsIncludedOrNotAndRedOverYellow)
{
    const LimitsFile file = parse_limits(
        "brk temp = yellow >=40, red >=60\n"
        "MS Temp = yellow >40, red <-20.5\n"
        "SES PMM Temp = yellow -5..5, red 0..0\n"
        "BRK Module State = red >=4096\n"); // raw, and a number under its reader
    ASSERT_TRUE(file.problems.empty()) << file.problems[0].message;
    struct Case {
        const char* caption;
        double value;
        Level level;
    };
    const Case cases[] = {
        {"BRK Temp", 39, Level::None}, {"BRK Temp", 40, Level::Yellow}, {"BRK Temp", 60, Level::Red},
        {"MS Temp", 40, Level::None}, {"MS Temp", 41, Level::Yellow}, {"MS Temp", -20.5, Level::None},
        {"MS Temp", -21, Level::Red}, {"SES PMM Temp", 0, Level::Red}, {"SES PMM Temp", 5, Level::Yellow},
        {"SES PMM Temp", -6, Level::None}, {"BRK Module State", 4095, Level::None},
        {"BRK Module State", 4096, Level::Red},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.classify(c.caption, c.value), c.level) << c.caption << " " << c.value;
}

TEST(Limits, ABadLineIsReportedWithItsNumberAndTheRestApplies)
{
    struct Case {
        const char* line;
        const char* says;
    };
    const Case cases[] = {
        {"Battery Volt red <6000", "Caption = bands"},
        {"Batery Volt = red <6000", "no parameter is called \"Batery Volt\""},
        {"Battery Volt = blue <6000", "red or yellow"},
        {"Battery Volt = red 6000", "not a range"},
        {"Battery Volt = red <", "not a range"},
        {"Battery Volt = red <6k", "not a range"},
        {"Battery Volt = red 7000..6000", "first end is above"},
        {"Battery Volt = red <6000,", "red or yellow"},
        {"Battery Volt =", "red or yellow"},
        // Not numbers a value could be compared with: a NaN bound would hold every value.
        {"Battery Volt = red <nan", "not a range"},
        {"Battery Volt = red nan..nan", "not a range"},
        {"Battery Volt = yellow >-inf", "not a range"},
        {"Battery Volt = red 0..infinity", "not a range"},
        // Raw bytes that stand for no number: never a value to compare.
        {"Ang Velocity Vect = red <5", "\"Ang Velocity Vect\" has no number to compare"},
        {"sop state dsg = yellow 0..1", "\"SOP State Dsg\" has no number to compare"},
        {"Solar Panel State = red >0", "\"Solar Panel State\" has no number to compare"},
        {"Battery State = red >=0", "\"Battery State\" has no number to compare"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("# limits\r\nBRK Temp = red >60\r\n\r\n") + c.line + "\r\nMS Temp = red >50\r\n";
        const LimitsFile file = parse_limits(text);
        ASSERT_EQ(file.problems.size(), 1u) << c.line;
        EXPECT_EQ(file.problems[0].line, 4) << c.line;
        EXPECT_NE(file.problems[0].message.find(c.says), std::string::npos) << file.problems[0].message;
        EXPECT_EQ(file.by_caption.size(), 2u) << c.line; // BRK Temp and MS Temp
        EXPECT_EQ(file.classify("BRK Temp", 61), Level::Red);
        EXPECT_EQ(file.classify("MS Temp", 51), Level::Red);
    }
}

TEST(Limits, ASecondLineForACaptionIsAProblemAndTheFirstStays)
{
    const LimitsFile file = parse_limits("; old\nBRK Temp = red >60\nBRK TEMP = red >10\n");
    ASSERT_EQ(file.problems.size(), 1u);
    EXPECT_EQ(file.problems[0].line, 3);
    EXPECT_NE(file.problems[0].message.find("line 2"), std::string::npos);
    EXPECT_EQ(file.classify("BRK Temp", 30), Level::None);
}

TEST(Limits, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt)
{
    const LimitsFile file = parse_limits("\xEF\xBB\xBF" "Battery Volt = red <6000\n");
    EXPECT_TRUE(file.problems.empty()) << file.problems[0].message;
    EXPECT_EQ(file.classify("Battery Volt", 5999), Level::Red);
}

TEST(Limits, EmptyFileHasNoLimitsAndNoProblems)
{
    const LimitsFile file = parse_limits("\n  \n# nothing\n");
    EXPECT_TRUE(file.problems.empty());
    EXPECT_TRUE(file.by_caption.empty());
}

TEST(Limits, LookedForBesideTheProgramThenInTheConfigurationFolder)
{
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    auto paths = limits_file_candidates("/opt/tavik");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/opt/tavik/limits.ini");
    EXPECT_EQ(paths[1], "/tmp/xdg-test/tavik/limits.ini");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    paths = limits_file_candidates("/opt/tavik");
    EXPECT_EQ(paths[1], "/home/someone/.config/tavik/limits.ini");
}
