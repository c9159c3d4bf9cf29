// The pure parts of live reception: line joiner, KISS deframer, message reader,
// addresses and backoff.

#include "backoff.h"
#include "base64_text.h"
#include "frame_builder.h"
#include "input_parser.h"
#include "kiss_deframer.h"
#include "kiss_test_frames.h"
#include "line_joiner.h"
#include "mqtt_credentials.h"
#include "mqtt_message.h"
#include "source_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tavik;
using namespace tavik::receive;
using tavik::testing::kiss_escape;
using tavik::testing::kiss_frame;
using tavik::testing::base64;
using tavik::testing::FrameBuilder;

namespace {

std::string frame_hex(int seed, bool lower = false)
{
    return FrameBuilder().at(2, {static_cast<std::uint8_t>(seed), 0x8E, 0xC0, 0xDB}).hex(lower);
}

std::string bytes_of(const FrameBuffer& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.data()), kFrameLength);
}

std::string bytes_of_hex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct Joined {
    std::vector<std::string> frames; // bytes
    std::vector<std::string> labels;
};

Joined join(const std::vector<std::string>& chunks, LineJoinerCounts* counts = nullptr, bool finish = true,
            LineRules rules = LineRules::Receiver)
{
    Joined joined;
    LineJoiner joiner(
        [&](const JoinedFrame& f) {
            joined.frames.push_back(bytes_of(f.frame));
            joined.labels.push_back(f.time_label);
        },
        rules);
    for (const std::string& chunk : chunks)
        joiner.feed(chunk);
    if (finish)
        joiner.finish();
    if (counts)
        *counts = joiner.counts();
    return joined;
}

} // namespace

TEST(LineJoiner, TableOfInputs)
{
    const std::string a = frame_hex(1), b = frame_hex(2), lower = frame_hex(3, true);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> frames_hex;
        std::vector<std::string> labels;
        std::uint64_t other_lines;
        std::uint64_t dropped_pieces;
    };
    const std::vector<Case> cases = {
        {"bare LF", {a + "\n" + b + "\n"}, {a, b}, {"", ""}, 0, 0},
        {"labelled CR LF", {"12:00:01 " + a + "\r\n"}, {a}, {"12:00:01"}, 0, 0},
        {"lone CR", {a + "\r" + b + "\r"}, {a, b}, {"", ""}, 0, 0},
        {"no final line end", {a}, {a}, {""}, 0, 0},
        {"CR and LF in separate chunks", {a + "\r", "\n" + b + "\r", "\n"}, {a, b}, {"", ""}, 0, 0},
        {"byte by byte is split anywhere", {a.substr(0, 100), a.substr(100), "\n"}, {a}, {""}, 0, 0},
        {"lower case, trailing blanks", {lower + "  \t\n"}, {lower}, {""}, 0, 0},
        {"two pieces", {"08:00:00 " + a.substr(0, 254) + "\n" + a.substr(254) + "\n"}, {a}, {"08:00:00"}, 0, 0},
        {"three pieces with labels", {"08:00:00 " + a.substr(0, 100) + "\n08:00:00 " + a.substr(100, 100) + "\n08:00:01 " + a.substr(200) + "\n"}, {a}, {"08:00:00"}, 0, 0},
        {"later piece starting 8E", {a.substr(0, 100) + "\n8E" + a.substr(102) + "\n"}, {a.substr(0, 100) + "8E" + a.substr(102)}, {""}, 0, 0},
        {"piece not starting 8E alone", {a.substr(2, 100) + "\n"}, {}, {}, 1, 0},
        {"pieces overshooting", {a.substr(0, 200) + "\n" + a.substr(0, 200) + "\n" + a.substr(200) + "\n"}, {a}, {""}, 0, 1},
        {"garbage between pieces", {a.substr(0, 200) + "\nRX error\n" + a.substr(200) + "\n"}, {}, {}, 2, 1},
        {"half frame at the end", {a.substr(0, 200) + "\n"}, {}, {}, 0, 1},
        {"status lines and blanks", {"LoRa RX ready\n\n   \nRSSI -120\n" + a + "\n"}, {a}, {""}, 2, 0},
        {"odd length hex", {a + "0\n"}, {}, {}, 1, 0},
        {"frame of 286 not 8E", {"00" + a.substr(2) + "\n"}, {}, {}, 1, 0},
        {"too long hex", {a + "00\n"}, {}, {}, 1, 0},
        {"label without blank", {"12:00:01" + a + "\n"}, {}, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineJoinerCounts counts;
        const Joined joined = join(c.chunks, &counts);
        ASSERT_EQ(joined.frames.size(), c.frames_hex.size());
        for (std::size_t i = 0; i < joined.frames.size(); ++i) {
            EXPECT_EQ(joined.frames[i], bytes_of_hex(c.frames_hex[i]));
            EXPECT_EQ(joined.labels[i], c.labels[i]);
        }
        EXPECT_EQ(counts.frames, c.frames_hex.size());
        EXPECT_EQ(counts.other_lines, c.other_lines);
        EXPECT_EQ(counts.dropped_pieces, c.dropped_pieces);
        EXPECT_EQ(counts.overlong_lines, 0u);
    }
}

