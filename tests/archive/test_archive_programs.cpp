// tavik-decode --archive and tavik-archive run as a user runs them: summaries, exports,
// a real kill of a real ingest, faults, and two ingests at once, on both engines.

#include "archive_ingest.h"
#include "archive_test_support.h"
#include "archive_writer.h"
#include "child_process.h"
#include "input_date.h"
#include "log_pipeline.h"
#include "postgres_handle.h"
#include "read_only_directory.h"
#include "time_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace tavik;
using namespace tavik::archive;
using namespace tavik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program started in the background, its output in files, under a file size limit
// when one is given, as another user when one is given.
class Process {
public:
    Process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
            const std::vector<std::pair<std::string, std::string>>& env = {},
            rlim_t file_size_limit = RLIM_INFINITY, std::optional<RunAs> as = std::nullopt)
        : out_(out), err_(err)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file_size_limit != RLIM_INFINITY) {
                const struct rlimit limit {file_size_limit, file_size_limit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(126);
            }
            if (as && !become(*as))
                ::_exit(126);
            const int i = ::open("/dev/null", O_RDONLY);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::dup2(i, 0);
            for (const auto& [key, value] : env)
                ::setenv(key.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Process()
    {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void kill()
    {
        ::kill(pid_, SIGKILL);
        wait(10s);
    }
    // The exit code, -1 when killed by a signal, -2 when still running after timeout.
    int wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done_) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                done_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -2;
            std::this_thread::sleep_for(5ms);
        }
        return code_;
    }
    std::string out() const { return read_all(out_); }
    std::string err() const { return read_all(err_); }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = -2;
    fs::path out_, err_;
};

struct ToolRun {
    int code;
    std::string out, err;
};

