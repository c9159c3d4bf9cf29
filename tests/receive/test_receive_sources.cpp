// The live sources against real components on loopback: a mosquitto broker started and
// stopped by the test, a TCP server sending KISS, a pseudo-terminal pair, a growing file.

#include "file_source.h"
#include "frame_gen.h"
#include "kiss_tcp_source.h"
#include "loopback_broker.h"
#include "mqtt_source.h"
#include "kiss_test_frames.h"
#include "receive_test_support.h"
#include "source_collector.h"
#include "serial_source.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <thread>
#include <optional>
#include <vector>

using namespace tavik;
using namespace tavik::receive;
using namespace tavik::testing;

namespace {


std::vector<int> range(int first, int last)
{
    std::vector<int> out;
    for (int n = first; n <= last; ++n)
        out.push_back(n);
    return out;
}

SourceAddress address_of(const std::string& text)
{
    const AddressParse parse = parse_source_address(text);
    if (!parse.address)
        throw std::runtime_error(parse.error);
    return *parse.address;
}

const std::string kTopicFilter = "tinygs/+/+/tele/rx";

std::string mqtt_address(int port)
{
    return "mqtt://127.0.0.1:" + std::to_string(port) + "/" + kTopicFilter;
}

} // namespace

TEST(MqttSource, ReceivesFieldsAndSkipsBadMessages)
{
    LoopbackBroker broker;
    MqttSource source(address_of(mqtt_address(broker.port())));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; })) << got.states.size();

    Publisher publisher(broker.port());
    publisher.publish("tinygs/alice/yard/tele/rx", station_message(1, ",\"unix_GS_time\":1765600000.5"));
    publisher.publish("tinygs/alice/yard/tele/rx", "not json at all");
    publisher.publish("tinygs/alice/yard/tele/rx", "{\"data\":\"AAAA\"}");
    publisher.publish("tinygs/alice/yard/tele/rx", station_message(2, ",\"crc_error\":true"));
    publisher.publish("tinygs/bob/roof/tele/rx", station_message(3, ",\"station\":\"Bob's roof\""));
    publisher.publish("other/topic", station_message(4));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() >= 2 && source.skipped() >= 3; }));
    wait_for([] { return false; }, 200); // nothing else comes

    ASSERT_EQ(got.numbers(), (std::vector<int>{1, 3}));
    const Reception& first = got.receptions[0];
    EXPECT_EQ(first.received_at_ms, 1765600000500);
    EXPECT_EQ(first.station, "yard");
    EXPECT_EQ(first.source, mqtt_address(broker.port()));
    EXPECT_EQ(first.rssi, -101);
    EXPECT_EQ(first.snr, 1.5);
    EXPECT_EQ(first.frequency_error, -1001);
    EXPECT_EQ(got.receptions[1].station, "Bob's roof");
    // Without a time in the message, the clock at arrival.
    EXPECT_LE(std::abs(got.receptions[1].received_at_ms - now_ms()), 5000);
    EXPECT_EQ(source.skipped(), 3u);
    EXPECT_EQ(source.faults(MessageFault::NotJson), 1u);
    EXPECT_EQ(source.faults(MessageFault::WrongLength), 1u);
    EXPECT_EQ(source.faults(MessageFault::CrcError), 1u);
    EXPECT_EQ(source.frames_received(), 2u);
}

// The client acknowledges each message to the broker as it takes it, so what it has taken
// when the source stops (Ctrl+C, Receive > Stop) is delivered before stop() returns.
TEST(MqttSource, MessagesTakenBeforeStopAreDelivered)
{
    LoopbackBroker broker;
    MqttSource source(address_of(mqtt_address(broker.port())));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; }));
    Publisher publisher(broker.port());
    for (int n = 1; n <= 20; ++n)
        publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
    ASSERT_TRUE(publisher.wait_all());
    // The event loop does not run: the client's thread takes the messages meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    source.stop();
    EXPECT_EQ(got.numbers(), range(1, 20));
    EXPECT_EQ(source.frames_received(), 20u);
}

