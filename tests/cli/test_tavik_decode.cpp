// tavik-decode run as a user runs it: files, standard input, both formats, exit codes.

#include "child_process.h"
#include "csv_reader.h"
#include "telemetry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Wraps text in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and any file name or argument reaches the tool
// unchanged.
std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name holds the process id and the test name, so tests and parallel runs get
        // separate folders; remove_all first clears anything left behind under the same name.
        dir_ = fs::temp_directory_path() / ("tavik-decode-test-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name, const std::string& bytes)
    {
        const fs::path path = dir_ / name;
        write_file(path, bytes);
        return path;
    }

    // Each run passes the tool's standard streams through files in dir_, and those files are
    // overwritten every call. The stdin file is written even when empty, so the tool gets end of
    // input at once instead of waiting.
    ToolRun run(const std::vector<std::string>& args, const std::string& stdin_bytes = "")
    {
        const fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
        write_file(in, stdin_bytes);
        std::string command = quoted(TAVIK_DECODE_PATH);
        for (const std::string& arg : args)
            command += " " + quoted(arg);
        command += " <" + quoted(in.string()) + " >" + quoted(out.string()) + " 2>" + quoted(err.string());
        const int status = std::system(command.c_str());
        ToolRun result;
        // A run ended by a signal, or one the shell could not start normally, reports -1 instead
        // of an exit status.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The streams are read in binary, so any CR bytes the tool writes are kept for the exact
        // comparisons.
        result.out = read_all(out);
        result.err = read_all(err);
        return result;
    }

    fs::path dir_;
};

// A frame made by hand, byte by byte at its positions (1 is the marker).
std::string hand_made_frame_hex()
{
    // 143 zero bytes. Positions are 1-based as in the comments, so put stores at position - 1. Any
    // field not set here decodes as zero.
    std::vector<unsigned> bytes(143, 0);
    const auto put = [&bytes](int position, std::vector<unsigned> values) {
        for (unsigned v : values)
            bytes[static_cast<std::size_t>(position++ - 1)] = v;
    };
    put(1, {0x8E});
    put(20, {0x01, 0x02});             // Frame Number 513
    put(22, {0x78, 0x56, 0x34, 0x12}); // Frame Time 0x12345678
    // Text field, 24 bytes: a zero, quote, backslash, tab, bytes of the upper half.
    put(26, {'H', 'i', 0x00, 0xE9, '"', '\\', 0x80, 0x81, '\t', 'O', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
             ' ', ' ', ' ', ' ', '!'});
    put(50, {0xF6});                   // Number Active 246
    put(56, {0xF6});                   // TX Power -10
    put(57, {0x17});                   // BRK Temp 23
    // Little-endian: 34 12 reads as 0x1234 = 4660.
    put(58, {0x34, 0x12});             // BRK Module State 4660, raw "34 12"
    put(73, {0xFF, 0xFF, 0xFF, 0xFF}); // GLONASS Altitude -1
    put(85, {0xFF, 0xFF, 0xFF, 0xFF}); // GLONASS DateTime 2^32 - 1
    put(91, {1, 2, 3, 4, 5, 6});       // Ang Velocity Vect: raw only
    // FC18 is 64536 unsigned and -1000 signed. The same bytes at 128 and 130 show that one field
    // is read as signed and the other as unsigned.
    put(128, {0x18, 0xFC});            // Tot Charging Pwr -1000
    put(130, {0x18, 0xFC});            // Tot Generated Pwr 64536
    put(140, {0xE8, 0x1C});            // Battery Volt 7400
    put(142, {0xAB, 0xCD});            // not decoded, but part of the frame
    // Two upper-case hex digits per byte, giving 286 characters. The pair buffer holds both digits
    // and snprintf's terminating zero.
    std::string hex;
    char pair[3];
    for (unsigned b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

// Only ASCII letters change. Bytes of the upper half, such as the 0xE9 in the fixture's label, are
// left as they are.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Expected decoded values by caption. A caption missing here is expected to decode as 0 because
// its bytes are zero.
const std::map<std::string, double> kExpectedValues = {
    {"Frame Number", 513},          {"Frame Time", 305419896},      {"Number Active", 246},
    {"TX Power", -10},              {"BRK Temp", 23},               {"BRK Module State", 4660},
    {"GLONASS Altitude", -1},       {"GLONASS DateTime", 4294967295}, {"Tot Charging Pwr", -1000},
    {"Tot Generated Pwr", 64536},   {"Battery Volt", 7400},
};

// Raw bytes as upper-case hex pairs separated by spaces, in frame order. All-zero groups show as
// 00.
const std::map<std::string, std::string> kExpectedRaw = {
    {"Raw_BRK_Module_State", "34 12"},     {"Raw_MS_Module_State", "00 00"},
    {"Raw_MS_Payload_State", "00 00"},     {"Raw_Ang_Velocity_Vect", "01 02 03 04 05 06"},
    {"Raw_SOP_State", "00 00"},            {"Raw_SOP_State_Dsg", "00 00 00 00 00 00"},
    {"Raw_Solar_Panel_State", "00 00 00 00 00"}, {"Raw_Battery_State", "00 00 00"},
    {"Raw_Charging_Keys_State", "00 00"},
};

const char kExpectedTextFieldJson[] = R"("text_field":"Hi\u0000é\"\\€\u0081\tOK            !")";
const char kTextFieldUtf8[] = "Hi\0é\"\\€\u0081\tOK            !";
const char kExpectedTextFieldHex[] = "486900E9225C8081094F4B20202020202020202020202021";

// Lines of the fixture, joined by a line end of the test's choice: a comment, a
// timestamped frame in lower case with an 8-bit time label, an empty line, a bare frame,
// and a frame line with a trailing blank (no frame).
std::vector<std::string> fixture_lines()
{
    const std::string hex = hand_made_frame_hex();
    return {"# pass of 1 June", "12:34:5\xE9 " + lower(hex), "", hex, "12:34:56 " + hex + " "};
}

// The line end follows every line, including the last one.
std::string joined(const std::vector<std::string>& lines, const std::string& line_end)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + line_end;
    return text;
}

