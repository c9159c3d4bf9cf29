// tavik-archive export writes its records on a thread of its own: the same bytes, in the
// same order and numbering as one thread writes them, across batches; a failing output
// ends the export with its own error on the calling thread. Station names stay UTF-8
// and one CSV field whatever they hold; an unknown one is null in JSON.

#include "archive_records.h"
#include "frame_gen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using namespace tavik::cli;

archive::ExportedFrame exported(std::uint64_t n)
{
    archive::ExportedFrame frame;
    frame.frame_id = static_cast<std::int64_t>(n + 1);
    frame.frame = build_frame(plausible_frame(n));
    frame.received_at_ms = 1780272000000 + static_cast<std::int64_t>(n) * 10000;
    frame.station = n % 3 == 0 ? "home, roof" : "club";
    frame.time_label = n % 4 == 3 ? "" : time_label_of(n);
    frame.receptions = static_cast<std::int64_t>(n % 5 + 1);
    return frame;
}

std::string one_thread(OutputFormat format, std::uint64_t count)
{
    std::string out;
    write_export_header(format, out);
    DecodedFrame decoded;
    for (std::uint64_t n = 0; n < count; ++n)
        write_export_record(format, exported(n), n + 1, decoded, out);
    return out;
}

TEST(ExportWriter, WritesTheBytesOfOneThreadInOrderAcrossBatches)
{
    // None, one, a batch and one more, several batches and a part.
    for (const std::uint64_t count : {0u, 1u, 1025u, 3000u}) {
        for (const OutputFormat format : {OutputFormat::Jsonl, OutputFormat::Csv}) {
            std::string out;
            ExportWriter writer(format, [&out](std::string& text) { out += text; });
            writer.begin();
            for (std::uint64_t n = 0; n < count; ++n) {
                archive::ExportedFrame frame = exported(n);
                writer.add(frame);
            }
            writer.finish();
            EXPECT_EQ(writer.records(), count);
            EXPECT_TRUE(out == one_thread(format, count))
                << count << " frames, " << (format == OutputFormat::Csv ? "csv" : "jsonl");
        }
    }
}

TEST(ExportWriter, StationNamesStayOneValidUtf8FieldInBothFormats)
{
    const struct {
        std::string station;
        std::string csv;  // the field as written
        std::string json; // the JSON string as written
    } cases[] = {
        {"home", "home", "\"home\""},
        {"", "", "null"}, // unknown, as in a live record
        {"home, roof", "\"home, roof\"", "\"home, roof\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
        {"tab\there", "\"tab\there\"", "\"tab\\u0009here\""},
        {"two\r\nlines", "\"two\r\nlines\"", "\"two\\u000d\\u000alines\""},
        {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.station);
        archive::ExportedFrame frame = exported(1);
        frame.station = c.station;
        DecodedFrame decoded;
        std::string csv;
        write_export_record(OutputFormat::Csv, frame, 1, decoded, csv);
        const std::string csv_tail = "," + c.csv + "," + std::to_string(frame.receptions) + "\r\n";
        ASSERT_GE(csv.size(), csv_tail.size());
        EXPECT_EQ(csv.substr(csv.size() - csv_tail.size()), csv_tail);
        std::string json;
        write_export_record(OutputFormat::Jsonl, frame, 1, decoded, json);
        EXPECT_NE(json.find(",\"station\":" + c.json + ",\"receptions\":"), std::string::npos) << json;
    }
}

struct OutputGone : std::runtime_error {
    OutputGone() : std::runtime_error("output gone") {}
};

TEST(ExportWriter, AFailingOutputEndsTheExportWithItsOwnError)
{
    int writes = 0;
    ExportWriter writer(OutputFormat::Jsonl, [&writes](std::string&) {
        if (++writes == 2)
            throw OutputGone();
    });
    bool thrown = false;
    try {
        for (std::uint64_t n = 0; n < 10000; ++n) {
            archive::ExportedFrame frame = exported(n);
            writer.add(frame);
        }
        writer.finish();
    } catch (const OutputGone&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(writes, 2) << "nothing is written after the failure";
}

} // namespace
