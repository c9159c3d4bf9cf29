// tavik-decode --archive DB SOURCE as a user runs it: a real broker on loopback, a real
// SQLite archive (or a throwaway PostgreSQL server) read back through a connection of the
// test's own.

#include "archive.h"
#include "child_process.h"
#include "frame_gen.h"
#include "loopback_broker.h"
#include "postgres_cluster.h"
#include "receive_test_support.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>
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

    // What one query counts in the archive; 0 before the program has made it, -1 when it
    // cannot be asked.
    std::int64_t count(const std::string& sql = "SELECT count(*) FROM receptions") const
    {
        if (location_.rfind("postgresql:", 0) != 0 && !std::filesystem::exists(location_))
            return 0;
        try {
            tavik::archive::Archive archive(location_, tavik::archive::Archive::Mode::OpenExisting);
            QSqlQuery query(archive.database());
            if (!query.exec(QString::fromStdString(sql)) || !query.next())
                return -1;
            return query.value(0).toLongLong();
        } catch (const tavik::archive::ArchiveError&) {
            return -1;
        }
    }
    std::int64_t receptions() const { return count(); }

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

    // Every frame stored once, with one reception each.
    void expect_each_frame_once(std::int64_t frames) const
    {
        EXPECT_EQ(count("SELECT count(*) FROM frames"), frames);
        EXPECT_EQ(count("SELECT count(*) FROM receptions"), frames);
        EXPECT_EQ(count("SELECT count(DISTINCT frame_id) FROM receptions"), frames);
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

// Reads the records of frames first..last as the program prints them.
void expect_records(ChildProcess& decode, int first, int last)
{
    for (int n = first; n <= last; ++n)
        ASSERT_EQ(json::parse(decode.read_line(std::chrono::seconds(30)))["frame_hex"], numbered_frame(n).hex())
            << decode.error_text();
}

// Another program holding a SQLite archive's write lock: the sqlite3 shell in a
// transaction of its own, until release().
class LockHolder {
public:
    explicit LockHolder(const std::string& location) : shell_({"/usr/bin/sqlite3", location}, true)
    {
        // A commit of the program under way is waited for, not taken for a failure.
        shell_.write_input(".timeout 5000\nBEGIN IMMEDIATE;\nSELECT 'locked';\n");
        locked_ = shell_.read_line() == "locked";
    }
    bool locked() const { return locked_; }
    void release()
    {
        shell_.write_input("ROLLBACK;\n.quit\n");
        shell_.close_input();
        EXPECT_EQ(shell_.wait_exit(), 0) << shell_.error_text();
    }

private:
    ChildProcess shell_;
    bool locked_ = false;
};

// Appends frame lines first..last to a followed log as a receiver program does.
void append_frames(const std::filesystem::path& log, int first, int last)
{
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int n = first; n <= last; ++n)
        out << "12:00:" << (n % 60 < 10 ? "0" : "") << n % 60 << " " << numbered_frame(n).hex() << "\n";
}

using Clock = std::chrono::steady_clock;

// A receiver program writing frames 1..count to a followed log at a steady pace, on a
// thread of its own; at the frames named in `at` it does something to the archive first
// (locks it, silences its server, lets it go).
class PacedLog {
public:
    static constexpr std::chrono::milliseconds kPace{100};

    PacedLog(std::filesystem::path log, int count, std::map<int, std::function<void()>> at)
        : written_(static_cast<std::size_t>(count) + 1)
    {
        thread_ = std::thread([this, log = std::move(log), count, at = std::move(at)] {
            const Clock::time_point start = Clock::now();
            for (int n = 1; n <= count; ++n) {
                std::this_thread::sleep_until(start + n * kPace);
                if (const auto it = at.find(n); it != at.end())
                    it->second();
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    written_[static_cast<std::size_t>(n)] = Clock::now();
                }
                append_frames(log, n, n);
            }
        });
    }
    ~PacedLog() { join(); }
    PacedLog(const PacedLog&) = delete;
    PacedLog& operator=(const PacedLog&) = delete;

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Clock::time_point written(int n) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return written_[static_cast<std::size_t>(n)];
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> written_;
    std::thread thread_;
};