// A log, read whole or followed, gives the frames tavik-decode takes from it (and the
// pieces of split frames besides). A serial receiver gives those too, the lines the window
// takes when pasted, and besides forgives blanks around a line of hex digits.
TEST(LineJoiner, LogsAndReceiversTakeTheDecodersFrameLines)
{
    const std::string a = frame_hex(1);
    const auto bytes_of_text = [](const std::string& text) {
        FrameBuffer frame{};
        frame_text_to_bytes(text, frame);
        return bytes_of(frame);
    };
    std::string garbled = a, tabbed = a;
    garbled.replace(20, 2, "G5");
    tabbed[31] = '\t';
    struct Expected {
        std::vector<std::string> frames; // bytes
        std::vector<std::string> labels;
        std::uint64_t other_lines;
    };
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Expected log, receiver;
    };
    const Expected none{{}, {}, 1};
    const Expected bare{{bytes_of_hex(a)}, {""}, 0};
    const std::vector<Case> cases = {
        {"byte order mark", {"\xEF\xBB\xBF" + a + "\n"}, bare, none},
        {"byte order mark cut by a chunk", {"\xEF", "\xBB\xBF" "12:00:00 " + a + "\n"}, {{bytes_of_hex(a)}, {"12:00:00"}, 0}, none},
        {"byte order mark on a later line", {a + "\n\xEF\xBB\xBF" + a + "\n"}, {bare.frames, bare.labels, 1}, {bare.frames, bare.labels, 1}},
        {"any label, upper-cased", {"xx:15:30\t" + a + "\n"}, {{bytes_of_hex(a)}, {"XX:15:30"}, 0}, {{bytes_of_hex(a)}, {"XX:15:30"}, 0}},
        {"a label that is no time", {"12:34:5x " + a + "\n"}, {{bytes_of_hex(a)}, {"12:34:5X"}, 0}, {{bytes_of_hex(a)}, {"12:34:5X"}, 0}},
        {"any separator", {"12:00:01_" + a + "\n"}, {{bytes_of_hex(a)}, {"12:00:01"}, 0}, {{bytes_of_hex(a)}, {"12:00:01"}, 0}},
        {"a pair that is no hex", {garbled + "\n"}, {{bytes_of_text(garbled)}, {""}, 0}, {{bytes_of_text(garbled)}, {""}, 0}},
        {"a tab in place of a digit", {"12:00:02 " + tabbed + "\n"}, {{bytes_of_text(tabbed)}, {"12:00:02"}, 0}, {{bytes_of_text(tabbed)}, {"12:00:02"}, 0}},
        {"trailing blank", {a + " \n"}, none, bare},
        {"leading blank", {" " + a + "\n"}, none, bare},
        {"two blanks after the label", {"12:00:01  " + a + "\n"}, none, {{bytes_of_hex(a)}, {"12:00:01"}, 0}},
        {"two pieces", {"08:00:00 " + a.substr(0, 254) + "\n" + a.substr(254) + "\n"}, {{bytes_of_hex(a)}, {"08:00:00"}, 0}, {{bytes_of_hex(a)}, {"08:00:00"}, 0}},
    };
    for (const Case& c : cases) {
        for (const LineRules rules : {LineRules::Log, LineRules::Receiver}) {
            SCOPED_TRACE(std::string(c.name) + (rules == LineRules::Log ? ", log" : ", receiver"));
            const Expected& expected = rules == LineRules::Log ? c.log : c.receiver;
            LineJoinerCounts counts;
            const Joined joined = join(c.chunks, &counts, true, rules);
            EXPECT_EQ(joined.frames, expected.frames);
            EXPECT_EQ(joined.labels, expected.labels);
            EXPECT_EQ(counts.other_lines, expected.other_lines);
        }
    }
    // A followed log read from its end: its first line read is no file's first.
    std::vector<std::string> seen;
    LineJoiner joiner([&](const JoinedFrame& f) { seen.push_back(bytes_of(f.frame)); }, LineRules::Log);
    joiner.read_from_middle();
    joiner.feed("\xEF\xBB\xBF" + a + "\n" + a + "\n");
    EXPECT_EQ(seen, std::vector<std::string>{bytes_of_hex(a)});
    EXPECT_EQ(joiner.counts().other_lines, 1u);
}