TEST(MqttSource, MessagesFromMosquittoPub)
{
    LoopbackBroker broker;
    MqttSource source(address_of(mqtt_address(broker.port())));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; }));
    for (int n : {7, 8}) {
        const std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port())
                                    + " -q 1 -t tinygs/x/pier/tele/rx -m '" + station_message(n) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 2; }));
    EXPECT_EQ(got.numbers(), (std::vector<int>{7, 8}));
    EXPECT_EQ(got.receptions[0].station, "pier");
}

// The broker hands a retained message to every new subscription, so on each connect and
// reconnect: no new reception, only counted as skipped.
TEST(MqttSource, RetainedMessagesAreSkippedOnEveryConnect)
{
    LoopbackBroker broker;
    Publisher publisher(broker.port());
    publisher.publish("tinygs/a/yard/tele/rx", station_message(1), true);
    ASSERT_TRUE(publisher.wait_all());
    MqttSource source(address_of(mqtt_address(broker.port())));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; }));
    // Published with the flag while we listen: a reception, and the broker's next copy.
    publisher.publish("tinygs/a/yard/tele/rx", station_message(2), true);
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 1 && source.skipped() == 1; }));

    source.stop();
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 2; }));
    publisher.publish("tinygs/a/yard/tele/rx", station_message(3));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() >= 2 && source.skipped() >= 2; }));
    source.stop();
    EXPECT_EQ(got.numbers(), (std::vector<int>{2, 3}));
    EXPECT_EQ(source.retained(), 2u);
    EXPECT_EQ(source.skipped(), 2u);
}

TEST(MqttSource, BrokerAbsentAtStartThenStoppedAndRestartedMidStream)
{
    LoopbackBroker broker;
    broker.stop();
    MqttSource source(address_of(mqtt_address(broker.port())));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Cannot connect") >= 1; }));
    EXPECT_TRUE(got.states.front().contains("Connection refused")) << got.states.front().toStdString();
    EXPECT_TRUE(got.states.front().endsWith("retrying in 1 s")) << got.states.front().toStdString();

    broker.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; }, 15000));
    {
        Publisher publisher(broker.port());
        for (int n = 1; n <= 20; ++n)
            publisher.publish("tinygs/a/b/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
    }
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 20; }));

    broker.stop();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Connection lost") == 1; }));
    broker.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 2; }, 15000));
    {
        Publisher publisher(broker.port());
        for (int n = 21; n <= 40; ++n)
            publisher.publish("tinygs/a/b/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
    }
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 40; }));
    EXPECT_EQ(got.numbers(), range(1, 40));
    source.stop();
}