class ProgramFixture : public ::testing::Test {
protected:
    void open(Engine engine)
    {
        engine_ = engine;
        dir_ = fresh_folder("programs");
        location_ = fresh_location(engine, dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path log_file(const std::string& name, std::uint64_t first, std::uint64_t count)
    {
        std::string text;
        cli::append_log(first, count, text);
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    ToolRun run(const char* program, std::vector<std::string> args, std::chrono::milliseconds timeout = 120s,
            const std::vector<std::pair<std::string, std::string>>& env = {}, rlim_t file_size_limit = RLIM_INFINITY,
            std::optional<RunAs> as = std::nullopt)
    {
        args.insert(args.begin(), program);
        static int counter = 0;
        const std::string tag = std::to_string(counter++);
        Process process(args, dir_ / ("out" + tag), dir_ / ("err" + tag), env, file_size_limit, as);
        const int code = process.wait(timeout);
        return {code, process.out(), process.err()};
    }

    ToolRun ingest(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--archive", location_, "--format", "none"});
        return run(TAVIK_DECODE_PATH, args);
    }

    // The frames in the archive are exactly the first n of a log made by append_log from
    // frame 0, each with its one reception: what whole transactions of an ingest in order leave.
    void expect_prefix_of_log(std::int64_t& n)
    {
        n = 0;
        std::unique_ptr<Archive> opened;
        try {
            opened = std::make_unique<Archive>(location_, Archive::Mode::OpenExisting);
        } catch (const ArchiveError& e) {
            // Killed before the schema's own transaction committed: an empty database.
            const std::string error = e.what();
            EXPECT_TRUE(error.find("holds no archive yet") != std::string::npos
                        || error.find("no such file") != std::string::npos)
                << error;
            return;
        }
        Archive& archive = *opened;
        QSqlQuery query(archive.database());
        if (engine_ == Engine::Sqlite) {
            ASSERT_TRUE(query.exec("PRAGMA integrity_check") && query.next());
            EXPECT_EQ(query.value(0).toString(), "ok");
        }
        ASSERT_TRUE(query.exec("SELECT count(*), coalesce(max(frame_time), 0), coalesce(min(frame_time), 0) FROM frames")
                    && query.next());
        n = query.value(0).toLongLong();
        if (n > 0) {
            EXPECT_EQ(query.value(2).toLongLong(), 1234567);
            EXPECT_EQ(query.value(1).toLongLong(), 1234567 + 10 * (n - 1));
        }
        ASSERT_TRUE(query.exec("SELECT count(*), count(DISTINCT frame_id) FROM receptions") && query.next());
        EXPECT_EQ(query.value(0).toLongLong(), n);
        EXPECT_EQ(query.value(1).toLongLong(), n);
    }

    // A rerun of the ingest after kept of total frames were committed: it adds exactly
    // the rest, says so, and leaves the whole log.
    void expect_rerun_completes(const ToolRun& rerun, std::int64_t kept, std::int64_t total)
    {
        EXPECT_EQ(rerun.code, 0) << rerun.err;
        const std::string rest = std::to_string(total - kept);
        EXPECT_NE(rerun.err.find(": " + rest + " new frames, " + rest + " receptions"), std::string::npos) << rerun.err;
        std::int64_t complete = 0;
        expect_prefix_of_log(complete);
        EXPECT_EQ(complete, total);
    }

    Engine engine_ = Engine::Sqlite;
    fs::path dir_;
    std::string location_;
};

class Programs : public ProgramFixture, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override { open(GetParam()); }
};

TEST_P(Programs, DecodeStoresAndSaysWhatItStored)
{
    const fs::path log = log_file("pass.txt", 0, 50);
    ToolRun first = ingest({"--date", "2026-06-01", "--station", "home", log.string()});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_NE(first.err.find("50 frames decoded"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("pass.txt: dated 2026-06-01 (given by --date)"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find(": 50 new frames, 50 receptions"), std::string::npos) << first.err;

    // Printing as well, again: nothing new.
    ToolRun again = run(TAVIK_DECODE_PATH, {"--archive", location_, "--date", "2026-06-01", "--station", "home", log.string()});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 50);
    EXPECT_NE(again.err.find(": 0 new frames, 0 receptions"), std::string::npos) << again.err;

    // Without --date, a day's log touched that evening: its modification date in UTC; as
    // another station, new receptions only.
    const std::int64_t mtime = *parse_utc_time("2025-03-04T23:30:00");
    const timespec times[2] = {{mtime / 1000, 0}, {mtime / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
    ToolRun dated = ingest({"--station", "away", log.string()});
    EXPECT_EQ(dated.code, 0) << dated.err;
    EXPECT_NE(dated.err.find("pass.txt: dated 2025-03-04 (the date of its first label, from its modification time "
                             "2025-03-04T23:30:00Z)"),
              std::string::npos)
        << dated.err;
    EXPECT_NE(dated.err.find(": 0 new frames, 50 receptions"), std::string::npos) << dated.err;
    EXPECT_EQ(ask(location_, "SELECT min(received_at) FROM receptions WHERE station = 'away'").toLongLong(),
              *parse_utc_time("2025-03-04T10:15:00"));
    // The earlier station's reception is now each frame's first.
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM telemetry WHERE station = 'away'").toLongLong(), 50);

    // A label that is no time of day is never dated silently, by either road.
    const struct {
        int bad_labels;
        const char* note;
    } cases[] = {
        {1, "1 time label was no time of day; its frame took the time of the line before"},
        {2, "2 time labels were no time of day; their frames took the time of the line before"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (int n = 0; n < 3; ++n) {
            const std::uint64_t frame = 100 + 10 * static_cast<std::uint64_t>(c.bad_labels) + static_cast<std::uint64_t>(n);
            cli::append_frame_line(cli::build_frame(cli::plausible_frame(frame)),
                                   n >= 1 && n <= c.bad_labels ? "99:99:99" : cli::time_label_of(frame), text);
        }
        const fs::path odd = dir_ / ("odd" + std::to_string(c.bad_labels) + ".txt");
        std::ofstream(odd, std::ios::binary) << text;
        ToolRun told = ingest({"--date", "2026-06-01", odd.string()});
        EXPECT_EQ(told.code, 0) << told.err;
        EXPECT_NE(told.err.find(odd.filename().string() + ": " + c.note), std::string::npos) << told.err;
        ToolRun read = ingest({"--date", "2026-06-01", "file:" + odd.string()});
        EXPECT_EQ(read.code, 0) << read.err;
        EXPECT_NE(read.err.find("file:" + odd.string() + ": " + c.note), std::string::npos) << read.err;
    }
}

// A log's modification time is when it ended: it dates the last label, and the first is
// dated back over the log's midnights. A log read whole from its start is one log by
// either road (FILE or file:PATH, however spelled): storing it again adds nothing, and
// --date dates it by either road. A pipe has no date of its own: its first label is
// dated as it arrives, and it says so. A followed log's first label is dated so too: its
// receptions are those the log read once gives, however many follow it at once.
TEST_P(Programs, LogsAreDatedByTheirEndAndStoredOnceByEitherRoad)
{
    struct Run {
        int lines;            // of night.log's four, written before the run; 0: none written
        const char* modified; // night.log's modification time
        std::vector<std::string> args; // DIR is the case's folder; a PIPE run has the log on a pipe
        std::string says;     // on standard error; TODAY is today's date
        const char* stored;   // "N new frames, M receptions"; "": not asked
        int followers = 0;    // following the log at once, it written anew (labels of the last minutes) meanwhile
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
        const char* first; // received_at of the archive's receptions after the runs
        const char* last;
        std::int64_t receptions;
    };
    const std::string modified_note = " (the date of its first label, from its modification time 2026-06-02T00:10:30Z)";
    const std::vector<Case> cases = {
        {"a log that ended after midnight",
         {{4, "2026-06-02T00:10:30", {"DIR/night.log"}, "night.log: dated 2026-06-01" + modified_note, "4 new frames, 4 receptions"}},
         "2026-06-01T23:50:00", "2026-06-02T00:10:00", 4},
        {"the same read as file:",
         {{4, "2026-06-02T00:10:30", {"file:DIR/night.log"},
           "Reading file:DIR/night.log (its first time label dated 2026-06-01, from its modification time 2026-06-02T00:10:30Z)",
           "4 new frames, 4 receptions"}},
         "2026-06-01T23:50:00", "2026-06-02T00:10:00", 4},
        {"a log stored before midnight and again after it",
         {{2, "2026-06-01T23:56:00", {"DIR/night.log"}, "", "2 new frames, 2 receptions"},
          {4, "2026-06-02T00:10:30", {"DIR/night.log"}, "", "2 new frames, 2 receptions"}},
         "2026-06-01T23:50:00", "2026-06-02T00:10:00", 4},
        {"one log by either road",
         {{4, "2026-06-02T00:10:30", {"DIR/night.log"}, "", "4 new frames, 4 receptions"},
          {0, "", {"file:DIR/night.log"}, "", "0 new frames, 0 receptions"},
          {0, "", {"file:DIR/./night.log"}, "", "0 new frames, 0 receptions"}},
         "2026-06-01T23:50:00", "2026-06-02T00:10:00", 4},
        {"--date beside a file: source",
         {{4, "2026-06-02T00:10:30", {"--date", "2026-01-15", "DIR/night.log", "file:DIR/night.log"},
           "Reading file:DIR/night.log (its first time label dated 2026-01-15, the date given)", "4 new frames, 4 receptions"}},
         "2026-01-15T23:50:00", "2026-01-16T00:10:00", 4},
        {"a pipe",
         {{4, "2026-06-02T00:10:30", {"PIPE", "/dev/stdin"},
           "/dev/stdin: dated FIRST (the date of its first label, from its arrival at ", "4 new frames, 4 receptions"}},
         nullptr, nullptr, 4},
        {"a followed log, then the same read once by either road",
         {{4, nullptr, {"file:DIR/night.log?follow"}, "Listening on file:DIR/night.log?follow",
           "4 new frames, 4 receptions", 1},
          {0, "", {"DIR/night.log"}, "", "0 new frames, 0 receptions"},
          {0, "", {"file:DIR/night.log"}, "", "0 new frames, 0 receptions"}},
         nullptr, nullptr, 4},
        {"two followers at once",
         {{4, nullptr, {"file:DIR/night.log?follow"}, "Listening on file:DIR/night.log?follow", "", 2}},
         nullptr, nullptr, 4},
    };
    static const char* const labels[] = {"23:50:00", "23:55:00", "00:05:00", "00:10:00"};
    // A pipe's first label is dated as it arrives: the date nearest to now.
    const auto first_label_date_now = [] {
        LabelClock first(0);
        first.next(labels[0]);
        return format_date(first_label_date(first, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch()).count()));
    };
    const auto replaced = [](std::string text, const std::string& what, const std::string& by) {
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
            text.replace(at, what.size(), by);
        return text;
    };
    // A followed log is being written: its labels are of the last minutes.
    const auto recent_label = [](int n) {
        const std::time_t t = std::time(nullptr) - 240 + 60 * n;
        char label[16];
        std::strftime(label, sizeof label, "%H:%M:%S", std::gmtime(&t));
        return std::string(label);
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("case" + std::to_string(i));
        fs::create_directories(folder);
        location_ = fresh_location(engine_, folder);
        const fs::path log = folder / "night.log";
        std::string text;
        for (const Run& r : c.runs) {
            if (r.lines > 0 && r.followers > 0) {
                text.clear();
                for (int n = 0; n < r.lines; ++n)
                    cli::append_frame_line(cli::build_frame(cli::plausible_frame(700 + n)), recent_label(n), text);
                std::ofstream(log, std::ios::binary).flush();
            } else if (r.lines > 0) {
                text.clear();
                for (int n = 0; n < r.lines; ++n)
                    cli::append_frame_line(cli::build_frame(cli::plausible_frame(700 + n)), labels[n], text);
                std::ofstream(log, std::ios::binary) << text;
                const std::int64_t at = *parse_utc_time(r.modified) / 1000;
                const timespec times[2] = {{at, 0}, {at, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
            }
            std::vector<std::string> args;
            for (const std::string& arg : r.args)
                if (arg != "PIPE")
                    args.push_back(replaced(arg, "DIR", folder.string()));
            ToolRun stored;
            const std::string date_before = first_label_date_now();
            if (r.followers > 0) {
                args.insert(args.begin(), {TAVIK_DECODE_PATH, "--archive", location_, "--format", "jsonl"});
                std::vector<std::unique_ptr<ChildProcess>> followers;
                for (int f = 0; f < r.followers; ++f) {
                    followers.push_back(std::make_unique<ChildProcess>(args));
                    ASSERT_TRUE(followers.back()->wait_for_error_text("Listening on")) << followers.back()->error_text();
                }
                std::ofstream(log, std::ios::binary | std::ios::app) << text;
                stored.code = 0;
                for (const auto& follower : followers) {
                    for (int n = 0; n < r.lines; ++n)
                        EXPECT_NE(follower->read_line(), "") << follower->error_text();
                    follower->signal(SIGINT);
                    stored.code = std::max(stored.code, follower->wait_exit(60s));
                    stored.err += follower->error_text();
                }
            } else if (r.args.front() == "PIPE") {
                args.insert(args.begin(), {TAVIK_DECODE_PATH, "--archive", location_, "--format", "none"});
                ChildProcess decode(args, true);
                decode.write_input(text);
                decode.close_input();
                stored.code = decode.wait_exit(60s);
                stored.err = decode.error_text();
            } else {
                stored = ingest(args);
            }
            EXPECT_EQ(stored.code, 0) << stored.err;
            const std::string says = replaced(r.says, "DIR", folder.string());
            EXPECT_TRUE(stored.err.find(replaced(says, "FIRST", date_before)) != std::string::npos
                        || stored.err.find(replaced(says, "FIRST", first_label_date_now())) != std::string::npos)
                << stored.err;
            if (*r.stored) {
                EXPECT_NE(stored.err.find(std::string(": ") + r.stored), std::string::npos) << stored.err;
            }
        }
        EXPECT_EQ(count_of(location_, "receptions"), c.receptions);
        if (c.first) {
            EXPECT_EQ(ask(location_, "SELECT min(received_at) FROM receptions").toLongLong(), *parse_utc_time(c.first));
            EXPECT_EQ(ask(location_, "SELECT max(received_at) FROM receptions").toLongLong(), *parse_utc_time(c.last));
        }
        EXPECT_EQ(ask(location_, "SELECT count(DISTINCT source) FROM receptions").toLongLong(), 1);
    }
}

// A pipe has no date of its own: its first time label is dated as it arrives, the date
// nearest to that moment, however long after the start; the frames are stored as they
// come, none held back for it. --date and a regular file's modification time date as
// ever. The clock is the archive side's, moved by the test.
TEST_P(Programs, PipeIsDatedAsItsFirstLabelArrives)
{
    struct Line {
        const char* arrives; // the clock when the line is handed on
        const char* label;   // "" for a bare line
        const char* stored;  // its received_at
    };
    struct Case {
        const char* name;
        const char* started;  // the clock when the input begins
        const char* modified; // a regular file's modification time; null for a pipe
        std::optional<std::string> given;
        std::vector<Line> lines;
        std::vector<std::string> notes;
    };
    const std::string pipe = ": standard input has no date of its own)";
    const std::vector<Case> cases = {
        {"started just before midnight, first label just after",
         "2026-06-01T23:59:58", nullptr, std::nullopt,
         {{"2026-06-02T00:00:03", "00:00:03", "2026-06-02T00:00:03"},
          {"2026-06-02T00:00:13", "00:00:13", "2026-06-02T00:00:13"}},
         {"standard input: dated 2026-06-02 (the date of its first label, from its arrival at 2026-06-02T00:00:03Z"
          + pipe}},
        {"first label hours after the start, the next day",
         "2026-06-01T10:00:00", nullptr, std::nullopt,
         {{"2026-06-02T09:00:00", "09:00:00", "2026-06-02T09:00:00"},
          {"2026-06-02T09:00:10", "09:00:10", "2026-06-02T09:00:10"}},
         {"standard input: dated 2026-06-02 (the date of its first label, from its arrival at 2026-06-02T09:00:00Z"
          + pipe}},
        {"a receiver clock a little behind, across midnight",
         "2026-06-01T23:00:00", nullptr, std::nullopt,
         {{"2026-06-02T00:00:01", "23:59:59", "2026-06-01T23:59:59"},
          {"2026-06-02T00:00:06", "00:00:04", "2026-06-02T00:00:04"}},
         {"standard input: dated 2026-06-01 (the date of its first label, from its arrival at 2026-06-02T00:00:01Z"
          + pipe}},
        {"a bare line and one that is no time of day before the first label",
         "2026-06-01T23:59:00", nullptr, std::nullopt,
         {{"2026-06-01T23:59:59", "", "2026-06-01T00:00:00"},
          {"2026-06-02T00:00:02", "24:00:00", "2026-06-01T00:00:00"},
          {"2026-06-02T00:00:03", "00:00:03", "2026-06-02T00:00:03"}},
         {"standard input: dated 2026-06-02 (the date of its first label, from its arrival at 2026-06-02T00:00:03Z"
              + pipe,
          "standard input: 1 time label was no time of day; its frame took the time of the line before"}},
        {"no label at all", "2026-06-01T23:59:00", nullptr, std::nullopt,
         {{"2026-06-02T05:00:00", "", "2026-06-02T00:00:00"}},
         {"standard input: dated 2026-06-02 (the day its first frame came, UTC: no time label came, and standard "
          "input has no date of its own)"}},
        {"--date given", "2026-06-01T23:59:58", nullptr, "2026-01-15",
         {{"2026-06-02T00:00:03", "00:00:03", "2026-01-15T00:00:03"}},
         {"standard input: dated 2026-01-15 (given by --date)"}},
        {"a regular file", "2030-01-01T12:00:00", "2026-06-02T00:10:30", std::nullopt,
         {{"2030-01-01T12:00:01", "23:50:00", "2026-06-01T23:50:00"},
          {"2030-01-01T12:00:02", "00:05:00", "2026-06-02T00:05:00"}},
         {"night.log: dated 2026-06-01 (the date of its first label, from its modification time 2026-06-02T00:10:30Z)"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("pipe" + std::to_string(i));
        fs::create_directories(folder);
        location_ = fresh_location(engine_, folder);
        std::vector<std::string> lines;
        std::string text;
        for (std::size_t n = 0; n < c.lines.size(); ++n) {
            std::string line;
            cli::append_frame_line(cli::build_frame(cli::plausible_frame(900 + n)), c.lines[n].label, line);
            lines.push_back(line);
            text += line;
        }

        std::int64_t now = *parse_utc_time(c.started);
        cli::ArchiveIngest archive(location_, "home", [&now] { return now; });
        cli::LogPipeline pipeline(cli::OutputFormat::Jsonl, nullptr, &archive, 2);
        pipeline.begin();
        std::string name = "-";
        int fd = -1;
        int ends[2] = {-1, -1};
        if (c.modified) {
            const fs::path log = folder / "night.log";
            std::ofstream(log, std::ios::binary) << text;
            const std::int64_t at = *parse_utc_time(c.modified) / 1000;
            const timespec times[2] = {{at, 0}, {at, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
            name = log.string();
            fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe(ends), 0);
            fd = ends[0];
        }
        ASSERT_GE(fd, 0);
        std::uint64_t left = 0;
        const std::optional<std::int64_t> given = c.given ? parse_date(*c.given) : std::nullopt;
        pipeline.begin_input(name, cli::input_date(fd, name, given, left));
        ::close(fd);
        if (ends[1] >= 0)
            ::close(ends[1]);
        for (std::size_t n = 0; n < c.lines.size(); ++n) {
            now = *parse_utc_time(c.lines[n].arrives);
            pipeline.feed(lines[n]);
            pipeline.hand_on_fed();
        }
        pipeline.end_of_input();
        pipeline.finish();

        std::vector<std::string> notes = archive.date_notes();
        for (std::string& note : notes)
            if (c.modified && note.rfind(name, 0) == 0)
                note = "night.log" + note.substr(name.size());
        EXPECT_EQ(notes, c.notes);
        // Frame n of the made-up pass has the frame time 1234567 + 10 n.
        for (std::size_t n = 0; n < c.lines.size(); ++n)
            EXPECT_EQ(ask(location_, "SELECT r.received_at FROM receptions r JOIN frames f ON f.id = r.frame_id"
                                     " WHERE f.frame_time = " + std::to_string(1234567 + 10 * (900 + n)))
                          .toLongLong(),
                      *parse_utc_time(c.lines[n].stored))
                << "line " << n;
    }
}

TEST_P(Programs, ExportAndStats)
{
    const fs::path log = log_file("day.txt", 0, 8640 + 20); // a day and 20 frames past midnight
    ASSERT_EQ(ingest({"--date", "2026-06-01", "--station", "home", log.string()}).code, 0);

    ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats", location_});
    EXPECT_EQ(stats.code, 0) << stats.err;
    EXPECT_NE(stats.out.find("frames: 8660\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("stations: 1\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("first reception: 2026-06-01T10:15:00.000Z"), std::string::npos) << stats.out;
    // The last frame's line is bare: it takes the time of the line before.
    EXPECT_NE(stats.out.find("last reception: 2026-06-02T10:18:00.000Z"), std::string::npos) << stats.out;

    ToolRun csv = run(TAVIK_ARCHIVE_PATH, {"export", location_, "--since", "2026-06-02", "--until", "2026-06-02T00:01",
                                       "--format", "csv"});
    EXPECT_EQ(csv.code, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string header, row;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("frame,line,time_label,text_field_hex,Frame Number", 0), 0u) << header;
    EXPECT_NE(header.find(",frame_hex,received_at,station,receptions\r"), std::string::npos) << header;
    std::vector<std::string> rows;
    while (std::getline(lines, row))
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 6u); // 00:00:00 .. 00:00:50
    EXPECT_NE(rows[0].find(",2026-06-02T00:00:00.000Z,home,1\r"), std::string::npos) << rows[0];

    ToolRun jsonl = run(TAVIK_ARCHIVE_PATH, {"export", location_, "--since", "2026-06-02T00:00:10Z", "--station", "home"});
    EXPECT_EQ(jsonl.code, 0) << jsonl.err;
    std::istringstream records(jsonl.out);
    std::getline(records, row);
    // The line labelled 00:00:10 is a bare one, dated 00:00:00 like the line before.
    const auto first = nlohmann::json::parse(row);
    EXPECT_EQ(first["received_at"], "2026-06-02T00:00:20.000Z");
    EXPECT_EQ(first["time_label"], "00:00:20");
    EXPECT_EQ(first["station"], "home");
    EXPECT_EQ(first["receptions"], 1);
    EXPECT_EQ(first["values"]["Battery Volt"].get<int>() > 7000, true);
    EXPECT_EQ(std::count(jsonl.out.begin(), jsonl.out.end(), '\n'), 8660 - 4952); // frames 4952 on

    ToolRun other = run(TAVIK_ARCHIVE_PATH, {"export", location_, "--station", "nobody"});
    EXPECT_EQ(other.code, 0);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(run(TAVIK_ARCHIVE_PATH, {"export", location_, "--since", "yesterday"}).code, 2);
    // A range that holds nothing is said, not exported as nothing: the same date twice
    // would otherwise look like a day without frames.
    for (const auto& [since, until] : {std::pair{"2026-06-02", "2026-06-02"}, std::pair{"2026-06-02T00:01", "2026-06-02"}}) {
        ToolRun empty = run(TAVIK_ARCHIVE_PATH, {"export", location_, "--since", since, "--until", until});
        EXPECT_EQ(empty.code, 2) << since << " " << until;
        EXPECT_EQ(empty.out, "");
        EXPECT_NE(empty.err.find(std::string("--since ") + since + " is not before --until " + until), std::string::npos)
            << empty.err;
    }
}

// tavik-archive only reads: an archive of version 1 (no hourly summary) is read as it
// is, not upgraded, and one of a newer program is refused; neither changes.
TEST_P(Programs, ArchiveToolReadsOlderArchivesAsTheyAreAndChangesNone)
{
    ASSERT_EQ(ingest({"--date", "2026-06-01", "--station", "home", log_file("pass.txt", 0, 50).string()}).code, 0);
    const auto set_version = [&](int version) {
        Archive archive(location_, Archive::Mode::OpenExisting);
        if (version == 1)
            archive.run("DROP TABLE frame_buckets", "dropping the summary");
        archive.run("UPDATE meta SET value = '" + std::to_string(version) + "' WHERE key = 'schema_version'", "version");
    };
    // A SQLite archive's folder: its files, each with a hash of its bytes.
    const auto folder_state = [&] {
        std::map<std::string, std::size_t> files;
        if (engine_ == Engine::Sqlite)
            for (const auto& entry : fs::directory_iterator(dir_))
                if (entry.path().filename().string().rfind("archive.sqlite", 0) == 0)
                    files[entry.path().filename().string()] = std::hash<std::string>{}(read_all(entry.path()));
        return files;
    };
    const struct {
        int version;
        int code;
        const char* says; // on standard error; empty: nothing
    } cases[] = {
        {1, 0, ""},
        {kSchemaVersion + 1, 1, "written by a newer program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        set_version(c.version);
        const auto before = folder_state();
        const ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats", location_});
        const ToolRun exported = run(TAVIK_ARCHIVE_PATH, {"export", location_});
        for (const ToolRun* result : {&stats, &exported}) {
            EXPECT_EQ(result->code, c.code) << result->err;
            if (*c.says == '\0')
                EXPECT_EQ(result->err, "");
            else
                EXPECT_NE(result->err.find(c.says), std::string::npos) << result->err;
        }
        EXPECT_EQ(folder_state(), before);
        if (c.code != 0)
            continue; // the library's own test looks into a refused archive of either engine
        EXPECT_NE(stats.out.find("frames: 50\n"), std::string::npos) << stats.out;
        EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 50);
        EXPECT_EQ(ask(location_, "SELECT value FROM meta WHERE key = 'schema_version'").toInt(), 1);
        EXPECT_FALSE(ask(location_, "SELECT count(*) FROM frame_buckets").isValid());
    }
}

// A receiver piped in goes quiet between passes: what came before the pause is committed
// while the pipe waits, so an interrupt then loses none of it.
TEST_P(Programs, AQuietPipeHasItsFramesCommittedWhileItWaits)
{
    tavik::testing::ChildProcess decode(
        {TAVIK_DECODE_PATH, "--archive", location_, "--format", "none", "--date", "2026-06-01", "-"}, true);
    std::string pass;
    cli::append_log(0, 3, pass);
    decode.write_input(pass);
    std::int64_t stored = 0;
    for (int tries = 0; tries < 200 && stored < 3; ++tries) {
        std::this_thread::sleep_for(50ms);
        try {
            stored = count_of(location_, "receptions");
        } catch (const ArchiveError&) {
            // Not made yet.
        }
    }
    EXPECT_EQ(stored, 3);
    decode.signal(SIGKILL);
    EXPECT_EQ(decode.wait_exit(10s), -1);
    EXPECT_EQ(count_of(location_, "frames"), 3);
}

// SIGKILL at random moments of a real ingest: the archive opens, holds whole transactions
// in order, and a rerun completes it with nothing twice.
TEST_P(Programs, KilledIngestLeavesWholeTransactionsAndARerunCompletesIt)
{
    const std::int64_t total = 60000;
    const fs::path log = log_file("long.txt", 0, static_cast<std::uint64_t>(total));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(30, GetParam() == Engine::Sqlite ? 700 : 1500);
    std::int64_t present = 0;
    int kills = 0;
    for (int round = 0; round < 6 && present < total; ++round) {
        Process process({TAVIK_DECODE_PATH, "--archive", location_, "--format", "none", "--date", "2026-06-01",
                         log.string()},
                        dir_ / "out", dir_ / "err");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        if (process.wait(0ms) == -2) {
            process.kill();
            ++kills;
        }
        std::int64_t now = 0;
        expect_prefix_of_log(now);
        EXPECT_GE(now, present);
        present = now;
    }
    EXPECT_GT(kills, 0) << "every run ended before its kill; the log is too short for this machine";
    expect_rerun_completes(ingest({"--date", "2026-06-01", log.string()}), present, total);
}

TEST_P(Programs, TwoIngestsAtOnceLoseNothing)
{
    const fs::path a = log_file("a.txt", 0, 6000), b = log_file("b.txt", 3000, 6000);
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("first.txt", 0, 1).string()}).code, 0); // the schema, once
    Process one({TAVIK_DECODE_PATH, "--archive", location_, "--format", "none", "--date", "2026-06-01", "--station", "one", a.string()},
                dir_ / "out1", dir_ / "err1");
    Process two({TAVIK_DECODE_PATH, "--archive", location_, "--format", "none", "--date", "2026-06-01", "--station", "two", b.string()},
                dir_ / "out2", dir_ / "err2");
    EXPECT_EQ(one.wait(120s), 0) << one.err();
    EXPECT_EQ(two.wait(120s), 0) << two.err();
    EXPECT_EQ(count_of(location_, "frames"), 9000);
    EXPECT_EQ(count_of(location_, "receptions"), 12001);
    const auto new_frames = [](const std::string& err) {
        const auto at = err.rfind(": ");
        return std::stoll(err.substr(at + 2));
    };
    EXPECT_EQ(new_frames(one.err()) + new_frames(two.err()), 8999) << one.err() << two.err();
}

INSTANTIATE_TEST_SUITE_P(Both, Programs, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "Postgres"; });

class SqlitePrograms : public ProgramFixture {
protected:
    void SetUp() override { open(Engine::Sqlite); }
};

TEST_F(SqlitePrograms, NoArchiveIsNeverOverwritten)
{
    const fs::path text = dir_ / "notes.txt";
    std::ofstream(text) << "not an archive\n";
    const fs::path log = log_file("pass.txt", 0, 3);
    ToolRun decode = run(TAVIK_DECODE_PATH, {"--archive", text.string(), "--format", "none", log.string()});
    EXPECT_EQ(decode.code, 1);
    EXPECT_NE(decode.err.find("tavik-decode: archive " + text.string() + ": not a TAVIK archive"), std::string::npos)
        << decode.err;
    EXPECT_EQ(read_all(text), "not an archive\n");
    ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats", text.string()});
    EXPECT_EQ(stats.code, 1);
    EXPECT_NE(stats.err.find("not a TAVIK archive"), std::string::npos) << stats.err;
    ToolRun missing = run(TAVIK_ARCHIVE_PATH, {"stats", (dir_ / "missing.sqlite").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir_ / "missing.sqlite"));
    ToolRun no_folder = run(TAVIK_DECODE_PATH, {"--archive", (dir_ / "typo/x.sqlite").string(), log.string()});
    EXPECT_EQ(no_folder.code, 1);
    EXPECT_NE(no_folder.err.find("no such folder: " + (dir_ / "typo").string()), std::string::npos) << no_folder.err;
    EXPECT_FALSE(fs::exists(dir_ / "typo"));
    // A file where a folder should be is said as the system says it, not as a missing file.
    const std::string through_file = (text / "x.sqlite").string();
    for (const ToolRun& through : {run(TAVIK_ARCHIVE_PATH, {"stats", through_file}),
                                   run(TAVIK_DECODE_PATH, {"--archive", through_file, "--format", "none", log.string()})}) {
        EXPECT_EQ(through.code, 1);
        EXPECT_NE(through.err.find("archive " + through_file + ": cannot open: Not a directory\n"), std::string::npos)
            << through.err;
    }
    EXPECT_EQ(run(TAVIK_DECODE_PATH, {"--format", "none", log.string()}).code, 2);
    EXPECT_EQ(run(TAVIK_DECODE_PATH, {"--archive", location_, "--date", "2026-02-30", log.string()}).code, 2);
}

// tavik-decode loads its archive support only for --archive; without it, it still decodes.
TEST_F(SqlitePrograms, WithoutTheArchiveModuleDecodingGoesOn)
{
    const fs::path alone = dir_ / "tavik-decode";
    fs::copy_file(TAVIK_DECODE_PATH, alone);
    const fs::path log = log_file("pass.txt", 0, 3);
    ToolRun archived = run(alone.c_str(), {"--archive", location_, log.string()});
    EXPECT_EQ(archived.code, 1);
    EXPECT_NE(archived.err.find("cannot load the archive support tavik-decode-archive.so"), std::string::npos)
        << archived.err;
    EXPECT_FALSE(fs::exists(location_));
    ToolRun decoded = run(alone.c_str(), {log.string()});
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    EXPECT_EQ(std::count(decoded.out.begin(), decoded.out.end(), '\n'), 3);
}

TEST_F(SqlitePrograms, DefaultArchiveLivesInTheDataHome)
{
    const fs::path data_home = dir_ / "data";
    ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats"}, 60s, {{"XDG_DATA_HOME", data_home.string()}});
    EXPECT_EQ(stats.code, 1);
    EXPECT_NE(stats.err.find((data_home / "tavik/archive.sqlite").string() + ": no such file"), std::string::npos) << stats.err;
    fs::create_directories(data_home / "tavik");
    location_ = (data_home / "tavik/archive.sqlite").string();
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("pass.txt", 0, 4).string()}).code, 0);
    stats = run(TAVIK_ARCHIVE_PATH, {"stats"}, 60s, {{"XDG_DATA_HOME", data_home.string()}});
    EXPECT_EQ(stats.code, 0) << stats.err;
    EXPECT_NE(stats.out.find("frames: 4\n"), std::string::npos) << stats.out;
}

// The archive is named as tavik-decode names it, or as the positional DB; not both.
TEST_F(SqlitePrograms, ArchiveOptionNamesTheArchiveAsTavikDecodeDoes)
{
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("pass.txt", 0, 4).string()}).code, 0);
    const ToolRun positional = run(TAVIK_ARCHIVE_PATH, {"stats", location_});
    ASSERT_EQ(positional.code, 0) << positional.err;
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"stats", "--archive", location_}, 0, positional.out},
        {{"stats", "--archive=" + location_}, 0, positional.out},
        {{"export", "--archive", location_, "--format", "csv", "--until", "2026-06-01"}, 0, ""},
        {{"stats", "--archive", location_, location_}, 2, ""},
        {{"export", location_, "--archive", location_}, 2, ""},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(TAVIK_ARCHIVE_PATH, c.args);
        EXPECT_EQ(result.code, c.code) << c.args[1] << " " << result.err;
        if (c.code == 0 && c.args[0] == "stats") {
            EXPECT_EQ(result.out, c.out);
        }
    }
    const ToolRun exported = run(TAVIK_ARCHIVE_PATH, {"export", "--archive", location_, "--format", "csv"});
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 5) << exported.out;
}