TEST(LineJoiner, OverlongLineIsCountedAndDroppedInAnyChunking)
{
    const std::string a = frame_hex(7);
    const std::string overlong(LineJoiner::kLongestLine + 1, 'A');
    for (std::size_t chunk : {std::size_t(1000), std::size_t(70000)}) {
        SCOPED_TRACE(chunk);
        const std::string text = a.substr(0, 100) + "\n" + overlong + "\n" + a + "\n";
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < text.size(); at += chunk)
            chunks.push_back(text.substr(at, chunk));
        LineJoinerCounts counts;
        const Joined joined = join(chunks, &counts);
        ASSERT_EQ(joined.frames.size(), 1u);
        EXPECT_EQ(joined.frames[0], bytes_of_hex(a));
        EXPECT_EQ(counts.overlong_lines, 1u);
        EXPECT_EQ(counts.dropped_pieces, 1u);
    }
    // Exactly the longest line is still a line (and no frame).
    LineJoinerCounts counts;
    join({std::string(LineJoiner::kLongestLine, 'x') + "\n"}, &counts);
    EXPECT_EQ(counts.overlong_lines, 0u);
    EXPECT_EQ(counts.other_lines, 1u);
}

TEST(LineJoiner, ResetDropsHalfLineAndPieces)
{
    const std::string a = frame_hex(4);
    std::vector<std::string> seen;
    LineJoiner joiner([&](const JoinedFrame& f) { seen.push_back(bytes_of(f.frame)); });
    joiner.feed(a.substr(0, 200) + "\n" + a.substr(200, 30));
    joiner.reset();
    joiner.feed(a.substr(230) + "\n" + a + "\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(joiner.counts().dropped_pieces, 1u);
    EXPECT_EQ(joiner.counts().other_lines, 1u);
    EXPECT_EQ(joiner.counts().broken_lines, 1u);
    // Nothing half read: nothing broken.
    joiner.reset();
    EXPECT_EQ(joiner.counts().broken_lines, 1u);
    // Broken in the middle of an over-long line: that line is counted once, as over-long.
    joiner.feed(std::string(LineJoiner::kLongestLine + 1, '8'));
    joiner.reset();
    EXPECT_EQ(joiner.counts().overlong_lines, 1u);
    EXPECT_EQ(joiner.counts().broken_lines, 1u);
}

namespace {

std::string timestamp_payload(std::uint64_t ms)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(ms >> shift & 0xFF);
    return out;
}

struct Deframed {
    std::vector<std::string> frames;
    std::vector<std::optional<std::int64_t>> times;
    KissCounts counts;
};

Deframed deframe(const std::string& stream, std::size_t chunk)
{
    Deframed out;
    KissDeframer deframer([&](const KissFrame& f) {
        out.frames.push_back(bytes_of(f.frame));
        out.times.push_back(f.received_at_ms);
    });
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        deframer.feed(std::string_view(stream).substr(at, chunk));
    out.counts = deframer.counts();
    return out;
}

} // namespace