namespace {

// A listener on loopback whose queue is full: a connection to it is neither taken nor
// refused, as with a broker behind a firewall that drops packets.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 0) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            [[maybe_unused]] const int ignored = ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~SilentListener()
    {
        for (int filler : fillers_)
            ::close(filler);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

} // namespace

// A broker that does not answer holds up neither stop() (Ctrl+C, Receive > Stop) nor the
// retries: the attempt is given up after a while and said.
TEST(MqttSource, SilentBrokerIsGivenUpAndStopsAtOnce)
{
    SilentListener silent;
    MqttSource source(address_of(mqtt_address(silent.port())));
    SourceCollector got(source);
    source.start();
    const auto no_answer = [&] {
        return std::any_of(got.states.begin(), got.states.end(), [](const QString& state) {
            return state.startsWith("Cannot connect: no answer within 10 s; retrying in");
        });
    };
    ASSERT_TRUE(wait_for(no_answer, 20000)) << (got.states.empty() ? std::string() : got.states.back().toStdString());
    wait_for([] { return false; }, 500); // the next attempt is under way
    const auto before = std::chrono::steady_clock::now();
    source.stop();
    // Bounded by the client's loop step, not by the system's minutes of connecting; wide for busy machines.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(MqttSource, BrokerWithPasswordsTakesTheUserFromTheEnvironment)
{
    char pattern[] = "/tmp/tavik-mqtt-passwords-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const std::filesystem::path passwords = folder / "passwords";
    const std::string make = "mosquitto_passwd -b -c " + passwords.string() + " alice 'open sesame' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::filesystem::permissions(passwords, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    LoopbackBroker broker("allow_anonymous false\npassword_file " + passwords.string() + "\n");
    const std::string address = mqtt_address(broker.port());

    struct Case {
        const char* password;
        bool accepted;
    };
    for (const Case& c : {Case{"wrong", false}, Case{"open sesame", true}}) {
        SCOPED_TRACE(c.password);
        ::setenv("MQTT_USER", "alice", 1);
        ::setenv("MQTT_PASSWORD", c.password, 1);
        MqttSource source(address_of(address));
        ::unsetenv("MQTT_USER");
        ::unsetenv("MQTT_PASSWORD");
        SourceCollector got(source);
        source.start();
        if (!c.accepted) {
            ASSERT_TRUE(wait_for([&] { return got.states_starting("Cannot connect") >= 1; }));
            EXPECT_TRUE(got.states.front().contains("not authori")) << got.states.front().toStdString();
            for (const QString& state : got.states)
                EXPECT_FALSE(state.contains(QLatin1String(c.password)));
            continue;
        }
        ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; }));
        const std::string publish = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port())
                                    + " -u alice -P 'open sesame' -q 1 -t tinygs/x/pier/tele/rx -m '"
                                    + station_message(4) + "'";
        ASSERT_EQ(std::system(publish.c_str()), 0);
        ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 1; }));
        EXPECT_EQ(frame_number_of(got.receptions[0]), 4);
    }
    std::filesystem::remove_all(folder);
}

TEST(MqttSource, CredentialsFileIsReadAndNeverShown)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "tavik-test-mqtt-credentials";
    std::ofstream(file) << "alice\nsecret-word\n";
    const SourceAddress address = address_of("mqtt://127.0.0.1:1/t?credentials=" + file.string());
    const MqttCredentials credentials = read_mqtt_credentials(address);
    EXPECT_EQ(credentials.user, "alice");
    EXPECT_EQ(credentials.password, "secret-word");
    EXPECT_EQ(address.shown().find("secret"), std::string::npos);
    std::filesystem::remove(file);
    try {
        read_mqtt_credentials(address);
        FAIL() << "a missing credentials file must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
    }
}

namespace {

std::string timestamp(std::uint64_t ms)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(ms >> shift & 0xFF);
    return out;
}

} // namespace

TEST(KissTcpSource, FramesTimestampsGarbageAndDroppedConnections)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        ++connections;
        std::string stream;
        if (connections == 1) {
            stream = "noise" + kiss_frame(0, frame_bytes(numbered_frame(1))) + "\x01\x02garbage"
                     + kiss_frame(9, timestamp(1765600000123)) + kiss_frame(0, frame_bytes(numbered_frame(2)))
                     + kiss_frame(0, "short") + kiss_frame(0, frame_bytes(numbered_frame(3))).substr(0, 60); // half frame
        } else {
            stream = kiss_frame(0, frame_bytes(numbered_frame(4)));
        }
        socket->write(stream.data(), static_cast<qint64>(stream.size()));
        socket->flush();
        if (connections == 1)
            socket->disconnectFromHost(); // drop it: the source comes back
    });
    KissTcpSource source(address_of("kiss+tcp://127.0.0.1:" + std::to_string(port)));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 3; }, 15000)) << got.receptions.size();
    EXPECT_EQ(got.numbers(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(got.receptions[1].received_at_ms, 1765600000123);
    EXPECT_LE(std::abs(got.receptions[0].received_at_ms - now_ms()), 5000);
    EXPECT_EQ(got.receptions[0].source, "kiss+tcp://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(got.states_starting("Listening on"), 2);
    ASSERT_EQ(got.states_starting("Connection lost"), 1);
    const KissCounts& counts = source.counts();
    EXPECT_EQ(counts.garbage_bytes, 5u);
    EXPECT_EQ(counts.wrong_length, 1u);
    EXPECT_EQ(counts.other_frames, 1u); // "\x01\x02garbage" between two FENDs
    EXPECT_EQ(counts.bad_frames, 1u);   // the half frame
    source.stop();
}

TEST(KissTcpSource, TncAbsentAtStartIsRetried)
{
    const int port = free_loopback_port();
    KissTcpSource source(address_of("kiss+tcp://127.0.0.1:" + std::to_string(port)));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Cannot connect") >= 1; }));
    EXPECT_TRUE(got.states.front().endsWith("retrying in 1 s")) << got.states.front().toStdString();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        const std::string stream = kiss_frame(0, frame_bytes(numbered_frame(9)));
        server.nextPendingConnection()->write(stream.data(), static_cast<qint64>(stream.size()));
    });
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 1; }, 15000));
    EXPECT_EQ(frame_number_of(got.receptions[0]), 9);
    source.stop();
}