// A usage error names the program, as every other message of it does.
TEST_F(SqlitePrograms, UsageErrorsNameTheProgram)
{
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {TAVIK_DECODE_PATH, {"--date", "2026-06-01", "x.txt"}, "tavik-decode: --date requires --archive\n"},
        {TAVIK_DECODE_PATH, {"--threads", "0"}, "tavik-decode: --threads: Value 0 not in range 1 to 64\n"},
        {TAVIK_DECODE_PATH, {"--bogus"}, "tavik-decode: The following argument was not expected: --bogus\n"},
        {TAVIK_ARCHIVE_PATH, {}, "tavik-archive: A subcommand is required\n"},
        {TAVIK_ARCHIVE_PATH, {"stat", "day.sqlite"},
         "tavik-archive: unknown command \"stat\"; the commands are export and stats\n"},
        {TAVIK_ARCHIVE_PATH, {"-x", "bogus"}, "tavik-archive: unknown command \"bogus\"; the commands are export and stats\n"},
        {TAVIK_ARCHIVE_PATH, {"export", "--format", "none"}, "tavik-archive: --format: none not in {jsonl,csv}\n"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(c.program, c.args);
        EXPECT_EQ(result.code, 2) << c.says;
        EXPECT_EQ(result.out, "") << c.says;
        EXPECT_EQ(result.err.rfind(c.says, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(" --help for more information.\n"), std::string::npos) << result.err;
    }
}

// A new user's first ingest into the archive the window and tavik-archive read by
// default: its folder is the program's own and is made; any other missing folder is not.
TEST_F(SqlitePrograms, FirstIngestIntoTheDefaultArchiveMakesItsFolder)
{
    const fs::path data_home = dir_ / "fresh-data";
    fs::create_directories(data_home);
    const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", data_home.string()}};
    const fs::path log = log_file("pass.txt", 0, 3);
    const struct {
        std::string archive;
        int code;
        bool folder_made;
    } cases[] = {
        {(data_home / "tavik/archive.sqlite").string(), 0, true},
        {data_home.string() + "//tavik/./archive.sqlite", 0, true},
        {(data_home / "tavk/archive.sqlite").string(), 1, false},
        {(data_home / "tavik/other.sqlite").string(), 1, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(data_home / "tavik");
        fs::remove_all(data_home / "tavk");
        ToolRun decode = run(TAVIK_DECODE_PATH,
                             {"--archive", c.archive, "--format", "none", "--date", "2026-06-01", log.string()}, 60s, env);
        EXPECT_EQ(decode.code, c.code) << c.archive << "\n" << decode.err;
        EXPECT_EQ(fs::is_directory(data_home / "tavik"), c.folder_made) << c.archive;
        EXPECT_FALSE(fs::exists(data_home / "tavk")) << c.archive;
        if (!c.folder_made) {
            EXPECT_NE(decode.err.find("no such folder"), std::string::npos) << decode.err;
            continue;
        }
        ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats"}, 60s, env);
        EXPECT_EQ(stats.code, 0) << stats.err;
        EXPECT_NE(stats.out.find("frames: 3\n"), std::string::npos) << stats.out;
    }
}

TEST_F(SqlitePrograms, ReadOnlyArchiveFailsClearlyAndKeepsItsFrames)
{
    const fs::path folder = dir_ / "read-only";
    fs::create_directories(folder);
    location_ = (folder / "archive.sqlite").string();
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("one.txt", 0, 10).string()}).code, 0);
    const fs::path more = log_file("more.txt", 10, 10);
    // The file stays writable for its owner: one this user may not write is read without
    // the shared file (MembersReadTheOwnersArchiveAndLeaveNothingOfTheirs).
    {
        ReadOnlyDirectory read_only(folder.string());
        if (!read_only.holds())
            GTEST_SKIP() << "nothing here stops this user writing";
        // SQLite cannot make the file it shares with other readers and writers beside it:
        // the message names the folder rather than claiming the archive cannot be read.
        const std::string says = ": SQLite cannot create " + location_ + "-shm beside it: the folder "
                                 + folder.string() + " is not writable for this user";
        const struct {
            const char* program;
            std::vector<std::string> args;
        } cases[] = {
            {TAVIK_DECODE_PATH, {"--archive", location_, "--format", "none", "--date", "2026-06-01", more.string()}},
            {TAVIK_ARCHIVE_PATH, {"stats", location_}},
            {TAVIK_ARCHIVE_PATH, {"export", location_}},
        };
        for (const auto& c : cases) {
            ToolRun result = run(c.program, c.args);
            EXPECT_EQ(result.code, 1) << c.args[0];
            EXPECT_NE(result.err.find("archive " + location_ + says), std::string::npos) << result.err;
        }
    }
    EXPECT_EQ(count_of(location_, "frames"), 10);
}

