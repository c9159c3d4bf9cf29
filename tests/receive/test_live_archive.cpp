// tavik-decode --archive DB SOURCE as a user runs it: a real broker on loopback, a real
// SQLite archive read back through a connection of the test's own.

#include "archive.h"
#include "child_process.h"
#include "frame_gen.h"
#include "loopback_broker.h"
#include "receive_test_support.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace tavik::testing;
using nlohmann::json;

namespace {

const std::string kProgram = TAVIK_DECODE_PATH;
const std::string kTopic = "tinygs/alice/yard/tele/rx";

std::string mqtt_address(int port)
{
    return "mqtt://127.0.0.1:" + std::to_string(port) + "/tinygs/+/+/tele/rx";
}

class LiveArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path()
               / ("tavik-live-archive-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        location_ = (dir_ / "archive.sqlite").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Receptions committed so far; 0 before the program has made the archive.
    std::int64_t receptions() const
    {
        if (!std::filesystem::exists(location_))
            return 0;
        tavik::archive::Archive archive(location_, tavik::archive::Archive::Mode::OpenExisting);
        QSqlQuery query(archive.database());
        if (!query.exec("SELECT count(*) FROM receptions") || !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    // Waits a bounded time for the archive to hold count receptions.
    bool wait_for_receptions(std::int64_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (receptions() == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return receptions() == count;
    }

    std::filesystem::path dir_;
    std::string location_;
};

void publish_range(int port, int first, int last)
{
    Publisher publisher(port);
    for (int n = first; n <= last; ++n)
        publisher.publish(kTopic, station_message(n, ",\"unix_GS_time\":" + std::to_string(1765600000 + n) + ".5"));
    ASSERT_TRUE(publisher.wait_all());
}

} // namespace

TEST_F(LiveArchive, FramesLandWithoutAFurtherFrameAndABrokerRestartLosesNothing)
{
    LoopbackBroker broker;
    ChildProcess decode({kProgram, "--archive", location_, "--format", "none", mqtt_address(broker.port())});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    publish_range(broker.port(), 1, 20);
    // Nothing more arrives: the partial transaction is committed by the program's timer.
    ASSERT_TRUE(wait_for_receptions(20)) << receptions() << "\n" << decode.error_text();

    broker.stop();
    ASSERT_TRUE(decode.wait_for_error_text("Connection lost")) << decode.error_text();
    broker.start();
    ASSERT_TRUE(decode.wait_for_error_text("retrying in 1 s\ntavik-decode: " + mqtt_address(broker.port())
                                               + ": Listening on",
                                           std::chrono::seconds(15)))
        << decode.error_text();
    publish_range(broker.port(), 21, 30);
    ASSERT_TRUE(wait_for_receptions(30)) << receptions() << "\n" << decode.error_text();

    decode.signal(SIGINT);
    EXPECT_EQ(decode.wait_exit(), 0);
    EXPECT_EQ(decode.pending_output(), "");
    EXPECT_NE(decode.error_text().find("30 frames received"), std::string::npos) << decode.error_text();
    EXPECT_NE(decode.error_text().find("30 new frames, 30 receptions"), std::string::npos) << decode.error_text();

    // Each reception keeps what the station said of it.
    tavik::archive::Archive archive(location_, tavik::archive::Archive::Mode::OpenExisting);
    QSqlQuery query(archive.database());
    ASSERT_TRUE(query.exec("SELECT r.received_at, r.station, r.source, r.rssi, r.snr, r.frequency_error, r.time_label,"
                           " hex(f.frame) FROM receptions r JOIN frames f ON f.id = r.frame_id ORDER BY r.received_at"));
    int n = 0;
    while (query.next()) {
        ++n;
        SCOPED_TRACE(n);
        EXPECT_EQ(query.value(0).toLongLong(), (1765600000LL + n) * 1000 + 500);
        EXPECT_EQ(query.value(1).toString().toStdString(), "yard");
        EXPECT_EQ(query.value(2).toString().toStdString(), mqtt_address(broker.port()));
        EXPECT_EQ(query.value(3).toDouble(), -(100 + n % 20));
        EXPECT_EQ(query.value(4).toDouble(), n % 10 + 0.5);
        EXPECT_EQ(query.value(5).toDouble(), -1000 - n);
        EXPECT_TRUE(query.value(6).isNull() || query.value(6).toString().isEmpty());
        EXPECT_EQ(query.value(7).toString().toStdString(), numbered_frame(n).hex());
    }
    EXPECT_EQ(n, 30);
}

TEST_F(LiveArchive, SigtermCommitsTheLastPartialTransaction)
{
    for (const int end_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(end_signal);
        std::filesystem::remove(location_);
        LoopbackBroker broker;
        ChildProcess decode({kProgram, "--archive", location_, mqtt_address(broker.port())});
        ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
        Publisher publisher(broker.port());
        for (int n = 1; n <= 7; ++n)
            publisher.publish("tinygs/x/" + std::string(n % 2 ? "yard" : "roof") + "/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
        for (int n = 1; n <= 7; ++n)
            ASSERT_EQ(json::parse(decode.read_line())["frame_hex"], numbered_frame(n).hex()) << decode.error_text();
        // At once: well before the timer would commit the queue.
        decode.signal(end_signal);
        EXPECT_EQ(decode.wait_exit(), 0);
        EXPECT_NE(decode.error_text().find("7 new frames, 7 receptions"), std::string::npos) << decode.error_text();
        EXPECT_EQ(receptions(), 7);
    }
}

// SIGINT while a long log is read into the archive: the program ends after the piece being
// read, and the archive holds every frame the summary counts.
TEST_F(LiveArchive, SigintWhileALargeLogIsReadArchivesEveryFrameCounted)
{
    constexpr std::uint64_t kFrames = 100000;
    const std::filesystem::path log = dir_ / "day.log";
    {
        std::string text;
        tavik::cli::append_log(0, kFrames, text);
        std::ofstream(log, std::ios::binary) << text;
    }
    ChildProcess decode({kProgram, "--archive", location_, "file:" + log.string()});
    ASSERT_FALSE(decode.read_line().empty()) << decode.error_text();
    decode.signal(SIGINT);
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(60)), 0) << decode.error_text();
    std::smatch summary;
    const std::string errors = decode.error_text();
    ASSERT_TRUE(std::regex_search(errors, summary, std::regex(R"((\d+) frames? received)"))) << errors;
    const std::int64_t counted = std::stoll(summary[1]);
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, static_cast<std::int64_t>(kFrames));
    EXPECT_EQ(receptions(), counted);
    ASSERT_TRUE(std::regex_search(errors, summary, std::regex(R"((\d+) new frames?, (\d+) receptions?)"))) << errors;
    EXPECT_EQ(std::stoll(summary[1]), counted);
    EXPECT_EQ(std::stoll(summary[2]), counted);
}

TEST_F(LiveArchive, AnArchiveThatCannotBeOpenedEndsItAtOnce)
{
    const std::string not_archive = (dir_ / "notes.txt").string();
    {
        std::ofstream(not_archive) << "not an archive\n";
    }
    LoopbackBroker broker;
    ChildProcess decode({kProgram, "--archive", not_archive, mqtt_address(broker.port())});
    EXPECT_EQ(decode.wait_exit(), 1);
    EXPECT_NE(decode.error_text().find("notes.txt"), std::string::npos) << decode.error_text();
    std::ifstream in(not_archive);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "not an archive\n");
}