// Reads the records of frames 1..count as they are printed: the longest time from a
// frame written to the log to its record on standard output.
void read_paced_records(ChildProcess& decode, const PacedLog& log, int count, std::chrono::milliseconds& longest)
{
    longest = std::chrono::milliseconds(0);
    for (int n = 1; n <= count; ++n) {
        const std::string line = decode.read_line(std::chrono::seconds(30));
        const Clock::time_point arrived = Clock::now();
        ASSERT_FALSE(line.empty()) << "frame " << n << "\n" << decode.error_text();
        ASSERT_EQ(json::parse(line)["frame_hex"], numbered_frame(n).hex()) << decode.error_text();
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(arrived - log.written(n)));
    }
    std::printf("longest wait for a record: %lld ms\n", static_cast<long long>(longest.count()));
    ::testing::Test::RecordProperty("longest_wait_ms", std::to_string(longest.count()));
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

// Another program holds the SQLite archive's write lock for longer than the busy timeout:
// the run goes on printing, says once that the archive is away and once that it is back,
// and every frame lands once.
TEST_F(LiveArchive, ALockedArchiveIsWaitedOutAndEveryFrameLands)
{
    LoopbackBroker broker;
    ChildProcess decode({kProgram, "--archive", location_, mqtt_address(broker.port())});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    publish_range(broker.port(), 1, 5);
    expect_records(decode, 1, 5);
    ASSERT_TRUE(wait_for_receptions(5)) << receptions() << "\n" << decode.error_text();

    LockHolder holder(location_);
    ASSERT_TRUE(holder.locked());
    publish_range(broker.port(), 6, 15);
    expect_records(decode, 6, 15);
    ASSERT_TRUE(decode.wait_for_error_text("receptions wait for it, tried again in 1 s\n", std::chrono::seconds(30)))
        << decode.error_text();
    EXPECT_NE(decode.error_text().find("tavik-decode: archive " + location_ + ": cannot begin storing frames: another "
                                       "writer kept the archive locked"),
              std::string::npos)
        << decode.error_text();
    // Still locked after an attempt or two: what arrives meanwhile is printed and waits too.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    publish_range(broker.port(), 16, 20);
    expect_records(decode, 16, 20);
    holder.release();

    ASSERT_TRUE(decode.wait_for_error_text("tavik-decode: archive back; 15 waiting receptions stored\n",
                                           std::chrono::seconds(40)))
        << decode.error_text();
    ASSERT_TRUE(wait_for_receptions(20)) << receptions() << "\n" << decode.error_text();
    publish_range(broker.port(), 21, 25);
    expect_records(decode, 21, 25);
    ASSERT_TRUE(wait_for_receptions(25)) << receptions() << "\n" << decode.error_text();

    decode.signal(SIGTERM);
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(30)), 0) << decode.error_text();
    const std::string errors = decode.error_text();
    EXPECT_NE(errors.find("25 frames received"), std::string::npos) << errors;
    EXPECT_NE(errors.find("25 new frames, 25 receptions"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("not stored"), std::string::npos) << errors;
    const auto times = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(times("receptions wait for it"), 1u) << errors;
    EXPECT_EQ(times("archive back"), 1u) << errors;
    expect_each_frame_once(25);
}

// SIGTERM while the archive is still away: one last attempt, then the summary says what
// was not stored and the exit code says it failed. What was committed before stays.
TEST_F(LiveArchive, SigtermWhileTheArchiveIsAwayTellsWhatWasNotStored)
{
    LoopbackBroker broker;
    ChildProcess decode({kProgram, "--archive", location_, mqtt_address(broker.port())});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    publish_range(broker.port(), 1, 3);
    expect_records(decode, 1, 3);
    ASSERT_TRUE(wait_for_receptions(3)) << receptions() << "\n" << decode.error_text();

    LockHolder holder(location_);
    ASSERT_TRUE(holder.locked());
    publish_range(broker.port(), 4, 10);
    expect_records(decode, 4, 10);
    ASSERT_TRUE(decode.wait_for_error_text("receptions wait for it, tried again in 1 s\n", std::chrono::seconds(30)))
        << decode.error_text();
    decode.signal(SIGTERM);
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(40)), 1) << decode.error_text();
    holder.release();
    const std::string errors = decode.error_text();
    EXPECT_NE(errors.find("tavik-decode: 7 receptions not stored in the archive (7 still waiting at the end: archive "
                          + location_ + ": cannot begin storing frames"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("archive back"), std::string::npos) << errors;
    expect_each_frame_once(3);
}