// A program that opens its archive again while a writer of its own holds it (the window
// storing what it receives, and adding its input box) keeps that writer's locks. Without
// them, another program's reader took itself for the last one at its close and took the
// log away: the writer went on committing into a deleted file, and its pages went over the
// other program's frames when it ended.
TEST_F(SqlitePrograms, OpeningTheArchiveAgainKeepsItsWriterInTheLog)
{
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        for (int n = 0; n < 20; ++n)
            writer.add(reception_of(n, 1000 * n, "home"));
        writer.commit();
        EXPECT_EQ(count_of(location_, "frames"), 20); // through an Archive of its own
        const ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats", location_});
        EXPECT_EQ(stats.code, 0) << stats.err;
        EXPECT_TRUE(fs::exists(location_ + "-wal"));
        for (int n = 20; n < 40; ++n)
            writer.add(reception_of(n, 1000 * n, "home"));
        writer.commit();
        ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("other.txt", 1000, 100).string()}).code, 0);
        for (int n = 40; n < 60; ++n)
            writer.add(reception_of(n, 1000 * n, "home"));
        writer.commit();
    }
    EXPECT_EQ(count_of(location_, "frames"), 160);
    EXPECT_EQ(count_of(location_, "receptions"), 160);

    // tavik-decode --archive a.sqlite *: its own files are no logs to read, whether read
    // whole, beside live sources or as one.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> refused;
        std::int64_t frames_after;
    } cases[] = {
        {{"--date", "2026-06-01", location_, log_file("more.txt", 2000, 5).string(), location_ + "-wal"},
         {location_, location_ + "-wal"}, 165},
        {{"file:" + log_file("live.txt", 3000, 5).string(), location_}, {location_}, 170},
        {{"file:" + location_ + "?follow"}, {"file:" + location_ + "?follow"}, 170},
    };
    for (const auto& c : cases) {
        const ToolRun self = ingest(c.args);
        EXPECT_EQ(self.code, 1) << self.err;
        for (const std::string& file : c.refused)
            EXPECT_NE(self.err.find("tavik-decode: " + file + ": a file of the archive itself; not read\n"),
                      std::string::npos) << self.err;
        EXPECT_EQ(count_of(location_, "frames"), c.frames_after);
    }
}