// A TNC that neither takes nor refuses the connection is given up after a while and
// tried again, and the user is told, rather than minutes of silence.
TEST(KissTcpSource, SilentTncIsGivenUpAndRetried)
{
    SilentListener silent;
    KissTcpSource source(address_of("kiss+tcp://127.0.0.1:" + std::to_string(silent.port())));
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return !got.states.empty(); }, 20000));
    EXPECT_EQ(got.states.front().toStdString(), "Cannot connect: no answer within 10 s; retrying in 1 s");
    source.stop();
}

TEST(SerialSource, LinesSplitLinesAndGarbageOnAPseudoTerminal)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Raw, so the terminal driver passes the bytes as they are.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    SerialSource source(address_of(std::string("serial:") + name + "?baud=115200"));
    SourceCollector got(source);
    source.start();
    ASSERT_EQ(got.states_starting("Listening on"), 1) << (got.states.empty() ? "" : got.states.back().toStdString());
    ::close(slave); // the source holds its own

    const std::string a = numbered_frame(1).hex(), b = numbered_frame(2).hex(true), c = numbered_frame(3).hex();
    const std::string text = "LoRa receiver ready\r\n" + a + "\r\n" + "12:00:05 " + b.substr(0, 254) + "\n" + "12:00:05 "
                             + b.substr(254) + "\n" + "\x01\x02\xFFgarbage\r" + c.substr(0, 100) + "\n"
                             + "RSSI -120\n" + "12:00:07 " + c + "\r\n";
    // Written in small pieces, as a slow port delivers them.
    for (std::size_t at = 0; at < text.size(); at += 50) {
        const std::string piece = text.substr(at, 50);
        ASSERT_EQ(::write(master, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        wait_for([] { return false; }, 2);
    }
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 3; })) << got.receptions.size();
    EXPECT_EQ(got.numbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(got.receptions[0].time_label, "");
    EXPECT_EQ(got.receptions[1].time_label, "12:00:05");
    EXPECT_EQ(got.receptions[2].time_label, "12:00:07");
    const LineJoinerCounts& counts = source.counts();
    EXPECT_EQ(counts.other_lines, 3u); // ready, garbage, RSSI
    EXPECT_EQ(counts.dropped_pieces, 1u);
    source.stop();
    ::close(master);
}

TEST(SerialSource, AbsentPortIsRetried)
{
    SerialSource source(address_of("serial:/dev/tavik-no-such-port"));
    SourceCollector got(source);
    source.start();
    ASSERT_EQ(got.states_starting("Cannot open /dev/tavik-no-such-port"), 1);
    EXPECT_TRUE(got.states.back().endsWith("retrying in 1 s")) << got.states.back().toStdString();
    ASSERT_TRUE(wait_for([&] { return got.states.size() == 2; }, 5000));
    EXPECT_TRUE(got.states.back().endsWith("retrying in 2 s")) << got.states.back().toStdString();
    source.stop();
}

namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        char pattern[] = "/tmp/tavik-file-source-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

void append(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

} // namespace

