// tavik-decode SOURCE ... as a user runs it, against a real broker on loopback.

#include "child_process.h"
#include "frame_gen.h"
#include "loopback_broker.h"
#include "receive_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace tavik::testing;
using nlohmann::json;

namespace {

const std::string kProgram = TAVIK_DECODE_PATH;

std::string mqtt_address(int port)
{
    return "mqtt://127.0.0.1:" + std::to_string(port) + "/tinygs/+/+/tele/rx";
}

} // namespace

TEST(LiveDecode, MqttRecordsAsJsonLinesUntilSigint)
{
    LoopbackBroker broker;
    ChildProcess decode({kProgram, mqtt_address(broker.port())});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();

    Publisher publisher(broker.port());
    publisher.publish("tinygs/alice/yard/tele/rx", station_message(1, ",\"unix_GS_time\":1765600000.25"));
    publisher.publish("tinygs/alice/yard/tele/rx", "{broken");
    publisher.publish("tinygs/alice/yard/tele/rx", R"({"data":"jgAA"})");
    ASSERT_TRUE(publisher.wait_all());
    // Printed at once, not when the program ends.
    const std::string first = decode.read_line();
    ASSERT_FALSE(first.empty()) << decode.error_text();
    publisher.publish("tinygs/bob/roof/tele/rx", station_message(2));
    ASSERT_TRUE(publisher.wait_all());
    const std::string second = decode.read_line();
    ASSERT_FALSE(second.empty()) << decode.error_text();

    const json a = json::parse(first), b = json::parse(second);
    EXPECT_EQ(a["frame"], 1);
    EXPECT_TRUE(a["line"].is_null());
    EXPECT_TRUE(a["time_label"].is_null());
    EXPECT_EQ(a["frame_hex"], numbered_frame(1).hex());
    EXPECT_EQ(a["received_at"], "2025-12-13T04:26:40.250Z");
    EXPECT_EQ(a["station"], "yard");
    EXPECT_EQ(a["source"], mqtt_address(broker.port()));
    EXPECT_EQ(a["rssi"], -101);
    EXPECT_EQ(a["snr"], 1.5);
    EXPECT_EQ(a["frequency_error"], -1001);
    EXPECT_EQ(a["values"].size(), 45u);
    EXPECT_EQ(b["frame"], 2);
    EXPECT_EQ(b["station"], "roof");
    EXPECT_EQ(b["frame_hex"], numbered_frame(2).hex());
    EXPECT_TRUE(std::regex_match(b["received_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

    decode.signal(SIGINT);
    EXPECT_EQ(decode.wait_exit(), 0);
    EXPECT_NE(decode.error_text().find("2 frames received, 2 inputs skipped"), std::string::npos) << decode.error_text();
    EXPECT_EQ(decode.pending_output(), "");
}

TEST(LiveDecode, CsvWithReceptionColumnsUntilSigterm)
{
    LoopbackBroker broker;
    ChildProcess decode({kProgram, "--format", "csv", "--quiet", mqtt_address(broker.port())});
    const std::string header = decode.read_line();
    ASSERT_NE(header.find(",frame_hex,received_at,station,source,rssi,snr,frequency_error\r"), std::string::npos) << header;
    // Quiet: the state is not printed, so wait until the subscription can take a message.
    Publisher publisher(broker.port());
    std::string row;
    for (int attempt = 0; attempt < 50 && row.empty(); ++attempt) {
        publisher.publish("tinygs/a/b/tele/rx", R"({"data":")" + base64(frame_bytes(numbered_frame(5))) + R"(","usec_time":1765600000123456})");
        ASSERT_TRUE(publisher.wait_all());
        row = decode.read_line(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(row.empty());
    EXPECT_NE(row.find("," + numbered_frame(5).hex() + ",2025-12-13T04:26:40.123Z,b," + mqtt_address(broker.port()) + ",,,\r"),
              std::string::npos)
        << row;
    EXPECT_EQ(row.substr(0, 3), "1,,");
    decode.signal(SIGTERM);
    EXPECT_EQ(decode.wait_exit(), 0);
    EXPECT_EQ(decode.error_text(), "");
}

TEST(LiveDecode, BrokerRestartLosesNothingReceived)
{
    LoopbackBroker broker;
    ChildProcess decode({kProgram, mqtt_address(broker.port())});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on"));
    {
        Publisher publisher(broker.port());
        for (int n = 1; n <= 5; ++n)
            publisher.publish("tinygs/a/b/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
    }
    for (int n = 1; n <= 5; ++n)
        ASSERT_EQ(json::parse(decode.read_line())["frame_hex"], numbered_frame(n).hex());
    broker.stop();
    ASSERT_TRUE(decode.wait_for_error_text("Connection lost")) << decode.error_text();
    broker.start();
    const std::size_t listening = decode.error_text().find("Listening on");
    ASSERT_TRUE(decode.wait_for_error_text("retrying in 1 s\ntavik-decode: " + mqtt_address(broker.port()) + ": Listening on",
                                           std::chrono::seconds(15)))
        << decode.error_text() << listening;
    {
        Publisher publisher(broker.port());
        for (int n = 6; n <= 10; ++n)
            publisher.publish("tinygs/a/b/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
    }
    for (int n = 6; n <= 10; ++n)
        ASSERT_EQ(json::parse(decode.read_line())["frame_hex"], numbered_frame(n).hex());
    decode.signal(SIGINT);
    EXPECT_EQ(decode.wait_exit(), 0);
    EXPECT_NE(decode.error_text().find("10 frames received"), std::string::npos) << decode.error_text();
}

namespace {

// The pseudo-terminal's master side, kept from the program under test: were it inherited,
// closing it here would hang nothing up.
int open_receiver(std::string& device)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("no pseudo-terminal");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    device = name;
    return master;
}

void write_all(int fd, const std::string& text)
{
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

} // namespace

// A USB receiver pulled out mid-line and plugged in again, where a udev link names it.
TEST(LiveDecode, SerialReceiverUnpluggedAndPluggedInAgain)
{
    char pattern[] = "/tmp/tavik-live-serial-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const std::filesystem::path link = folder / "lora-receiver";
    std::string device;
    int master = open_receiver(device);
    std::filesystem::create_symlink(device, link);
    const std::string address = "serial:" + link.string();
    const std::string shown = address + "?baud=115200";
    ChildProcess decode({kProgram, address});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    write_all(master, numbered_frame(1).hex() + "\r\n" + numbered_frame(2).hex().substr(0, 120));
    ASSERT_EQ(json::parse(decode.read_line())["frame_hex"], numbered_frame(1).hex());

    std::filesystem::remove(link);
    ::close(master);
    ASSERT_TRUE(decode.wait_for_error_text("tavik-decode: " + shown
                                           + ": Connection lost: the device is gone; retrying in 1 s\n"))
        << decode.error_text();
    master = open_receiver(device);
    std::filesystem::create_symlink(device, link);
    ASSERT_TRUE(decode.wait_for_error_text("s\ntavik-decode: " + shown + ": Listening on", std::chrono::seconds(15)))
        << decode.error_text();
    write_all(master, numbered_frame(3).hex() + "\n");
    ASSERT_EQ(json::parse(decode.read_line())["frame_hex"], numbered_frame(3).hex());

    decode.signal(SIGINT);
    EXPECT_EQ(decode.wait_exit(), 0);
    // The half line cut off by the unplugging: counted, not joined to the next.
    EXPECT_NE(decode.error_text().find("2 frames received, 1 input skipped"), std::string::npos) << decode.error_text();
    ::close(master);
    std::filesystem::remove_all(folder);
}

TEST(LiveDecode, FileSourceReadToItsEndEndsByItself)
{
    const std::filesystem::path log = std::filesystem::temp_directory_path() / "tavik-live-file.txt";
    std::ofstream(log) << "12:00:00 " << numbered_frame(1).hex() << "\nstatus\n" << numbered_frame(2).hex().substr(0, 200)
                       << "\n" << numbered_frame(2).hex().substr(200) << "\n";
    ChildProcess decode({kProgram, "file:" + log.string()});
    EXPECT_EQ(decode.wait_exit(), 0);
    std::filesystem::remove(log);
    EXPECT_NE(decode.error_text().find("2 frames received, 1 input skipped"), std::string::npos) << decode.error_text();
    const std::string out = decode.pending_output();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    EXPECT_EQ(json::parse(out.substr(0, out.find('\n')))["time_label"], "12:00:00");
}

// A log gives the records tavik-decode gives for it as a FILE, line rules and all, read
// once as file: or followed as it grows, so that storing it by any road stores the same
// frames; read once or followed, the same receptions too (its labels of the last minutes,
// dated alike, its base name as source) and the same word on labels that are no time of
// day. A serial receiver gives the frames too, and besides forgives blanks around the hex.
TEST(LiveDecode, ALogGivesTheSameRecordsByEveryRoad)
{
    namespace fs = std::filesystem;
    const auto hex = [](int n) { return numbered_frame(n).hex(); };
    const std::time_t started = std::time(nullptr) - 120;
    const auto at = [&](int seconds) {
        const std::time_t t = started + seconds;
        char label[16];
        std::strftime(label, sizeof label, "%H:%M:%S", std::gmtime(&t));
        return std::string(label);
    };
    std::string garbled = hex(3), no_hex_pair = hex(9), tabbed = hex(7);
    garbled[9] = 'O'; // "DO": 0x0D by the window's reading of a pair
    no_hex_pair.replace(20, 2, "G5");
    tabbed[31] = '\t';
    struct Line {
        std::string text;
        bool in_log;    // a frame line of a log
        bool on_serial; // a frame line from a receiver
    };
    const std::vector<Line> table = {
        {at(0) + " " + hex(1), true, true},
        {"xx:15:10\t" + hex(2), true, true},
        {at(20) + " " + garbled, true, true},
        {at(30) + " " + hex(4) + " ", false, true},
        {at(40) + "-" + hex(5), true, true},
        {"12:34:5x " + hex(6), true, true},
        {tabbed, true, true},
        {at(60) + "_" + hex(8), true, true},
        {no_hex_pair, true, true},
        {" " + hex(10), false, true},
        {at(70) + "  " + hex(11), false, true},
        {"RX ok", false, false},
    };
    // Read on until this frame, the last line, has come.
    const std::string last = hex(12);
    std::string text = "\xEF\xBB\xBF";
    for (const Line& line : table)
        text += line.text + (&line == &table.front() ? "\r\n" : "\n");
    text += last + "\n";

    const fs::path dir = fs::temp_directory_path() / ("tavik-live-roads-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "pass.txt", followed = dir / "growing";
    std::ofstream(log, std::ios::binary) << text;

    const auto record_of = [](const std::string& line) {
        const json record = json::parse(line);
        return json{record["time_label"], record["frame_hex"], record["values"], record["raw"]};
    };
    std::vector<json> receptions; // of the last road read
    const auto records_until_last = [&](ChildProcess& decode) {
        std::vector<json> kept;
        receptions.clear();
        for (std::size_t n = 0; n <= table.size(); ++n) {
            const std::string line = decode.read_line();
            if (line.empty())
                break;
            kept.push_back(record_of(line));
            const json record = json::parse(line);
            receptions.push_back(json{record["received_at"], record["source"]});
            if (kept.back()[1] == last)
                break;
        }
        decode.signal(SIGINT);
        EXPECT_EQ(decode.wait_exit(), 0) << decode.error_text();
        return kept;
    };
    const auto unusable_note = [](const ChildProcess& decode) {
        std::smatch note;
        const std::string text = decode.error_text();
        return std::regex_search(text, note, std::regex(R"(: (\d+ time labels? w[^\n]*)\n)")) ? note[1].str()
                                                                                             : std::string();
    };

    ChildProcess by_name({kProgram, "--format", "jsonl", log.string()});
    EXPECT_EQ(by_name.wait_exit(), 0) << by_name.error_text();
    std::vector<json> expected;
    std::istringstream lines(by_name.pending_output());
    for (std::string line; std::getline(lines, line);)
        expected.push_back(record_of(line));
    const auto frames = [&](bool Line::*road) {
        return 1 + static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [&](const Line& l) { return l.*road; }));
    };
    ASSERT_EQ(expected.size(), frames(&Line::in_log));

    ChildProcess by_address({kProgram, "--format", "jsonl", "file:" + log.string()});
    EXPECT_EQ(records_until_last(by_address), expected);
    const std::vector<json> read_once = receptions;

    // Named as the log read once is, so that the receptions can be the same.
    fs::create_directories(followed);
    std::ofstream(followed / "pass.txt", std::ios::binary).flush();
    ChildProcess by_following({kProgram, "--format", "jsonl", "file:" + (followed / "pass.txt").string() + "?follow"});
    ASSERT_TRUE(by_following.wait_for_error_text("Listening on")) << by_following.error_text();
    std::ofstream(followed / "pass.txt", std::ios::binary | std::ios::app) << text;
    EXPECT_EQ(records_until_last(by_following), expected);
    EXPECT_EQ(receptions, read_once);
    EXPECT_EQ(read_once.front()[1], "pass.txt");
    EXPECT_NE(unusable_note(by_address), "") << by_address.error_text();
    EXPECT_EQ(unusable_note(by_following), unusable_note(by_address)) << by_following.error_text();

    std::string device;
    const int master = open_receiver(device);
    ChildProcess by_serial({kProgram, "--format", "jsonl", "serial:" + device});
    ASSERT_TRUE(by_serial.wait_for_error_text("Listening on")) << by_serial.error_text();
    write_all(master, text.substr(3)); // a receiver writes no byte order mark
    const std::vector<json> heard = records_until_last(by_serial);
    ::close(master);
    fs::remove_all(dir);
    ASSERT_EQ(heard.size(), frames(&Line::on_serial));
    std::size_t in_log = 0, on_serial = 0;
    for (const Line& line : table) {
        SCOPED_TRACE(line.text.substr(0, 12));
        if (line.in_log) {
            EXPECT_EQ(heard[on_serial], expected[in_log++]);
        } else if (line.on_serial) {
            EXPECT_NE(line.text.find(heard[on_serial][1].get<std::string>()), std::string::npos);
        }
        on_serial += line.on_serial ? 1 : 0;
    }
}

// A long log read without follow: SIGINT is honoured after the piece being read, long
// before the end, with exit 0, and every frame counted in the summary was printed, whole
// and in order.
TEST(LiveDecode, SigintWhileALargeLogIsReadEndsSoonWithEveryFrameCountedPrinted)
{
    constexpr std::uint64_t kFrames = 100000;
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("tavik-live-large-" + std::to_string(::getpid()) + ".txt");
    {
        std::string text;
        tavik::cli::append_log(0, kFrames, text);
        std::ofstream(log, std::ios::binary) << text;
    }
    ChildProcess decode({kProgram, "file:" + log.string()});
    const std::string first = decode.read_line();
    decode.signal(SIGINT);
    const int exit_code = decode.wait_exit(std::chrono::seconds(60));
    std::filesystem::remove(log);
    ASSERT_FALSE(first.empty()) << decode.error_text();
    EXPECT_EQ(exit_code, 0) << decode.error_text();

    std::smatch summary;
    const std::string errors = decode.error_text();
    ASSERT_TRUE(std::regex_search(errors, summary, std::regex(R"((\d+) frames? received)"))) << errors;
    const std::uint64_t counted = std::stoull(summary[1]);
    EXPECT_GT(counted, 0u);
    EXPECT_LT(counted, kFrames);

    std::vector<std::string> lines{first};
    std::istringstream rest(decode.pending_output());
    for (std::string line; std::getline(rest, line);)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), counted);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const json record = json::parse(lines[i]);
        ASSERT_EQ(record["frame"], i + 1);
        ASSERT_EQ(record["frame_hex"], tavik::cli::frame_hex(tavik::cli::build_frame(tavik::cli::plausible_frame(i))));
    }
}

// A file that cannot be read is a failure, as it is when logs are decoded: said even with
// --quiet, exit 1; the sources that can be read are read all the same.
TEST(LiveDecode, FileThatCannotBeReadEndsWithOne)
{
    namespace fs = std::filesystem;
    const fs::path good = fs::temp_directory_path() / ("tavik-live-good-" + std::to_string(::getpid()) + ".txt");
    const fs::path missing = fs::temp_directory_path() / ("tavik-live-missing-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(good) << numbered_frame(1).hex() << "\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"file address", {kProgram, "file:" + missing.string()}},
        {"quiet, a plain name beside a file address", {kProgram, "--quiet", missing.string(), "file:" + good.string()}},
        {"a folder", {kProgram, "--quiet", "file:" + fs::temp_directory_path().string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess decode(c.args);
        EXPECT_EQ(decode.wait_exit(), 1);
        EXPECT_NE(decode.error_text().find("Cannot open"), std::string::npos) << decode.error_text();
    }
    ChildProcess both({kProgram, "--quiet", missing.string(), "file:" + good.string()});
    EXPECT_EQ(both.wait_exit(), 1);
    const std::string out = both.pending_output();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(json::parse(out)["frame_hex"], numbered_frame(1).hex());
    fs::remove(good);
}

// So is --date where no log is read from its start to take it: it would be ignored.
TEST(LiveDecode, BadAddressesAreUsageErrors)
{
    namespace fs = std::filesystem;
    const std::string archive = (fs::temp_directory_path() / ("tavik-never-made-" + std::to_string(::getpid()) + ".sqlite")).string();
    const char* no_log = "--date dates the logs read from their start";
    // A pipe or a terminal beside a live source would block the reading of every source,
    // and Ctrl+C with it.
    const fs::path fifo = fs::temp_directory_path() / ("tavik-live-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{kProgram, "mqtt://broker"}, "topic filter"},
        {{kProgram, "MQTT://broker"}, "topic filter"},
        {{kProgram, "kiss://127.0.0.1:8001"}, "the sources are serial:, kiss+tcp://, mqtt:// and file:"},
        {{kProgram, "mqtts://me:secret@127.0.0.1/t"}, "unknown source \"mqtts://\""},
        {{kProgram, "kiss+tcp://host:99999"}, "port"},
        {{kProgram, "mqtt://alice:secret@broker/t"}, "password"},
        {{kProgram, "mqtt://alice:s/secret@127.0.0.1/t"}, "MQTT_PASSWORD"},
        {{kProgram, "serial:/dev/ttyS0", "-"}, "standard input"},
        {{kProgram, "kiss+tcp://127.0.0.1:1", fifo.string()}, "is a pipe"},
        {{kProgram, "file:" + fifo.string() + "?follow"}, "is a pipe"},
        {{kProgram, "file:/dev/null?follow"}, "serial:/dev/null"},
        {{kProgram, "--archive", archive, "--date", "2026-01-15", "file:/tmp/rx.log?follow"}, no_log},
        {{kProgram, "--archive", archive, "--date", "2026-01-15", "kiss+tcp://127.0.0.1:1", "serial:/dev/ttyS0"}, no_log},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ChildProcess decode(c.args);
        EXPECT_EQ(decode.wait_exit(), 2);
        EXPECT_NE(decode.error_text().find(c.says), std::string::npos) << decode.error_text();
        EXPECT_EQ(decode.error_text().find("secret"), std::string::npos) << decode.error_text();
    }
    fs::remove(fifo);
    EXPECT_FALSE(fs::exists(archive));
}

// Live mode comes from a module loaded only for a live source: without a sound one the
// program says so and ends with 1, and still decodes logs.
TEST(LiveDecode, WithoutASoundLiveModuleLogsAreStillDecoded)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavik-live-module-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path alone = dir / "tavik-decode";
    fs::copy_file(kProgram, alone);
    const fs::path log = dir / "pass.txt";
    std::ofstream(log) << "12:00:00 " << numbered_frame(1).hex() << "\n12:00:01 " << numbered_frame(2).hex() << "\n";
    const fs::path module = dir / "tavik-decode-live.so";

    struct Case {
        const char* name;
        std::string module_bytes; // empty: no module file
        std::string reason;       // in the message besides the module's name
    };
    std::vector<Case> cases = {
        {"no module", "", "tavik-decode-live.so: cannot open shared object file"},
        {"not a library", "not a library\n", "file too short"},
    };
#ifdef TAVIK_OTHER_MODULE_PATH
    std::ifstream other(TAVIK_OTHER_MODULE_PATH, std::ios::binary);
    cases.push_back({"a module without the entry point",
                     std::string(std::istreambuf_iterator<char>(other), std::istreambuf_iterator<char>()),
                     "no tavik_run_live"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(module);
        if (!c.module_bytes.empty())
            std::ofstream(module, std::ios::binary) << c.module_bytes;
        ChildProcess live({alone.string(), "file:" + log.string()});
        EXPECT_EQ(live.wait_exit(), 1);
        EXPECT_NE(live.error_text().find("tavik-decode: cannot load the live reception support tavik-decode-live.so:"),
                  std::string::npos)
            << live.error_text();
        EXPECT_NE(live.error_text().find(c.reason), std::string::npos) << live.error_text();
        EXPECT_EQ(live.pending_output(), "");

        ChildProcess plain({alone.string(), "--quiet", log.string()});
        EXPECT_EQ(plain.wait_exit(), 0) << plain.error_text();
        const std::string out = plain.pending_output();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    }
    fs::remove_all(dir);
}