// A club's archive on a shared machine: its owner stores frames, a member only reads them,
// in a folder both may write. The member's reads leave nothing beside the archive, so the
// owner goes on storing; while a writer of the owner's holds it open, the member reads the
// frames it committed. Files that another program left there as the member's are named to
// the owner, with what to do.
TEST_F(SqlitePrograms, MembersReadTheOwnersArchiveAndLeaveNothingOfTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the programs as two other users, which only root can";
    const RunAs owner{65534, 65534}, member{65533, 65533};
    const auto reachable = [](const RunAs& as, const std::string& program) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(become(as) && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    for (const char* program : {TAVIK_DECODE_PATH, TAVIK_ARCHIVE_PATH})
        for (const RunAs& as : {owner, member})
            if (!reachable(as, program))
                GTEST_SKIP() << program << " cannot be run by uid " << as.uid
                             << ": a folder of the build tree is closed to other users";
    std::string sqlite3;
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((std::string(folder) + "/sqlite3").c_str(), X_OK) == 0)
            sqlite3 = std::string(folder) + "/sqlite3";
    if (sqlite3.empty())
        GTEST_SKIP() << "the sqlite3 program is not installed (scripts/install-deps.sh installs it)";

    const fs::path club = dir_ / "club";
    fs::create_directory(club);
    ::chmod(club.c_str(), 0777);
    location_ = (club / "a.sqlite").string();
    const std::string wal = location_ + "-wal", shm = location_ + "-shm";
    std::uint64_t frames = 0;
    const auto store = [&]() {
        const fs::path log = log_file("owner" + std::to_string(frames) + ".txt", frames, 5);
        const ToolRun stored = run(TAVIK_DECODE_PATH, {"--archive", location_, "--format", "none", "--date", "2026-06-01",
                                                       log.string()}, 120s, {}, RLIM_INFINITY, owner);
        if (stored.code == 0)
            frames += 5;
        return stored;
    };
    const auto uid_of = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    };
    ASSERT_EQ(store().code, 0);
    ASSERT_EQ(uid_of(location_), owner.uid);

    // SQLite keeps the files beside the file a link leads to.
    const std::string link = (dir_ / "link.sqlite").string();
    fs::create_symlink(location_, link);

    enum class Reader { Stats, Export, Sqlite3 };
    const struct {
        const char* what;
        Reader reader;
        bool owner_storing; // a writer of the owner's holds the archive open meanwhile
        bool through_link;
    } cases[] = {
        {"stats", Reader::Stats, false, false},
        {"export", Reader::Export, false, false},
        {"stats while the owner stores", Reader::Stats, true, false},
        {"stats through a link while the owner stores", Reader::Stats, true, true},
        {"export through a link", Reader::Export, false, true},
        {"the sqlite3 program", Reader::Sqlite3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ChildProcess> storing;
        if (c.owner_storing) {
            storing = std::make_unique<ChildProcess>(std::vector<std::string>{TAVIK_DECODE_PATH, "--archive", location_,
                                                                              "--format", "none", "--date", "2026-06-01", "-"},
                                                     true, owner);
            std::string pass;
            cli::append_log(frames, 3, pass);
            storing->write_input(pass);
            frames += 3;
        }
        const std::string read_from = c.through_link ? link : location_;
        const auto read = [&]() {
            switch (c.reader) {
            case Reader::Stats:
                return run(TAVIK_ARCHIVE_PATH, {"stats", read_from}, 60s, {}, RLIM_INFINITY, member);
            case Reader::Export:
                return run(TAVIK_ARCHIVE_PATH, {"export", read_from}, 60s, {}, RLIM_INFINITY, member);
            case Reader::Sqlite3:
                break;
            }
            return run(sqlite3.c_str(), {location_, "SELECT count(*) FROM frames"}, 60s, {}, RLIM_INFINITY, member);
        };
        const auto frames_read = [&](const ToolRun& r) -> std::int64_t {
            if (r.code != 0)
                return -1;
            switch (c.reader) {
            case Reader::Stats: {
                const auto at = r.out.find("\nframes: ");
                return at == std::string::npos ? -1 : std::atoll(r.out.c_str() + at + 9);
            }
            case Reader::Export:
                return std::count(r.out.begin(), r.out.end(), '\n');
            case Reader::Sqlite3:
                break;
            }
            return std::atoll(r.out.c_str());
        };
        ToolRun result = read();
        // The writer's frames are committed once it waits for more input.
        for (int tries = 0; c.owner_storing && tries < 200 && frames_read(result) != static_cast<std::int64_t>(frames);
             ++tries) {
            std::this_thread::sleep_for(50ms);
            result = read();
        }
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(frames_read(result), static_cast<std::int64_t>(frames)) << result.out;
        if (storing) {
            EXPECT_EQ(uid_of(wal), owner.uid) << "no writer of the owner's held the archive";
            storing->close_input();
            EXPECT_EQ(storing->wait_exit(60s), 0) << storing->error_text();
        }
        if (c.reader != Reader::Sqlite3) {
            EXPECT_FALSE(fs::exists(wal));
            EXPECT_FALSE(fs::exists(shm));
            EXPECT_EQ(store().code, 0) << "the owner cannot store after the member read";
            continue;
        }
        // The sqlite3 program reads as the archive's readers of older versions did: the files
        // it makes beside the archive stay the member's, and lock the owner out.
        ASSERT_EQ(uid_of(wal), member.uid);
        const ToolRun refused = store();
        EXPECT_EQ(refused.code, 1);
        const passwd* entry = ::getpwuid(member.uid);
        const std::string whose = entry ? "user " + std::string(entry->pw_name) : "uid " + std::to_string(member.uid);
        EXPECT_NE(refused.err.find("tavik-decode: archive " + location_ + ": " + wal + " belongs to " + whose
                                   + " and is not writable for this user (a reader left it); remove " + wal + " and "
                                   + shm + " while no program has the archive open\n"),
                  std::string::npos)
            << refused.err;
        EXPECT_TRUE(fs::exists(wal)) << "removed behind the owner's back";
        // The member's own program takes its user's files away as it closes the archive,
        // as after an open that met the owner's writer ending.
        const ToolRun stats = run(TAVIK_ARCHIVE_PATH, {"stats", link}, 60s, {}, RLIM_INFINITY, member);
        EXPECT_EQ(stats.code, 0) << stats.err;
        EXPECT_NE(stats.out.find("\nframes: " + std::to_string(frames) + "\n"), std::string::npos) << stats.out;
        EXPECT_FALSE(fs::exists(wal));
        EXPECT_FALSE(fs::exists(shm));
        EXPECT_EQ(store().code, 0);
    }
    EXPECT_EQ(count_of(location_, "frames"), static_cast<std::int64_t>(frames));
}