// Expects exactly one JSON object per output line. ordered_json keeps the keys in output order,
// which the key-order check depends on.
std::vector<ordered_json> parse_jsonl(const std::string& text)
{
    std::vector<ordered_json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        records.push_back(ordered_json::parse(line)); // throws on invalid JSON
    return records;
}

TEST_F(ToolTest, JsonLinesHoldEveryFieldOfAHandMadeFrame)
{
    const ToolRun r = run({file("log.txt", joined(fixture_lines(), "\r\n")).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "tavik-decode: 2 frames decoded, 2 non-empty lines were not frames\n");
    EXPECT_NE(r.out.find(kExpectedTextFieldJson), std::string::npos) << r.out;

    const std::vector<ordered_json> records = parse_jsonl(r.out);
    ASSERT_EQ(records.size(), 2u);
    struct Where { int frame; int line; ordered_json time_label; };
    const Where where[] = {{1, 2, "12:34:5É"}, {2, 4, nullptr}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const ordered_json& rec = records[i];
        std::vector<std::string> keys;
        for (const auto& item : rec.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"frame", "line", "time_label", "text_field", "text_field_hex",
                                                  "values", "raw", "frame_hex"}));
        EXPECT_EQ(rec["frame"], where[i].frame);
        EXPECT_EQ(rec["line"], where[i].line);
        EXPECT_EQ(rec["time_label"], where[i].time_label);
        EXPECT_EQ(rec["text_field"], std::string(kTextFieldUtf8, sizeof kTextFieldUtf8 - 1));
        EXPECT_EQ(rec["text_field_hex"], kExpectedTextFieldHex);
        EXPECT_EQ(rec["frame_hex"], hand_made_frame_hex());

        // There is one value per table parameter, keyed by caption, in table order. Parameters
        // that also have a raw form still appear here.
        ASSERT_EQ(rec["values"].size(), static_cast<std::size_t>(tavik::kParameterCount));
        auto value = rec["values"].begin();
        for (const tavik::Parameter& parameter : tavik::Parameter_Table) {
            EXPECT_EQ(value.key(), parameter.caption);
            const auto expected = kExpectedValues.find(parameter.caption);
            EXPECT_EQ(value.value().get<double>(), expected == kExpectedValues.end() ? 0.0 : expected->second)
                << parameter.caption;
            ++value;
        }
        // Builds the expected raw object in table order from the parameters that have a raw
        // member. Insertion order matters because ordered_json comparison depends on it.
        ordered_json raw = ordered_json::object();
        for (const tavik::Parameter& parameter : tavik::Parameter_Table)
            if (parameter.raw_member)
                raw[parameter.raw_name] = kExpectedRaw.at(parameter.raw_name);
        EXPECT_EQ(rec["raw"], raw); // the nine, in parameter order
    }
}