// A throwaway PostgreSQL server stopped mid-run and started again on the same port, while
// a followed log keeps growing: every frame stored once, none lost, none twice.
TEST_F(LiveArchive, APostgresServerRestartedMidRunLosesNothing)
{
    PostgresCluster cluster;
    location_ = cluster.url(cluster.create_database());
    const std::filesystem::path log = dir_ / "pass.log";
    std::ofstream(log).close();
    ChildProcess decode({kProgram, "--archive", location_, "file:" + log.string() + "?follow"});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    append_frames(log, 1, 10);
    expect_records(decode, 1, 10);
    ASSERT_TRUE(wait_for_receptions(10)) << receptions() << "\n" << decode.error_text();

    cluster.stop();
    append_frames(log, 11, 20);
    expect_records(decode, 11, 20);
    ASSERT_TRUE(decode.wait_for_error_text("receptions wait for it, tried again in 1 s\n", std::chrono::seconds(30)))
        << decode.error_text();
    EXPECT_NE(decode.error_text().find("tavik-decode: archive " + location_ + ": "), std::string::npos)
        << decode.error_text();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // an attempt or two finds the server down
    append_frames(log, 21, 30);
    expect_records(decode, 21, 30);
    cluster.start();
    ASSERT_TRUE(decode.wait_for_error_text("tavik-decode: archive back; 20 waiting receptions stored\n",
                                           std::chrono::seconds(40)))
        << decode.error_text();
    append_frames(log, 31, 40);
    expect_records(decode, 31, 40);
    ASSERT_TRUE(wait_for_receptions(40)) << receptions() << "\n" << decode.error_text();

    decode.signal(SIGTERM);
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(30)), 0) << decode.error_text();
    EXPECT_NE(decode.error_text().find("40 new frames, 40 receptions"), std::string::npos) << decode.error_text();
    EXPECT_EQ(decode.error_text().find(cluster.password()), std::string::npos);
    expect_each_frame_once(40);
}

// A failure that cannot pass is no wait: the server comes back refusing the password the
// program has, and the run ends with the server's words and exit 1.
TEST_F(LiveArchive, APasswordRefusedAfterARestartEndsTheRun)
{
    PostgresCluster cluster;
    location_ = cluster.url(cluster.create_database());
    const std::filesystem::path log = dir_ / "pass.log";
    std::ofstream(log).close();
    ChildProcess decode({kProgram, "--archive", location_, "--format", "none", "file:" + log.string() + "?follow"});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    append_frames(log, 1, 5);
    ASSERT_TRUE(wait_for_receptions(5)) << receptions() << "\n" << decode.error_text();
    {
        tavik::archive::Archive admin(location_, tavik::archive::Archive::Mode::OpenExisting);
        admin.run("ALTER ROLE tavik PASSWORD 'changed-meanwhile'", "change the password");
    }
    cluster.stop();
    append_frames(log, 6, 8);
    ASSERT_TRUE(decode.wait_for_error_text("receptions wait for it", std::chrono::seconds(30))) << decode.error_text();
    cluster.start();
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(60)), 1) << decode.error_text();
    const std::string errors = decode.error_text();
    EXPECT_NE(errors.find("password authentication failed"), std::string::npos) << errors;
    EXPECT_NE(errors.find("tavik-decode: 3 receptions not stored in the archive (3 still waiting at the end)\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("archive back"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(cluster.password()), std::string::npos) << errors;
}

// Records are printed the moment frames arrive, whatever the archive does: another program
// holds the SQLite archive's write lock for longer than the busy timeout (5 s) while a
// receiver keeps writing a frame every 100 ms, and each record still follows its frame
// well within the busy timeout. Once the lock is let go, every frame lands once.
TEST_F(LiveArchive, RecordsKeepComingWhileALockOutlastsTheBusyTimeout)
{
    constexpr int kFrames = 130;
    const std::filesystem::path log = dir_ / "pass.log";
    std::ofstream(log).close();
    ChildProcess decode({kProgram, "--archive", location_, "file:" + log.string() + "?follow"});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    std::unique_ptr<LockHolder> holder;
    // Locked from the first second to the eleventh.
    PacedLog feeder(log, kFrames, {{10, [&] { holder = std::make_unique<LockHolder>(location_); }},
                                   {110, [&] { holder->release(); }}});
    std::chrono::milliseconds longest{};
    read_paced_records(decode, feeder, kFrames, longest);
    feeder.join();
    ASSERT_TRUE(holder && holder->locked());
    EXPECT_LT(longest.count(), 1500) << decode.error_text();
    // The lock did outlast the busy timeout: the archive was away, and came back.
    ASSERT_TRUE(decode.wait_for_error_text("receptions wait for it, tried again in 1 s\n", std::chrono::seconds(30)))
        << decode.error_text();
    ASSERT_TRUE(decode.wait_for_error_text("tavik-decode: archive back; ", std::chrono::seconds(40)))
        << decode.error_text();
    ASSERT_TRUE(wait_for_receptions(kFrames, std::chrono::seconds(30))) << receptions() << "\n" << decode.error_text();

    decode.signal(SIGTERM);
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(30)), 0) << decode.error_text();
    EXPECT_NE(decode.error_text().find("130 new frames, 130 receptions"), std::string::npos) << decode.error_text();
    expect_each_frame_once(kFrames);
}