TEST(FileSource, FollowsGrowthTruncationAndRotation)
{
    TempFolder folder;
    const std::filesystem::path log = folder.path / "rx.log";
    append(log, numbered_frame(1).hex() + "\n"); // before the start: not read
    FileSource source(address_of("file:" + log.string() + "?follow"));
    SourceCollector got(source);
    source.start();
    ASSERT_EQ(got.states_starting("Listening on"), 1);

    append(log, "10:00:00 " + numbered_frame(2).hex() + "\n" + numbered_frame(3).hex().substr(0, 120));
    wait_for([] { return false; }, 3 * FileSource::kPollMs);
    append(log, numbered_frame(3).hex().substr(120) + "\r\n");
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 2; }));
    EXPECT_EQ(got.numbers(), (std::vector<int>{2, 3}));
    EXPECT_EQ(got.receptions[0].time_label, "10:00:00");
    // The label, not the arrival clock, dated as it arrives: the latest 10:00:00 at most
    // an hour ahead of now, as a log read once dates its last label. The bare line after
    // it takes its time, as read once. Either way the log's base name is the source.
    constexpr std::int64_t kHour = 3600000, kDay = 24 * kHour;
    const std::int64_t labelled = got.receptions[0].received_at_ms;
    EXPECT_EQ(labelled % kDay, 10 * kHour);
    EXPECT_LE(labelled, now_ms() + kHour);
    EXPECT_GT(labelled, now_ms() + kHour - kDay - 60000);
    EXPECT_EQ(got.receptions[1].received_at_ms, labelled);

    // Truncated and written anew: read from its start.
    std::ofstream(log, std::ios::trunc | std::ios::binary) << numbered_frame(4).hex() << "\n";
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 3; }));
    // A file read anew is dated anew: a bare line before any label takes midnight.
    EXPECT_EQ(got.receptions[2].received_at_ms % kDay, 0);
    // The same between two looks, with more than was read: no larger a size tells it.
    std::ofstream(log, std::ios::trunc | std::ios::binary) << numbered_frame(7).hex() << "\n"
                                                            << numbered_frame(8).hex() << "\n";
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 5; }));

    // Rotated: the rest of the old file, then the new one from its start.
    std::filesystem::rename(log, folder.path / "rx.log.1");
    append(folder.path / "rx.log.1", numbered_frame(5).hex() + "\n");
    append(log, numbered_frame(6).hex() + "\n");
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 7; }));
    EXPECT_EQ(got.numbers(), (std::vector<int>{2, 3, 4, 7, 8, 5, 6}));
    for (const Reception& reception : got.receptions)
        EXPECT_EQ(reception.source, "rx.log");
    source.stop();
}