TEST(KissDeframer, TableOfStreams)
{
    // The test frames hold C0 and DB, so escapes are exercised.
    const std::string a = bytes_of_hex(frame_hex(1)), b = bytes_of_hex(frame_hex(2));
    const std::uint64_t t = 1765600000123ull;
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> frames;
        std::vector<std::optional<std::int64_t>> times;
        std::uint64_t wrong_length, bad_frames, other_frames, garbage_bytes;
    };
    const std::vector<Case> cases = {
        {"two data frames", kiss_frame(0, a) + kiss_frame(0, b), {a, b}, {std::nullopt, std::nullopt}, 0, 0, 0, 0},
        {"shared FEND between frames", "\xC0" + kiss_escape(std::string(1, '\0') + a) + "\xC0" + kiss_escape(std::string(1, '\0') + b) + "\xC0", {a, b}, {std::nullopt, std::nullopt}, 0, 0, 0, 0},
        {"timestamp then data, next data has none", kiss_frame(9, timestamp_payload(t)) + kiss_frame(0, a) + kiss_frame(0, b), {a, b}, {std::int64_t(t), std::nullopt}, 0, 0, 0, 0},
        {"garbage before the first FEND", std::string("noise\x01\x02") + kiss_frame(0, a), {a}, {std::nullopt}, 0, 0, 0, 7},
        {"garbage between frames", kiss_frame(0, a) + "junk" + kiss_frame(0, b), {a, b}, {std::nullopt, std::nullopt}, 0, 0, 1, 0},
        {"other port and command", kiss_frame(0x10, a) + kiss_frame(0x06, "\x01") + kiss_frame(0, a), {a}, {std::nullopt}, 0, 0, 2, 0},
        {"short data frame", kiss_frame(0, a.substr(0, 100)) + kiss_frame(0, b), {b}, {std::nullopt}, 1, 0, 0, 0},
        {"data not starting 8E", kiss_frame(0, "\x01" + a.substr(1)), {}, {}, 1, 0, 0, 0},
        {"timestamp spent on a bad data frame", kiss_frame(9, timestamp_payload(t)) + kiss_frame(0, "xx") + kiss_frame(0, a), {a}, {std::nullopt}, 1, 0, 0, 0},
        {"bad escape", "\xC0" + std::string("\x00\xDB\x01", 3) + kiss_escape(a.substr(1)) + "\xC0" + kiss_frame(0, b), {b}, {std::nullopt}, 0, 1, 0, 0},
        {"short timestamp", kiss_frame(9, "\x01\x02") + kiss_frame(0, a), {a}, {std::nullopt}, 0, 1, 0, 0},
        // Times past year 9999 are no times (as in a broker's message): the clock at arrival.
        {"last millisecond of 9999", kiss_frame(9, timestamp_payload(253402300799999ull)) + kiss_frame(0, a), {a}, {std::int64_t(253402300799999)}, 0, 0, 0, 0},
        {"timestamp past 9999", kiss_frame(9, timestamp_payload(253402300800000ull)) + kiss_frame(0, a), {a}, {std::nullopt}, 0, 1, 0, 0},
        {"timestamp with the top bit set", kiss_frame(9, timestamp_payload(0x8000000000000001ull)) + kiss_frame(0, a), {a}, {std::nullopt}, 0, 1, 0, 0},
        {"all ones timestamp", kiss_frame(9, timestamp_payload(~0ull)) + kiss_frame(0, a), {a}, {std::nullopt}, 0, 1, 0, 0},
        {"too long", kiss_frame(0, std::string(KissDeframer::kLongestFrame + 5, 'x')) + kiss_frame(0, a), {a}, {std::nullopt}, 0, 1, 0, 0},
        {"empty frames between", std::string("\xC0\xC0\xC0") + kiss_frame(0, a), {a}, {std::nullopt}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
            const Deframed out = deframe(c.stream, chunk);
            EXPECT_EQ(out.frames, c.frames);
            EXPECT_EQ(out.times, c.times);
            EXPECT_EQ(out.counts.frames, c.frames.size());
            EXPECT_EQ(out.counts.wrong_length, c.wrong_length);
            EXPECT_EQ(out.counts.bad_frames, c.bad_frames);
            EXPECT_EQ(out.counts.other_frames, c.other_frames);
            EXPECT_EQ(out.counts.garbage_bytes, c.garbage_bytes);
        }
    }
}

TEST(KissDeframer, ResetCountsHalfFrameAndForgetsTimestamp)
{
    const std::string a = bytes_of_hex(frame_hex(5));
    std::vector<std::optional<std::int64_t>> times;
    KissDeframer deframer([&](const KissFrame& f) { times.push_back(f.received_at_ms); });
    deframer.feed(kiss_frame(9, timestamp_payload(42)));
    deframer.feed(kiss_frame(0, a).substr(0, 50));
    deframer.reset();
    deframer.feed("tail" + kiss_frame(0, a));
    ASSERT_EQ(times.size(), 1u);
    EXPECT_FALSE(times[0].has_value());
    EXPECT_EQ(deframer.counts().bad_frames, 1u);
    EXPECT_EQ(deframer.counts().garbage_bytes, 4u);
}