// Each long ingest lets go of the write lock only for the moment between two of its
// transactions; none of them may find the archive locked for the whole busy timeout.
TEST_F(SqlitePrograms, LongIngestsAtOnceEachGetTheirTurns)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::uint64_t kFrames = 10000; // as many seconds of contest in the sanitizer's slower code
#else
    constexpr std::uint64_t kFrames = 40000;
#endif
    const fs::path log = log_file("long.txt", 0, kFrames);
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("first.txt", 0, 1).string()}).code, 0); // the schema, once
    std::vector<std::unique_ptr<Process>> ingests;
    for (const char* day : {"01", "02", "03", "04"}) {
        const std::string tag = std::string("ingest-") + day;
        ingests.push_back(std::make_unique<Process>(
            std::vector<std::string>{TAVIK_DECODE_PATH, "--archive", location_, "--format", "none", "--date",
                                     std::string("2026-07-") + day, log.string()},
            dir_ / (tag + ".out"), dir_ / (tag + ".err")));
    }
    for (const auto& ingest : ingests)
        EXPECT_EQ(ingest->wait(300s), 0) << ingest->err();
    EXPECT_EQ(count_of(location_, "frames"), static_cast<std::int64_t>(kFrames));
    EXPECT_EQ(count_of(location_, "receptions"), static_cast<std::int64_t>(4 * kFrames + 1));
}