// A followed log's frames take their labels, the first dated as it arrives (the latest
// day that puts it at most an hour after that moment), as a pipe's is; the labels after
// it by the 12-hour rule, as a log read once, but across a silence of half a day or more,
// which that rule cannot see, dated anew as they arrive. Bare lines take the time before
// them, midnight of the day they came before any label; labels that are no time of day
// are said when the source stops. The clock is the source's, moved by the test.
TEST(FileSource, FollowedLabelsAreDatedAsTheyArrive)
{
    struct Line {
        const char* arrives; // the clock when the line is read
        const char* label;   // "" for a bare line
        const char* stored;  // its received_at
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        const char* said; // last, when stopped; "" for nothing
    };
    const std::vector<Case> cases = {
        {"first label just after midnight",
         {{"2026-06-02T00:00:03", "00:00:03", "2026-06-02T00:00:03"},
          {"2026-06-02T00:00:13", "00:00:13", "2026-06-02T00:00:13"}},
         ""},
        {"a receiver clock a little behind, across midnight",
         {{"2026-06-02T00:00:01", "23:59:59", "2026-06-01T23:59:59"},
          {"2026-06-02T00:00:06", "00:00:04", "2026-06-02T00:00:04"}},
         ""},
        {"a bare line and one that is no time of day before the first label, a bare one after",
         {{"2026-06-01T23:59:59", "", "2026-06-01T00:00:00"},
          {"2026-06-02T00:00:02", "24:00:00", "2026-06-01T00:00:00"},
          {"2026-06-02T00:00:03", "00:00:03", "2026-06-02T00:00:03"},
          {"2026-06-02T00:00:09", "", "2026-06-02T00:00:03"}},
         "1 time label was no time of day; its frame took the time of the line before"},
        {"hours of silence across midnight",
         {{"2026-06-01T22:00:00", "22:00:00", "2026-06-01T22:00:00"},
          {"2026-06-02T07:00:00", "07:00:00", "2026-06-02T07:00:00"}},
         ""},
        {"a day and more of silence",
         {{"2026-06-01T20:00:00", "20:00:00", "2026-06-01T20:00:00"},
          {"2026-06-03T09:00:00", "09:00:00", "2026-06-03T09:00:00"},
          {"2026-06-03T09:00:10", "09:00:10", "2026-06-03T09:00:10"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::filesystem::path log = folder.path / "rx.log";
        append(log, "");
        FileSource source(address_of("file:" + log.string() + "?follow"));
        std::int64_t now = 0;
        source.use_clock([&now] { return now; });
        SourceCollector got(source);
        source.start();
        for (std::size_t n = 0; n < c.lines.size(); ++n) {
            now = *archive::parse_utc_time(c.lines[n].arrives);
            append(log, std::string(c.lines[n].label) + (*c.lines[n].label ? " " : "") + numbered_frame(1 + n).hex() + "\n");
            ASSERT_TRUE(wait_for([&] { return got.receptions.size() == n + 1; })) << n;
            EXPECT_EQ(got.receptions[n].received_at_ms, *archive::parse_utc_time(c.lines[n].stored)) << "line " << n;
        }
        source.stop();
        EXPECT_EQ(got.last(), *c.said ? c.said : "Listening on file:" + log.string() + "?follow");
    }
}

// A log read once is an old log: its frames take their own labels (a label far earlier
// than the one before starts the next day; a bare line takes the time before it), dated
// as tavik-decode --archive dates them: the file's modification time dates the last label
// (the log below ended just after midnight), or the date given does. Never the time it
// happens to be read, so a second reading gives the same receptions, with the log's base
// name as their source, as tavik-decode gives them.
TEST(FileSource, WithoutFollowReadsFromStartAndFinishes)
{
    TempFolder folder;
    const std::filesystem::path log = folder.path / "pass.txt";
    append(log, numbered_frame(1).hex() + "\nstatus\n23:59:58 " + numbered_frame(2).hex() + "\n00:00:03 "
                    + numbered_frame(3).hex() + "\n" + numbered_frame(4).hex());
    constexpr std::int64_t kModified = 1765584000000 + 15 * 3600 * 1000; // 2025-12-13 15:00 UTC
    const timespec times[2] = {{kModified / 1000, 0}, {kModified / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
    constexpr std::int64_t kDay = 86400000;
    constexpr std::int64_t kFirstDay = 1765584000000 - kDay; // 2025-12-12
    const struct {
        const char* name;
        std::optional<std::int64_t> given;
        std::int64_t first_day;
        const char* state;
    } cases[] = {
        {"first reading", std::nullopt, kFirstDay,
         " (its first time label dated 2025-12-12, from its modification time 2025-12-13T15:00:00Z)"},
        {"second reading", std::nullopt, kFirstDay,
         " (its first time label dated 2025-12-12, from its modification time 2025-12-13T15:00:00Z)"},
        {"a date given", kFirstDay - 30 * kDay, kFirstDay - 30 * kDay,
         " (its first time label dated 2025-11-12, the date given)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileSource source(address_of("file:" + log.string()));
        if (c.given)
            source.date_labels(*c.given);
        SourceCollector got(source);
        source.start();
        ASSERT_TRUE(wait_for([&] { return got.finished > 0; }));
        EXPECT_EQ(got.numbers(), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(got.finished, 1);
        EXPECT_EQ(source.skipped(), 1u);
        std::vector<std::int64_t> times_got;
        for (const Reception& reception : got.receptions) {
            times_got.push_back(reception.received_at_ms);
            EXPECT_EQ(reception.source, "pass.txt");
        }
        EXPECT_EQ(times_got, (std::vector<std::int64_t>{c.first_day, c.first_day + 86398000, c.first_day + 86403000,
                                                        c.first_day + 86403000}));
        EXPECT_EQ(got.states_starting(QString::fromStdString("Reading file:" + log.string() + c.state)), 1);
    }

    FileSource missing(address_of("file:" + (folder.path / "none.txt").string()));
    SourceCollector none(missing);
    missing.start();
    EXPECT_EQ(none.finished, 1);
    EXPECT_TRUE(none.states.empty());
    ASSERT_EQ(none.failures.size(), 1u);
    EXPECT_TRUE(none.failures[0].contains("No such file")) << none.failures[0].toStdString();
}

// A terminal (or a pipe) would block the read, and the window with it: refused at once,
// followed or not, and not retried.
TEST(FileSource, CharacterDeviceIsRefused)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    for (const std::string& path : {std::string("/dev/null"), std::string(name)}) {
        for (const char* follow : {"", "?follow"}) {
            SCOPED_TRACE(path + follow);
            FileSource source(address_of("file:" + path + follow));
            SourceCollector got(source);
            source.start();
            ASSERT_TRUE(wait_for([&] { return got.finished > 0; }, 2000));
            ASSERT_EQ(got.failures.size(), 1u);
            EXPECT_TRUE(got.failures[0].contains(QString::fromStdString("serial:" + path)))
                << got.failures[0].toStdString();
            wait_for([] { return false; }, 100); // no retry
            EXPECT_EQ(got.finished, 1);
            EXPECT_EQ(got.failures.size(), 1u);
        }
    }
    ::close(slave);
    ::close(master);
}

TEST(FileSource, FollowedFileThatAppearsLaterIsReadFromItsStart)
{
    TempFolder folder;
    const std::filesystem::path log = folder.path / "later.log";
    FileSource source(address_of("file:" + log.string() + "?follow"));
    SourceCollector got(source);
    source.start();
    ASSERT_EQ(got.states_starting("Cannot open"), 1);
    append(log, numbered_frame(8).hex() + "\n");
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 1; }, 5000));
    EXPECT_EQ(frame_number_of(got.receptions[0]), 8);
    source.stop();
}

namespace {

// Some 100,000 frames, about 29 MB: a long log read in one go would hold the event loop
// for a second or more.
constexpr std::uint64_t kLargeLogFrames = 100000;
constexpr std::size_t kShortestLine = 2 * kFrameLength + 2; // a bare frame line and CR LF

std::string large_log()
{
    std::string text;
    tavik::cli::append_log(0, kLargeLogFrames, text);
    return text;
}

// The first reception that is not frame first + i of the made-up pass, or -1.
long first_out_of_order(const std::vector<Reception>& receptions, std::uint64_t first = 0)
{
    for (std::size_t i = 0; i < receptions.size(); ++i) {
        const std::uint64_t n = first + i;
        const FrameBuffer expected = tavik::cli::build_frame(tavik::cli::plausible_frame(n));
        const std::string label = n % 4 == 3 ? std::string() : tavik::cli::time_label_of(n);
        if (!std::equal(expected.data(), expected.data() + kFrameLength, receptions[i].frame.data())
            || receptions[i].time_label != label)
            return static_cast<long>(i);
    }
    return -1;
}

// Counts the turns of the event loop (a zero-timeout timer runs once per turn) and the
// most frames that arrived between two of them.
struct TurnCounter {
    QTimer timer;
    int turns = 0;
    std::size_t frames_at_last_turn = 0;
    std::size_t most_frames_between_turns = 0;

    explicit TurnCounter(const SourceCollector& got)
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this, &got] {
            ++turns;
            most_frames_between_turns = std::max(most_frames_between_turns, got.receptions.size() - frames_at_last_turn);
            frames_at_last_turn = got.receptions.size();
        });
        timer.start();
    }
    // Counting the frames that came after the last turn.
    std::size_t most_frames_between_turns_with(const SourceCollector& got) const
    {
        return std::max(most_frames_between_turns, got.receptions.size() - frames_at_last_turn);
    }
};

} // namespace

