#include "plot_parameters.h"

#include "field_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tavik;
using namespace tavik::history;

TEST(PlotParameters, ValueParametersAndRawOnesWithANumber)
{
    const auto& list = plot_parameters();
    // 36 value parameters and the five raw ones with a numeric reader
    EXPECT_EQ(list.size(), 41u);
    std::set<std::string> columns;
    for (const PlotParameter& p : list) {
        columns.insert(p.column);
        EXPECT_EQ(p.caption, Parameter_Table[static_cast<std::size_t>(p.index)].caption);
        if (p.raw) {
            EXPECT_NE(p.reader, Reader::None) << p.caption;
        }
    }
    EXPECT_EQ(columns.size(), list.size());
    EXPECT_EQ(plot_parameter("Battery State"), nullptr); // raw, no number
    ASSERT_NE(plot_parameter("BRK Module State"), nullptr);
    EXPECT_TRUE(plot_parameter("BRK Module State")->raw);
    EXPECT_EQ(plot_parameter("Battery Volt")->unit, "mV");
}

TEST(PlotParameters, RawTextBackToItsNumber)
{
    struct Case {
        const char* text;
        Reader reader;
        double value;
    };
    const Case cases[] = {
        {"34 12", Reader::U16LE, 0x1234}, {"ff ff", Reader::S16LE, -1}, {"FF", Reader::U8, 255},
        {"80", Reader::S8, -128}, {"01 00 00 80", Reader::S32LE, -2147483647.0}, {"01 02 03 04", Reader::U32LE, 0x04030201},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_from_raw_text(c.text, c.reader), c.value) << c.text;
    for (const char* bad : {"", "3", "34-12", "3G 12", "34"})
        EXPECT_TRUE(std::isnan(value_from_raw_text(bad, Reader::U16LE))) << bad;
    EXPECT_TRUE(std::isnan(value_from_raw_text("34 12", Reader::None)));
}