TEST_F(SqlitePrograms, LockedPastTheBusyTimeoutFailsClearly)
{
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("one.txt", 0, 10).string()}).code, 0);
    Archive holder(location_, Archive::Mode::OpenExisting);
    holder.run("BEGIN IMMEDIATE", "lock");
    const auto started = std::chrono::steady_clock::now();
    ToolRun result = ingest({"--date", "2026-06-01", log_file("more.txt", 10, 10).string()});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find(": cannot begin storing frames: another writer kept the archive locked for more than 5 s"),
              std::string::npos)
        << result.err;
    holder.run("ROLLBACK", "unlock");
    EXPECT_EQ(count_of(location_, "frames"), 10);
}

// A disk that fills up mid-ingest (the process's file size limit stops SQLite's writes
// as a full disk would, once the program has the signal it would die of ignored): one
// clear line, exit 1, every committed frame kept, and a rerun without the limit completes
// the archive with nothing twice.
TEST_F(SqlitePrograms, FullDiskFailsClearlyKeepsWhatWasCommittedAndARerunCompletesIt)
{
    constexpr std::int64_t total = 30000;
    constexpr rlim_t kLimit = 4 * 1024 * 1024; // some thousand frames in the write-ahead log
    const fs::path log = log_file("long.txt", 0, total);
    const std::vector<std::string> args{"--archive", location_, "--format", "none", "--date", "2026-06-01", log.string()};
    ToolRun full = run(TAVIK_DECODE_PATH, args, 120s, {}, kLimit);
    EXPECT_EQ(full.code, 1) << full.err;
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
    EXPECT_NE(full.err.find("tavik-decode: archive " + location_ + ": "), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("the file size limit of this process (4194304 bytes) is reached"), std::string::npos)
        << full.err;

    std::int64_t kept = 0;
    expect_prefix_of_log(kept);
    EXPECT_GT(kept, 0) << "nothing was committed before the limit";
    EXPECT_LT(kept, total) << "the limit was never reached";

    expect_rerun_completes(run(TAVIK_DECODE_PATH, args), kept, total);
}

class PostgresPrograms : public ProgramFixture {
protected:
    void SetUp() override { open(Engine::Postgres); }

    // tavik-decode storing a 200,000-frame log, once it has committed 2,000 frames or
    // more; seen: how many (fewer when it never got that far).
    std::unique_ptr<Process> long_ingest_under_way(std::int64_t& seen)
    {
        const fs::path log = log_file("long.txt", 0, 200000);
        auto process = std::make_unique<Process>(
            std::vector<std::string>{TAVIK_DECODE_PATH, "--archive", location_, "--format", "none", "--date",
                                     "2026-06-01", log.string()},
            dir_ / "out", dir_ / "err");
        seen = 0;
        for (int i = 0; i < 600 && seen < 2000; ++i) {
            std::this_thread::sleep_for(50ms);
            try {
                seen = count_of(location_, "frames");
            } catch (const ArchiveError&) {
                // not made yet
            }
        }
        return process;
    }

    // The program's own message on one line, about the archive, without the password,
    // and none of Qt's warnings about statements it could not free on the lost
    // connection (libpq may print the server's last word too).
    static void expect_one_line_about_the_archive(const std::string& err, const std::string& password)
    {
        std::vector<std::string> own;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("tavik-decode:", 0) == 0)
                own.push_back(line);
            else
                EXPECT_TRUE(line.rfind("WARNING:", 0) == 0 || line.rfind("FATAL:", 0) == 0
                            || line.rfind("DETAIL:", 0) == 0 || line.rfind("HINT:", 0) == 0)
                    << err;
        }
        ASSERT_EQ(own.size(), 1u) << err;
        EXPECT_EQ(own[0].rfind("tavik-decode: archive postgresql://", 0), 0u) << err;
        EXPECT_EQ(own[0].find("()"), std::string::npos) << err;
        EXPECT_EQ(err.find(password), std::string::npos);
    }
};

// This thread on a network of its own, a namespace with nothing but its loopback, so that
// a test can take the link down under a connection without either end closing it: what a
// pulled cable or a host gone looks like from the other end. Needs root; the thread is
// back on the machine's network when it goes, and so is PGPASSWORD.
class PrivateLoopback {
public:
    PrivateLoopback()
    {
        if (const char* password = std::getenv("PGPASSWORD"))
            password_ = password;
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0)
            return;
        if (::unshare(CLONE_NEWNET) != 0) {
            ::close(home);
            return;
        }
        home_ = home;
        ready_ = set_up(true);
    }
    ~PrivateLoopback()
    {
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
        if (password_)
            ::setenv("PGPASSWORD", password_->c_str(), 1);
    }
    PrivateLoopback(const PrivateLoopback&) = delete;
    PrivateLoopback& operator=(const PrivateLoopback&) = delete;

    bool ready() const { return ready_; }

    // Down, packets on it go nowhere, and nobody is told.
    bool set_up(bool up)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool done = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (done) {
            request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
            done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        return done;
    }

private:
    int home_ = -1;
    bool ready_ = false;
    std::optional<std::string> password_;
};