// A large log is read in bounded pieces with a turn of the event loop between them (so a
// window answers a keystroke and a program its signal), each frame once and in order; a
// followed log that grows by as much at once is read the same way.
TEST(FileSource, LargeLogIsReadInPiecesWithTheEventLoopTurningBetween)
{
    const std::string text = large_log();
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "followed, written at once" : "without follow");
        TempFolder folder;
        const std::filesystem::path log = folder.path / "day.log";
        if (!follow)
            append(log, text);
        else
            append(log, "");
        FileSource source(address_of("file:" + log.string() + (follow ? "?follow" : "")));
        SourceCollector got(source);
        // Posted when the first frame comes: it must run while the rest is still being read.
        std::size_t posted_call_ran_at = 0;
        TurnCounter counter(got);
        int turns_before_first_frame = 0;
        QObject::connect(&source, &Source::received, [&] {
            if (got.receptions.size() == 1) {
                turns_before_first_frame = counter.turns;
                QMetaObject::invokeMethod(
                    &source, [&] { posted_call_ran_at = got.receptions.size(); }, Qt::QueuedConnection);
            }
        });
        source.start();
        if (follow)
            append(log, text);
        ASSERT_TRUE(wait_for([&] { return got.receptions.size() >= kLargeLogFrames && (follow || got.finished > 0); },
                             120000))
            << got.receptions.size();
        ASSERT_EQ(got.receptions.size(), kLargeLogFrames);
        EXPECT_EQ(first_out_of_order(got.receptions), -1);
        EXPECT_EQ(got.finished, follow ? 0 : 1);
        EXPECT_GT(posted_call_ran_at, 0u);
        EXPECT_LT(posted_call_ran_at, kLargeLogFrames);
        EXPECT_GE(counter.turns, static_cast<int>(text.size() / FileSource::kLargestPiece));
        // Read once, the log's labels are seen first (they date it), in pieces as well.
        if (!follow) {
            EXPECT_GE(turns_before_first_frame, static_cast<int>(text.size() / FileSource::kLargestPiece));
        }
        EXPECT_LE(counter.most_frames_between_turns_with(got), FileSource::kLargestPiece / kShortestLine + 1);
        source.stop();
    }
}