TEST_F(ToolTest, CsvRowsShowWhatTheGridShows)
{
    std::vector<std::string> lines = fixture_lines();
    // A comma, a colon, quotes and an 8-bit byte in the label, so the CSV field must be quoted
    // with its quotes doubled.
    lines[1] = "a,:\"b\"c\xE9 " + hand_made_frame_hex(); // a label that needs quoting
    const ToolRun r = run({"--format", "csv", file("log.txt", joined(lines, "\n")).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    EXPECT_EQ(r.out.substr(0, 68), "frame,line,time_label,text_field_hex,Frame Number,Frame Time,Number ");
    EXPECT_NE(r.out.find(",TX Power,BRK Temp [C],BRK Module State,"), std::string::npos);
    EXPECT_NE(r.out.find(",Charge Level [mAh],Battery State,"), std::string::npos);
    // Rows end in CRLF even though this input uses LF alone.
    EXPECT_NE(r.out.find(",Battery Volt [mV],frame_hex\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("\r\n1,2,\"A,:\"\"B\"\"CÉ\"," + std::string(kExpectedTextFieldHex) + ",513,"),
              std::string::npos);

    const std::vector<tavik_test::CsvRow> rows = tavik_test::read_csv(r.out);
    ASSERT_EQ(rows.size(), 3u);
    // frame, line, time_label, text_field_hex, one column per parameter, then frame_hex. Unlike
    // the JSON output, there is no text_field column.
    const std::size_t columns = 4 + tavik::kParameterCount + 1;
    for (const auto& row : rows)
        ASSERT_EQ(row.size(), columns);
    const tavik_test::CsvRow& header = rows[0];
    for (int k = 0; k < tavik::kParameterCount; ++k) {
        const tavik::Parameter& parameter = tavik::Parameter_Table[k];
        const std::string unit = parameter.unit;
        // A parameter's unit, when it has one, is shown in brackets after the caption.
        EXPECT_EQ(header[4 + k], parameter.caption + (unit.empty() ? "" : " [" + unit + "]"));
    }
    EXPECT_EQ(header.back(), "frame_hex");

    const std::string labels[] = {"A,:\"B\"CÉ", ""};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const tavik_test::CsvRow& row = rows[i];
        EXPECT_EQ(row[0], std::to_string(i));
        EXPECT_EQ(row[1], i == 1 ? "2" : "4");
        EXPECT_EQ(row[2], labels[i - 1]);
        EXPECT_EQ(row[3], kExpectedTextFieldHex);
        for (int k = 0; k < tavik::kParameterCount; ++k) {
            const tavik::Parameter& parameter = tavik::Parameter_Table[k];
            // A raw parameter's column holds its hex bytes instead of a number. Other values are
            // written as integers, and unlisted captions as 0.
            std::string expected = "0";
            if (parameter.raw_member)
                expected = kExpectedRaw.at(parameter.raw_name);
            else if (const auto v = kExpectedValues.find(parameter.caption); v != kExpectedValues.end())
                expected = std::to_string(static_cast<long long>(v->second));
            EXPECT_EQ(row[4 + k], expected) << parameter.caption;
        }
        EXPECT_EQ(row.back(), hand_made_frame_hex());
    }
}

TEST_F(ToolTest, EveryKindOfLineEndGivesTheSameFrames)
{
    const ToolRun reference = run({file("crlf.txt", joined(fixture_lines(), "\r\n")).string()});
    ASSERT_EQ(reference.exit_code, 0);
    ASSERT_EQ(parse_jsonl(reference.out).size(), 2u);

    std::string mixed;
    // Lone CR, lone LF and CRLF mixed in one input.
    const char* const ends[] = {"\n", "\r", "\r\n", "\r", "\n"};
    const std::vector<std::string> lines = fixture_lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        mixed += lines[i] + ends[i];
    const std::string texts[] = {joined(lines, "\n"), joined(lines, "\r"), mixed,
                                 joined(lines, "\r\n").substr(0, joined(lines, "\r\n").size() - 2)};
    for (const std::string& text : texts) {
        const ToolRun r = run({file("log.txt", text).string()});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.err, reference.err);
    }
}