// The same with a PostgreSQL server that goes silent (stopped with SIGSTOP, as behind a
// dead network path) rather than refusing: records keep coming while the archive's
// statements wait for it, and once it answers again every frame is stored once.
TEST_F(LiveArchive, RecordsKeepComingWhileThePostgresServerIsSilent)
{
    constexpr int kFrames = 100;
    PostgresCluster cluster;
    location_ = cluster.url(cluster.create_database());
    const std::filesystem::path log = dir_ / "pass.log";
    std::ofstream(log).close();
    ChildProcess decode({kProgram, "--archive", location_, "file:" + log.string() + "?follow"});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    // Silent from the first second to the eighth.
    PacedLog feeder(log, kFrames, {{10, [&] { cluster.pause(); }}, {80, [&] { cluster.resume(); }}});
    std::chrono::milliseconds longest{};
    read_paced_records(decode, feeder, kFrames, longest);
    feeder.join();
    cluster.resume();
    EXPECT_LT(longest.count(), 1500) << decode.error_text();
    ASSERT_TRUE(wait_for_receptions(kFrames, std::chrono::seconds(40))) << receptions() << "\n" << decode.error_text();

    decode.signal(SIGTERM);
    EXPECT_EQ(decode.wait_exit(std::chrono::seconds(30)), 0) << decode.error_text();
    EXPECT_NE(decode.error_text().find("100 new frames, 100 receptions"), std::string::npos) << decode.error_text();
    EXPECT_EQ(decode.error_text().find("not stored"), std::string::npos) << decode.error_text();
    expect_each_frame_once(kFrames);
}

// SIGTERM while a statement waits on a silent server: the end waits a bounded time for
// the last attempt, then says what was not stored and exits 1 rather than hang with it.
TEST_F(LiveArchive, SigtermWhileThePostgresServerIsSilentEndsWithinTheBound)
{
    PostgresCluster cluster;
    location_ = cluster.url(cluster.create_database());
    const std::filesystem::path log = dir_ / "pass.log";
    std::ofstream(log).close();
    ChildProcess decode({kProgram, "--archive", location_, "file:" + log.string() + "?follow"});
    ASSERT_TRUE(decode.wait_for_error_text("Listening on")) << decode.error_text();
    append_frames(log, 1, 5);
    expect_records(decode, 1, 5);
    ASSERT_TRUE(wait_for_receptions(5)) << receptions() << "\n" << decode.error_text();

    cluster.pause();
    append_frames(log, 6, 8);
    expect_records(decode, 6, 8);
    // Their commit falls due within about a second, and waits on the server.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Clock::time_point asked = Clock::now();
    decode.signal(SIGTERM);
    const int status = decode.wait_exit(std::chrono::seconds(60));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - asked);
    cluster.resume();
    EXPECT_EQ(status, 1) << decode.error_text();
    EXPECT_GE(waited.count(), 29);
    EXPECT_LT(waited.count(), 45);
    const std::string errors = decode.error_text();
    EXPECT_NE(errors.find("8 frames received"), std::string::npos) << errors;
    EXPECT_NE(errors.find("tavik-decode: 3 receptions not stored in the archive (3 still waiting at the end: no answer "
                          "from the archive within 30 s)\n"),
              std::string::npos)
        << errors;
    // The transaction left open on the silent server is never committed.
    expect_each_frame_once(5);
}