// Stopped in the middle of a large log, from a receiver of its frames or from the event
// loop: nothing more comes, and the source does not say it has finished.
TEST(FileSource, StopInTheMiddleOfALargeLogDeliversNothingMore)
{
    TempFolder folder;
    const std::filesystem::path log = folder.path / "day.log";
    append(log, large_log());
    for (const bool from_receiver : {true, false}) {
        SCOPED_TRACE(from_receiver ? "from a receiver" : "from the event loop");
        FileSource source(address_of("file:" + log.string()));
        SourceCollector got(source);
        std::size_t stopped_at = 0;
        QObject::connect(&source, &Source::received, [&] {
            if (from_receiver && got.receptions.size() == 30000) {
                source.stop();
                stopped_at = got.receptions.size();
            } else if (!from_receiver && got.receptions.size() == 1) {
                QMetaObject::invokeMethod(
                    &source,
                    [&] {
                        source.stop();
                        stopped_at = got.receptions.size();
                    },
                    Qt::QueuedConnection);
            }
        });
        source.start();
        ASSERT_TRUE(wait_for([&] { return stopped_at > 0; }, 60000));
        wait_for([] { return false; }, 3 * FileSource::kPollMs);
        EXPECT_EQ(got.receptions.size(), stopped_at);
        EXPECT_LT(stopped_at, kLargeLogFrames);
        EXPECT_EQ(first_out_of_order(got.receptions), -1);
        EXPECT_EQ(got.finished, 0);
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