TEST_F(ToolTest, StandardInputIsReadWithoutFilesAndForADash)
{
    const std::string log = joined(fixture_lines(), "\r\n");
    const ToolRun from_file = run({file("log.txt", log).string()});
    // Standard input is read both with no file arguments and with a lone "-".
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
        const ToolRun r = run(args, log);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, from_file.out);
    }
}

TEST_F(ToolTest, AnUnreadableInputIsNamedAndTheOthersAreStillDecoded)
{
    const std::string good = file("good.txt", joined(fixture_lines(), "\r\n")).string();
    const std::string missing = (dir_ / "missing.txt").string();
    fs::create_directories(dir_ / "a-folder");
    const std::string folder = (dir_ / "a-folder").string();
    // A missing file and a folder must both be named on standard error, exit 1, and still let the
    // good files around them be decoded.
    for (const std::string& bad : {missing, folder}) {
        SCOPED_TRACE(bad);
        const ToolRun r = run({good, bad, good});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("tavik-decode: " + bad + ": "), std::string::npos) << r.err;
        const std::vector<ordered_json> records = parse_jsonl(r.out);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[3]["frame"], 4);
        EXPECT_EQ(records[3]["line"], 9); // line numbers run on over the inputs
    }
}

TEST_F(ToolTest, OptionsAndExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string in_stdout; // "" when stdout must stay empty
        bool err_empty;
    };
    // 0 means success and 2 means a usage error. With empty standard input, --quiet prints no
    // summary, while the CSV format still prints its header.
    const Case cases[] = {
        {{"--version"}, 0, "0.1", true},
        {{"--help"}, 0, "--format", true},
        {{"--format", "xml"}, 2, "", false},
        {{"--format"}, 2, "", false},
        {{"--bogus"}, 2, "", false},
        {{"--quiet"}, 0, "", true},               // empty input: no frame, no summary
        {{"--format", "csv", "--quiet"}, 0, "frame,line,", true},
        // Only the archive keeps a date or a station: without it they would be dropped unseen.
        {{"--date", "2026-01-02"}, 2, "", false},
        {{"--station", "home"}, 2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.in_stdout.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.in_stdout), std::string::npos) << r.out;
        EXPECT_EQ(r.err.empty(), c.err_empty) << r.err;
    }
}

// A receiver piped in prints a frame now and then: each record comes out while the pipe
// stays open, not a batch of frames or the end of the input later.
TEST_F(ToolTest, FramesFromAPipeComeOutAsTheyArrive)
{
    const std::string frame_line = "12:34:56 " + hand_made_frame_hex() + "\r\n";
    for (const std::string format : {"jsonl", "csv"}) {
        for (const std::string threads : {"1", "2"}) {
            SCOPED_TRACE(format + " threads " + threads);
            // Each format is run with one thread and with two.
            tavik::testing::ChildProcess tool({TAVIK_DECODE_PATH, "--format", format, "--threads", threads}, true);
            if (format == "csv") {
                // The CSV header is written before any input arrives.
                EXPECT_EQ(tool.read_line().substr(0, 11), "frame,line,");
            }
            tool.write_input("# receiver started\r\n" + frame_line);
            const std::string first = tool.read_line();
            EXPECT_EQ(first.substr(0, 14), format == "csv" ? "1,2,12:34:56,4" : "{\"frame\":1,\"li") << first;
            // A line cut by the pipe waits for its end.
            tool.write_input(frame_line.substr(0, 100));
            // No line may appear within 300 ms. An empty result here means nothing was printed.
            EXPECT_EQ(tool.read_line(std::chrono::milliseconds(300)), "");
            tool.write_input(frame_line.substr(100));
            const std::string second = tool.read_line();
            EXPECT_EQ(second.substr(0, 14), format == "csv" ? "2,3,12:34:56,4" : "{\"frame\":2,\"li") << second;
            tool.close_input();
            EXPECT_EQ(tool.wait_exit(), 0);
            EXPECT_EQ(tool.pending_output(), "");
            // The summary uses the singular form for a count of one.
            EXPECT_EQ(tool.error_text(), "tavik-decode: 2 frames decoded, 1 non-empty line was not a frame\n");
        }
    }
}

TEST_F(ToolTest, AnInputWithoutFramesSucceedsAndSaysSo)
{
    // The last line, which has no line end, still counts. The empty line between the two does not.
    const ToolRun r = run({}, "hello\r\n\r\nworld");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavik-decode: 0 frames decoded, 2 non-empty lines were not frames\n");
}

} // namespace