TEST(Base64, TableOfTexts)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", std::string()},       {"TWFu", std::string("Man")}, {"TWE=", std::string("Ma")},
        {"TWE", std::string("Ma")}, {"TQ==", std::string("M")},   {"TQ", std::string("M")},
        {"T", std::nullopt},       {"TWFu!", std::nullopt},      {"TW Fu", std::nullopt},
        {"TQ===", std::nullopt},   {"=", std::nullopt},          {"+/+/", std::string("\xFB\xFF\xBF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_base64(c.text), c.bytes);
    }
}

TEST(MqttMessage, TableOfMessages)
{
    const std::string frame = bytes_of_hex(frame_hex(9));
    const std::string data = base64(frame);
    const std::string filter = "tinygs/+/+/tele/rx";
    const std::string topic = "tinygs/alice/yard_01/tele/rx";
    const std::int64_t now = 1765600000000;
    struct Case {
        const char* name;
        std::string payload;
        MessageFault fault;
        std::int64_t time;
        std::string station;
        std::optional<double> rssi, snr, frequency_error;
    };
    const std::vector<Case> cases = {
        {"all fields", R"({"data":")" + data + R"(","rssi":-118.5,"snr":-7.25,"frequency_error":-1234,"unix_GS_time":1765500000,"station":"north","crc_error":false})",
         MessageFault::None, 1765500000000, "north", -118.5, -7.25, -1234},
        {"station from the topic, usec time", R"({"data":")" + data + R"(","usec_time":1765500000123456})", MessageFault::None,
         1765500000123, "yard_01", std::nullopt, std::nullopt, std::nullopt},
        {"fractional seconds", R"({"data":")" + data + R"(","unix_GS_time":1765500000.25})", MessageFault::None, 1765500000250,
         "yard_01", std::nullopt, std::nullopt, std::nullopt},
        {"no time: the arrival", R"({"data":")" + data + R"(","rssi":"loud","unix_GS_time":"soon"})", MessageFault::None, now,
         "yard_01", std::nullopt, std::nullopt, std::nullopt},
        {"negative time: the arrival", R"({"data":")" + data + R"(","unix_GS_time":-5})", MessageFault::None, now, "yard_01",
         std::nullopt, std::nullopt, std::nullopt},
        {"crc error", R"({"data":")" + data + R"(","crc_error":true})", MessageFault::CrcError, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"not JSON", "{\"data\":", MessageFault::NotJson, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"JSON array", "[1,2]", MessageFault::NotJson, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"invalid UTF-8", "{\"data\":\"\xFF\"}", MessageFault::NotJson, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"no data", R"({"rssi":-100})", MessageFault::NoData, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"data not text", R"({"data":12})", MessageFault::NoData, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"data not base64", R"({"data":"%%%"})", MessageFault::NotBase64, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"short packet", R"({"data":")" + base64(frame.substr(0, 50)) + "\"}", MessageFault::WrongLength, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"not starting 8E", R"({"data":")" + base64("\x01" + frame.substr(1)) + "\"}", MessageFault::WrongLength, 0, "", std::nullopt, std::nullopt, std::nullopt},
        // Read whole, a message of megabytes would take the memory and time of many.
        {"longer than any station message", R"({"data":")" + data + R"(","note":")" + std::string(70000, 'x') + "\"}",
         MessageFault::TooLong, 0, "", std::nullopt, std::nullopt, std::nullopt},
        {"long but within bounds", R"({"data":")" + data + R"(","note":")" + std::string(60000, 'x') + "\"}",
         MessageFault::None, now, "yard_01", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageResult result = read_mqtt_message(c.payload, topic, filter, "mqtt://h:1/t", now);
        EXPECT_EQ(result.fault, c.fault);
        ASSERT_EQ(result.reception.has_value(), c.fault == MessageFault::None);
        if (!result.reception)
            continue;
        const Reception& r = *result.reception;
        EXPECT_EQ(bytes_of(r.frame), frame);
        EXPECT_EQ(r.received_at_ms, c.time);
        EXPECT_EQ(r.station, c.station);
        EXPECT_EQ(r.source, "mqtt://h:1/t");
        EXPECT_EQ(r.rssi, c.rssi);
        EXPECT_EQ(r.snr, c.snr);
        EXPECT_EQ(r.frequency_error, c.frequency_error);
        EXPECT_TRUE(r.time_label.empty());
    }
}