int socket_option(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

// A club's archive, its owner's, shared with roles granted as the README says; each of
// them with a schema of its own first on its search_path, as PostgreSQL recommends. A
// member stores into the club's archive, not into a private one, once its owner has
// upgraded it; a reader reads it; a role without grants is told which table it may not
// read, and nothing is ever created for it.
TEST_F(PostgresPrograms, ClubMembersShareTheArchiveAsTheirGrantsAllow)
{
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("owner.txt", 0, 100).string()}).code, 0);
    const ArchiveLocation where = parse_location(location_);
    const std::string club = where.database;
    // Logging in: a member, a reader, and roles granted nothing, a little, or too much.
    const std::string member = club + "_bob", reader = club + "_carol", stranger = club + "_dave",
                      partial = club + "_erin", lavish = club + "_frank";
    const std::string members = club + "_members", readers = club + "_readers";
    const auto url_of = [&](const std::string& role) {
        return "postgresql://" + role + "@127.0.0.1:" + std::to_string(where.port) + "/" + club;
    };
    {
        Archive owner(location_, Archive::Mode::OpenExisting);
        for (const std::string& role : {member, reader, stranger, partial, lavish})
            owner.run("CREATE ROLE " + role + " LOGIN PASSWORD '" + role + "-pw'", "role");
        for (const std::string& role : {member, reader, lavish})
            owner.run("CREATE SCHEMA " + role + " AUTHORIZATION " + role, "schema");
        // The README's statements.
        for (const std::string& grant : {
                 "CREATE ROLE " + members + " NOLOGIN",
                 "CREATE ROLE " + readers + " NOLOGIN",
                 "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + members + ", " + readers,
                 "GRANT INSERT ON frames, receptions TO " + members,
                 "GRANT UPDATE ON frames TO " + members,
                 "GRANT INSERT, UPDATE, DELETE ON frame_buckets TO " + members,
                 "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO " + members,
                 "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO " + readers,
                 "GRANT " + members + " TO " + member,
                 "GRANT " + readers + " TO " + reader,
             })
            owner.run(grant, "grant");
        owner.run("GRANT SELECT ON frames TO " + partial, "grant");
        owner.run("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + lavish, "grant");
        // As an archive of the program before the hourly summary.
        owner.run("DROP TABLE frame_buckets", "downgrade");
        owner.run("UPDATE meta SET value = '1' WHERE key = 'schema_version'", "downgrade");
    }
    const auto as = [&](const std::string& role, const char* program, std::vector<std::string> args) {
        for (std::string& arg : args)
            if (arg == "DB")
                arg = url_of(role);
        return run(program, args, 120s, {{"PGPASSWORD", role + "-pw"}});
    };
    const auto own_tables = [&](const std::string& role) {
        return ask(location_, "SELECT count(*) FROM pg_tables WHERE schemaname = '" + role + "'").toLongLong();
    };
    // Earlier receptions of 50 frames held, and 50 frames new: every table a member writes.
    const std::vector<std::string> store = {"--archive", "DB", "--format", "none", "--date", "2026-05-31",
                                            log_file("member.txt", 50, 100).string()};

    // Not even a role granted every privilege on the tables upgrades them: the new table
    // would be its own, in its own schema.
    const ToolRun too_old = as(lavish, TAVIK_DECODE_PATH, store);
    EXPECT_EQ(too_old.code, 1) << too_old.err;
    EXPECT_NE(too_old.err.find("its owner has to open it once with tavik-decode --archive to upgrade it"),
              std::string::npos)
        << too_old.err;
    ASSERT_EQ(ingest({"--date", "2026-06-01", log_file("again.txt", 0, 1).string()}).code, 0);

    const ToolRun stored = as(member, TAVIK_DECODE_PATH, store);
    EXPECT_EQ(stored.code, 0) << stored.err;
    EXPECT_NE(stored.err.find("archive " + url_of(member) + ": 50 new frames, 100 receptions"), std::string::npos)
        << stored.err;
    const ToolRun stats = as(reader, TAVIK_ARCHIVE_PATH, {"stats", "DB"});
    EXPECT_EQ(stats.code, 0) << stats.err;
    EXPECT_NE(stats.out.find("frames: 150\n"), std::string::npos) << stats.out;
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM telemetry WHERE received_at_ms < " + std::to_string(*parse_date("2026-06-01")))
                  .toLongLong(),
              100);

    const struct {
        std::string role;
        const char* program;
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {reader, TAVIK_DECODE_PATH, store, "permission denied for table frames"},
        {stranger, TAVIK_DECODE_PATH, store, "permission denied for table meta"},
        {stranger, TAVIK_ARCHIVE_PATH, {"stats", "DB"}, "permission denied for table meta"},
        {partial, TAVIK_ARCHIVE_PATH, {"stats", "DB"}, "permission denied for table meta"},
    };
    for (const auto& r : refused) {
        const ToolRun denied = as(r.role, r.program, r.args);
        EXPECT_EQ(denied.code, 1) << r.role << ": " << denied.err;
        EXPECT_NE(denied.err.find(r.says), std::string::npos) << r.role << ": " << denied.err;
    }
    for (const std::string& role : {member, reader, lavish})
        EXPECT_EQ(own_tables(role), 0) << role;
    EXPECT_EQ(count_of(location_, "frames"), 150);
}

// Both ends of an archive connection find the other gone when it went without a word:
// the client's socket probes and gives up after 30 s without an answer, the server's
// session probes; a URL's own settings win.
TEST_F(PostgresPrograms, BothEndsOfAConnectionProbeTheOther)
{
    const auto show = [](Archive& archive, const char* setting) {
        QSqlQuery query(archive.database());
        return query.exec(QStringLiteral("SHOW %1").arg(setting)) && query.next() ? query.value(0).toString()
                                                                                   : QStringLiteral("?");
    };
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        const int fd = postgres_socket(archive.database());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
        EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
        EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
        EXPECT_EQ(show(archive, "tcp_keepalives_idle"), "10");
        EXPECT_EQ(show(archive, "tcp_keepalives_interval"), "5");
        EXPECT_EQ(show(archive, "tcp_keepalives_count"), "3");
        EXPECT_EQ(show(archive, "jit"), "off");
    }
    Archive archive(location_ + "?keepalives_idle=60&tcp_user_timeout=90000&options=-c%20tcp_keepalives_idle%3D40",
                    Archive::Mode::OpenExisting);
    const int fd = postgres_socket(archive.database());
    EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 90000);
    EXPECT_EQ(show(archive, "tcp_keepalives_idle"), "40");
    EXPECT_EQ(show(archive, "jit"), "off");
}

// The link goes silent under an ingest (the loopback taken down: neither FIN nor RST).
// The program's connection gives up, it says so in one line and exits 1, and what it
// committed stays. Once the link is back, the server has ended the gone client's open
// transaction, so that an ingest of the same frames is not held up by its locks. The
// probes' times come from the URL here, to keep the test short.
TEST_F(PostgresPrograms, LinkGoneSilentMidIngestFailsClearlyAndHoldsUpNobody)
{
    PrivateLoopback network;
    if (!network.ready())
        GTEST_SKIP() << "a network of its own needs root";
    PostgresCluster cluster; // on that network only
    location_ = cluster.url(cluster.create_database())
                + "?keepalives_idle=1&keepalives_interval=1&tcp_user_timeout=2000"
                  "&options=-c%20tcp_keepalives_idle%3D1%20-c%20tcp_keepalives_interval%3D1";
    std::int64_t seen = 0;
    const std::unique_ptr<Process> process = long_ingest_under_way(seen);
    ASSERT_GE(seen, 2000);
    ASSERT_TRUE(network.set_up(false));
    const auto cut = std::chrono::steady_clock::now();
    const int code = process->wait(60s);
    const auto waited = std::chrono::steady_clock::now() - cut;
    ASSERT_TRUE(network.set_up(true));
    EXPECT_EQ(code, 1) << process->err();
    EXPECT_LT(waited, 30s);
    expect_one_line_about_the_archive(process->err(), cluster.password());
    std::int64_t kept = 0;
    expect_prefix_of_log(kept);
    EXPECT_GE(kept, seen);
    ASSERT_LT(kept + 1000, 200000);

    // The gone client's last transaction held frames kept to kept + 999 at most.
    const ToolRun again = run(TAVIK_DECODE_PATH, {"--archive", location_, "--format", "none", "--date", "2026-06-01",
                                                  log_file("again.txt", 0, kept + 1000).string()},
                              60s);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find(": 1000 new frames, "), std::string::npos) << again.err;
}

TEST_F(PostgresPrograms, ServerGoneMidIngestFailsClearlyAndKeepsWhatWasCommitted)
{
    std::int64_t seen = 0;
    const std::unique_ptr<Process> process = long_ingest_under_way(seen);
    ASSERT_GE(seen, 2000);
    postgres().stop();
    const int code = process->wait(60s);
    postgres().start();
    EXPECT_EQ(code, 1) << process->err();
    expect_one_line_about_the_archive(process->err(), postgres().password());
    std::int64_t kept = 0;
    expect_prefix_of_log(kept);
    EXPECT_GE(kept, seen);
    EXPECT_LT(kept, 200000);
}

} // namespace