TEST(MqttMessage, StationFromTopic)
{
    struct Case {
        const char* filter;
        const char* topic;
        const char* station;
    };
    const std::vector<Case> cases = {
        {"tinygs/+/+/tele/rx", "tinygs/alice/yard/tele/rx", "yard"},
        {"net/+/rx", "net/roof/rx", "roof"},
        {"net/#", "net/roof/rx", ""},
        {"net/rx", "net/rx", ""},
        {"+/+/#", "a/b/c/d", "b"},
        {"a/+/b/+", "a/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.topic);
        EXPECT_EQ(station_from_topic(c.filter, c.topic), c.station);
    }
}

TEST(SourceAddress, TableOfAddresses)
{
    struct Case {
        const char* text;
        bool ok;
        SourceKind kind;
        const char* shown;
        const char* says = nullptr; // part of the message when refused
    };
    const std::vector<Case> cases = {
        {"serial:/dev/ttyUSB0?baud=115200", true, SourceKind::Serial, "serial:/dev/ttyUSB0?baud=115200"},
        {"serial:/dev/ttyACM1", true, SourceKind::Serial, "serial:/dev/ttyACM1?baud=115200"},
        {"serial:/dev/ttyS0?baud=9600", true, SourceKind::Serial, "serial:/dev/ttyS0?baud=9600"},
        {"serial:/dev/ttyS0?baud=fast", false, SourceKind::Serial, ""},
        {"serial:/dev/ttyS0?parity=odd", false, SourceKind::Serial, ""},
        {"serial:", false, SourceKind::Serial, ""},
        {"kiss+tcp://localhost:8001", true, SourceKind::KissTcp, "kiss+tcp://localhost:8001"},
        {"kiss+tcp://10.0.0.2", true, SourceKind::KissTcp, "kiss+tcp://10.0.0.2:8001"},
        {"kiss+tcp://[::1]:9000/", true, SourceKind::KissTcp, "kiss+tcp://[::1]:9000"},
        {"kiss+tcp://[fe80::1]", true, SourceKind::KissTcp, "kiss+tcp://[fe80::1]:8001"},
        // Without brackets the last ':' would split off a port that is not there.
        {"kiss+tcp://::1", false, SourceKind::KissTcp, "", "[address]:port"},
        {"kiss+tcp://fe80::1", false, SourceKind::KissTcp, "", "[address]:port"},
        {"kiss+tcp://fe80::1:8001", false, SourceKind::KissTcp, "", "[address]:port"},
        {"mqtt://::1/t", false, SourceKind::Mqtt, "", "[address]:port"},
        {"mqtt://alice@fe80::1/t", false, SourceKind::Mqtt, "", "[address]:port"},
        {"kiss+tcp://host:0", false, SourceKind::KissTcp, ""},
        {"kiss+tcp://host:70000", false, SourceKind::KissTcp, ""},
        {"kiss+tcp://host:", false, SourceKind::KissTcp, ""},
        {"kiss+tcp://", false, SourceKind::KissTcp, ""},
        {"kiss+tcp://host:80/path", false, SourceKind::KissTcp, ""},
        // Brackets anywhere but around the whole host could not be shown and read back.
        {"kiss+tcp://[[]", false, SourceKind::KissTcp, ""},
        {"kiss+tcp://[a[b]:5", false, SourceKind::KissTcp, ""},
        {"kiss+tcp://a]:b:5", false, SourceKind::KissTcp, ""},
        {"mqtt://x]y/t", false, SourceKind::Mqtt, ""},
        {"mqtt://u@[[::1]:5/t", false, SourceKind::Mqtt, ""},
        {"mqtt://localhost:1883/tinygs/+/+/tele/rx", true, SourceKind::Mqtt, "mqtt://localhost:1883/tinygs/+/+/tele/rx"},
        {"mqtt://broker/net/#", true, SourceKind::Mqtt, "mqtt://broker:1883/net/#"},
        {"mqtt://alice@broker/net/#", true, SourceKind::Mqtt, "mqtt://broker:1883/net/#"},
        {"mqtt://alice:secret@broker/net/#", false, SourceKind::Mqtt, ""},
        // A password holding '/', '?' or '@': neither taken for a host, port and topic nor
        // echoed, whole or in part.
        {"mqtt://me:s3/secret@broker.example/tinygs/+/+/tele/rx", false, SourceKind::Mqtt, "", "%2F"},
        {"mqtt://me:1234/secret@127.0.0.1/tinygs/+/+/tele/rx", false, SourceKind::Mqtt, "", "MQTT_PASSWORD"},
        {"mqtt://me:b/x+secret@broker/t", false, SourceKind::Mqtt, ""},
        {"mqtt://me:1/t?secret@broker/t", false, SourceKind::Mqtt, ""},
        {"mqtt://me:p@secret/w@broker/t", false, SourceKind::Mqtt, ""},
        {"mqtt://me:p?secret@broker/t", false, SourceKind::Mqtt, ""},
        {"mqtt://broker/a@b", false, SourceKind::Mqtt, ""},
        {"mqtt://me%2Fhome@broker/t", true, SourceKind::Mqtt, "mqtt://broker:1883/t"},
        {"mqtt://me%3Asecret@broker/t", false, SourceKind::Mqtt, "MQTT_PASSWORD"},
        {"mqtt://me%2@broker/t", false, SourceKind::Mqtt, "%2F"},
        {"mqtt://broker/t?credentials=/etc/tavik/mqtt", true, SourceKind::Mqtt, "mqtt://broker:1883/t"},
        {"mqtt://broker/t?password=x", false, SourceKind::Mqtt, ""},
        {"mqtt://broker", false, SourceKind::Mqtt, ""},
        {"mqtt://broker/", false, SourceKind::Mqtt, ""},
        {"mqtt:///topic", false, SourceKind::Mqtt, ""},
        // A filter the broker could never take is a bad address, not a broker to retry.
        {"mqtt://broker/#", true, SourceKind::Mqtt, "mqtt://broker:1883/#"},
        {"mqtt://broker/+", true, SourceKind::Mqtt, "mqtt://broker:1883/+"},
        {"mqtt://broker/a//+/#", true, SourceKind::Mqtt, "mqtt://broker:1883/a//+/#"},
        {"mqtt://broker/a/#/b", false, SourceKind::Mqtt, ""},
        {"mqtt://broker/a#", false, SourceKind::Mqtt, ""},
        {"mqtt://broker/tinygs+/rx", false, SourceKind::Mqtt, ""},
        {"mqtt://broker/a/+b", false, SourceKind::Mqtt, ""},
        {"file:/var/log/rx.log?follow", true, SourceKind::File, "file:/var/log/rx.log?follow"},
        {"file:rx.log", true, SourceKind::File, "file:rx.log"},
        {"file:rx.log?tail", false, SourceKind::File, ""},
        {"file:", false, SourceKind::File, ""},
        // A scheme is case-insensitive; one of no source is refused, naming those there are.
        {"MQTT://Broker/T", true, SourceKind::Mqtt, "mqtt://Broker:1883/T"},
        {"Kiss+TCP://host", true, SourceKind::KissTcp, "kiss+tcp://host:8001"},
        {"SERIAL:/dev/ttyUSB0", true, SourceKind::Serial, "serial:/dev/ttyUSB0?baud=115200"},
        {"File:rx.log", true, SourceKind::File, "file:rx.log"},
        {"http://example", false, SourceKind::File, "", "serial:, kiss+tcp://, mqtt:// and file:"},
        {"kiss://127.0.0.1:8001", false, SourceKind::File, "", "unknown source \"kiss://\""},
        {"mqtts://me:secret@127.0.0.1/t", false, SourceKind::File, "", "unknown source \"mqtts://\""},
        {"pass1.txt", false, SourceKind::File, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AddressParse parse = parse_source_address(c.text);
        ASSERT_EQ(parse.address.has_value(), c.ok) << parse.error;
        if (!c.ok) {
            EXPECT_FALSE(parse.error.empty());
            // What the program prints: the address redacted, then the reason.
            const std::string printed = redacted_address(c.text) + ": " + parse.error;
            EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
            if (c.says) {
                EXPECT_NE(parse.error.find(c.says), std::string::npos) << parse.error;
            }
            continue;
        }
        EXPECT_EQ(parse.address->kind, c.kind);
        EXPECT_EQ(parse.address->shown(), c.shown);
        // The shown form reads back as the same address.
        const AddressParse again = parse_source_address(parse.address->shown());
        ASSERT_TRUE(again.address.has_value());
        EXPECT_EQ(again.address->shown(), c.shown);
    }
    const SourceAddress user = *parse_source_address("mqtt://alice@broker:1884/t?credentials=cred.txt").address;
    EXPECT_EQ(user.user, "alice");
    EXPECT_EQ(user.port, 1884);
    EXPECT_EQ(user.credentials_file, "cred.txt");
    EXPECT_EQ(parse_source_address("mqtt://me%2fhome%40net@broker/t").address->user, "me/home@net");
    // What the command line takes for a source rather than a file name.
    for (const char* source : {"file:x", "FILE:x", "Mqtt://b/t", "kiss://host", "a+b.c-d://x"})
        EXPECT_TRUE(looks_like_source_address(source)) << source;
    for (const char* file : {"-", "examples/sample_frames.txt", "./kiss://host", "notes:2026.txt", "1a://x", "mqtt:x"})
        EXPECT_FALSE(looks_like_source_address(file)) << file;
}

TEST(SourceAddress, RedactedPasswords)
{
    struct Case {
        const char* text;
        const char* redacted;
    };
    const std::vector<Case> cases = {
        {"mqtt://alice:secret@broker/t", "mqtt://alice:***@broker/t"},
        {"mqtt://alice@broker/t", "mqtt://alice@broker/t"},
        // Hidden up to the last '@' of all: a password may hold '/', '?' and '@'.
        {"mqtt://me:s3/cr3t@broker/t", "mqtt://me:***@broker/t"},
        {"mqtt://me:p@ss/w@broker/t", "mqtt://me:***@broker/t"},
        {"mqtt://me:p?w@broker/t", "mqtt://me:***@broker/t"},
        {"mqtt://broker/user:x@y", "mqtt://broker/user:***@y"},
        {"mqtt://me%3Apw@broker/t", "mqtt://me%3A***@broker/t"},
        {"kiss+tcp://a:b@c:1", "kiss+tcp://a:***@c:1"},
        {"file:/x:y@z", "file:/x:y@z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redacted_address(c.text), c.redacted) << c.text;
}

TEST(Backoff, DoublesToThirtySecondsAndResets)
{
    Backoff backoff;
    std::vector<int> delays;
    for (int i = 0; i < 8; ++i)
        delays.push_back(backoff.next_delay_ms());
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    backoff.reset();
    EXPECT_EQ(backoff.next_delay_ms(), 1000);
}

TEST(MqttCredentials, TableOfFiles)
{
    const struct {
        std::string text;
        const char* user;
        const char* password;
        const char* refused; // part of the message when refused, else nullptr
    } cases[] = {
        {"alice\nsecret-word\n", "alice", "secret-word", nullptr},
        {"alice\r\nsecret word \r\n", "alice", "secret word ", nullptr},
        {"alice\rsecret\r", "alice", "secret", nullptr},
        {"alice", "alice", "", nullptr},
        {"alice\n\nignored\n", "alice", "", nullptr},
        {"\nsecret\n", nullptr, nullptr, "has no user name on its first line"},
        {"", nullptr, nullptr, "has no user name on its first line"},
        {std::string("alice\nsec\0ret\n", 13), nullptr, nullptr, "holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const MqttCredentials got = credentials_from_text(c.text, "/etc/tavik/mqtt");
            ASSERT_EQ(c.refused, nullptr);
            EXPECT_EQ(got.user, c.user);
            EXPECT_EQ(got.password, c.password);
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.refused, nullptr) << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find("the MQTT credentials file /etc/tavik/mqtt " + std::string(c.refused)), std::string::npos) << what;
            EXPECT_EQ(what.find("sec"), std::string::npos) << what;
        }
    }
}

// A device or an oversized file named as the credentials file is refused, not read on
// for ever.
TEST(MqttCredentials, OnlyASmallRegularFileIsRead)
{
    const std::filesystem::path big = std::filesystem::temp_directory_path() / "tavik-test-big-credentials";
    {
        std::ofstream out(big, std::ios::binary);
        out << "alice\nsecret\n" << std::string(kMaxCredentialsFileBytes, 'x');
    }
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {big.string(), "is larger than 64 KiB"},
        {big.string() + "-missing", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            read_credentials_file(c.path);
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    std::filesystem::resize_file(big, kMaxCredentialsFileBytes);
    EXPECT_EQ(read_credentials_file(big.string()).user, "alice");
    std::filesystem::remove(big);
}
