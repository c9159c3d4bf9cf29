// tavik-decode and tavik-archive when their standard output fails: a full device, a file
// grown past its limit, a pipe whose reader went away. Real programs, real pipes.

#include "child_process.h"
#include "frame_gen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavik::testing::ChildProcess;

const std::string kDecode = TAVIK_DECODE_PATH;
const std::string kArchive = TAVIK_ARCHIVE_PATH;
const std::string kFull = "tavik-decode: writing standard output: No space left on device";

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// argv run by sh with its standard output sent to target, under a file size limit of
// blocks of 512 bytes.
std::vector<std::string> with_output_to(const std::string& target, std::vector<std::string> argv,
                                        const std::string& blocks = "unlimited")
{
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "out=$1; ulimit -f $2; shift 2; exec \"$@\" >\"$out\"", "sh", target, blocks});
    return argv;
}

// Whether hex holds frames 0, 1, ... of the made-up pass, in order.
bool is_start_of_pass(const std::vector<std::string>& hex)
{
    for (std::size_t n = 0; n < hex.size(); ++n)
        if (hex[n] != tavik::cli::frame_hex(tavik::cli::build_frame(tavik::cli::plausible_frame(n))))
            return false;
    return true;
}

// The "N new frames, M receptions" of tavik-decode's archive line; -1 when it is missing.
std::pair<long, long> archive_counts(const std::string& err)
{
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("tavik-decode: archive ", 0) != 0)
            continue;
        const auto counts = line.rfind(": ");
        long frames = -1, receptions = -1;
        // "6 new frames, 6 receptions" or "1 new frame, 1 reception"
        if (counts != std::string::npos
            && std::sscanf(line.c_str() + counts + 2, "%ld new %*s %ld reception", &frames, &receptions) == 2)
            return {frames, receptions};
    }
    return {-1, -1};
}

class OutputFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tavik-output-test-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // frames lines of a made-up pass, every one a different frame.
    fs::path log(std::uint64_t frames, std::uint64_t first = 0)
    {
        std::string text;
        tavik::cli::append_log(first, frames, text);
        const fs::path path = dir_ / ("log-" + std::to_string(first) + "-" + std::to_string(frames) + ".txt");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The frame_hex of every frame the archive holds, in order of first reception.
    std::vector<std::string> archived_hex(const fs::path& db)
    {
        ChildProcess exporter({kArchive, "export", db.string()});
        std::vector<std::string> hex;
        for (std::string line = exporter.read_line(); !line.empty(); line = exporter.read_line())
            hex.push_back(nlohmann::json::parse(line).at("frame_hex").get<std::string>());
        EXPECT_EQ(exporter.wait_exit(), 0) << exporter.error_text();
        return hex;
    }

    fs::path dir_;
};

// A full device, and a file grown past the process's file size limit, which would end
// the program by SIGXFSZ unless it ignores that.
TEST_F(OutputFailureTest, AFullDeviceOrAFileAtItsSizeLimitIsOneLineAndExitOne)
{
    const std::string path = log(300).string();
    const fs::path db = dir_ / "archive.sqlite";
    {
        ChildProcess store(with_output_to("/dev/null", {kDecode, "--quiet", "--archive", db.string(), path}));
        ASSERT_EQ(store.wait_exit(), 0) << store.error_text();
    }
    // The help goes through stdio's buffer: its error shows only when that is flushed.
    const std::vector<std::vector<std::string>> runs = {
        {kDecode, "--quiet", path},
        {kDecode, "--quiet", "--format", "csv", path},
        {kDecode, "--quiet", "file:" + path},
        {kDecode, "--help"},
        {kArchive, "export", db.string()},
        {kArchive, "export", "--format", "csv", db.string()},
        {kArchive, "stats", db.string()},
        {kArchive, "--help"},
    };
    const struct {
        std::string target;
        std::string blocks;
        std::string says;
    } outputs[] = {
        {"/dev/full", "unlimited", "No space left on device"},
        // 64 KiB: every run's records outgrow it, the help and the stats do not.
        {(dir_ / "out").string(), "128", "File too large"},
    };
    for (const auto& output : outputs) {
        if (!fs::exists(output.target) && output.target == "/dev/full")
            continue;
        for (const auto& argv : runs) {
            if (output.blocks != "unlimited" && (argv[1] == "--help" || argv[1] == "stats"))
                continue;
            SCOPED_TRACE(output.target + ": " + argv[argv.size() - 1] + " " + argv[1]);
            ChildProcess run(with_output_to(output.target, argv, output.blocks));
            EXPECT_EQ(run.wait_exit(), 1) << run.error_text();
            const std::string program = argv[0] == kDecode ? "tavik-decode" : "tavik-archive";
            EXPECT_EQ(run.error_text(), program + ": writing standard output: " + output.says + "\n");
        }
    }
}

TEST_F(OutputFailureTest, AWriteErrorKeepsInTheArchiveExactlyTheFramesWritten)
{
    const fs::path db = dir_ / "archive.sqlite", out = dir_ / "records.jsonl";
    const fs::path input = log(3000);
    // A file size limit of 200 KiB: the first batches are written, a later write fails
    // with EFBIG.
    ChildProcess run(with_output_to(out.string(), {kDecode, "--archive", db.string(), "--date", "2026-12-12",
                                                   input.string()}, "400"));
    EXPECT_EQ(run.wait_exit(), 1) << run.error_text();
    const std::string err = run.error_text();
    EXPECT_EQ(count_of(err, "tavik-decode: writing standard output: File too large\n"), 1u) << err;
    EXPECT_EQ(err.find("frames decoded"), std::string::npos) << err;
    EXPECT_LE(fs::file_size(out), 400u * 1024);

    // The records written whole, and those in the archive: the archive holds a first part
    // of them, nothing beyond, and its summary says how many.
    std::vector<std::string> written;
    for (const std::string& line : lines_of(read_all(out)))
        if (!line.empty() && line.back() == '}')
            written.push_back(nlohmann::json::parse(line).at("frame_hex").get<std::string>());
    const std::vector<std::string> stored = archived_hex(db);
    ASSERT_GT(stored.size(), 0u) << err;
    ASSERT_LE(stored.size(), written.size());
    EXPECT_LT(written.size(), 3000u);
    EXPECT_TRUE(is_start_of_pass(written));
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), written.begin()));
    EXPECT_EQ(archive_counts(err), std::make_pair(long(stored.size()), long(stored.size()))) << err;
}

TEST_F(OutputFailureTest, AReaderThatGoesAwayEndsTheRunQuietlyAsSigpipeDoes)
{
    const fs::path db = dir_ / "archive.sqlite";
    const fs::path input = log(4000);
    ChildProcess run({kDecode, "--archive", db.string(), "--date", "2026-12-12", input.string()});
    // About two batches of records: the first was written whole.
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(run.read_line().empty()) << run.error_text();
    run.close_output();
    // Ended by SIGPIPE as cat or grep are, with no word of it on standard error.
    EXPECT_EQ(run.wait_signal(), SIGPIPE) << run.error_text();
    const std::string err = run.error_text();
    EXPECT_EQ(err.find("writing standard output"), std::string::npos) << err;
    EXPECT_EQ(err.find("frames decoded"), std::string::npos) << err;
    // What was written before is committed, and the summary says how much that was.
    const std::vector<std::string> stored = archived_hex(db);
    EXPECT_GT(stored.size(), 0u);
    EXPECT_LT(stored.size(), 4000u);
    EXPECT_TRUE(is_start_of_pass(stored));
    EXPECT_EQ(archive_counts(err), std::make_pair(long(stored.size()), long(stored.size()))) << err;

    // Without an archive nothing at all is said.
    ChildProcess plain({kDecode, input.string()});
    EXPECT_FALSE(plain.read_line().empty());
    plain.close_output();
    EXPECT_EQ(plain.wait_signal(), SIGPIPE);
    EXPECT_EQ(plain.error_text(), "");

    // Nor by an export cut short: of every frame, far more than a pipe holds.
    const fs::path whole = dir_ / "whole.sqlite";
    ChildProcess store({kDecode, "--quiet", "--format", "none", "--archive", whole.string(), input.string()});
    ASSERT_EQ(store.wait_exit(), 0) << store.error_text();
    ChildProcess exporter({kArchive, "export", whole.string()});
    EXPECT_FALSE(exporter.read_line().empty());
    exporter.close_output();
    EXPECT_EQ(exporter.wait_signal(), SIGPIPE);
    EXPECT_EQ(exporter.error_text(), "");
}

// A piped input and a followed file may stay quiet for a whole pass: a reader that went
// away ends the run while it waits, with what it stored committed.
TEST_F(OutputFailureTest, AReaderThatGoesAwayEndsAWaitForInput)
{
    std::string lines;
    tavik::cli::append_log(0, 3, lines);
    struct Case {
        const char* name;
        bool from_stdin;
    };
    for (const Case& c : {Case{"standard input", true}, Case{"followed file", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path db = dir_ / (std::string(c.from_stdin ? "stdin" : "follow") + ".sqlite");
        const fs::path grown = dir_ / "grown.log";
        std::ofstream(grown, std::ios::binary).flush();
        // A followed file's frames take their arrival time: --date has nothing to date there.
        std::vector<std::string> argv = {kDecode, "--archive", db.string()};
        if (c.from_stdin)
            argv.insert(argv.end(), {"--date", "2026-12-12", "-"});
        else
            argv.push_back("file:" + grown.string() + "?follow");
        ChildProcess run(argv, c.from_stdin);
        if (c.from_stdin) {
            run.write_input(lines);
        } else {
            ASSERT_TRUE(run.wait_for_error_text("Listening on")) << run.error_text();
            std::ofstream(grown, std::ios::binary | std::ios::app) << lines;
        }
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(run.read_line().empty()) << run.error_text();
        run.close_output();
        // No more input comes: only the closed output can end the run.
        EXPECT_EQ(run.wait_signal(), SIGPIPE) << run.error_text();
        const std::string err = run.error_text();
        EXPECT_EQ(err.find("writing standard output"), std::string::npos) << err;
        EXPECT_EQ(archive_counts(err), std::make_pair(3L, 3L)) << err;
        const std::vector<std::string> stored = archived_hex(db);
        EXPECT_EQ(stored.size(), 3u);
        EXPECT_TRUE(is_start_of_pass(stored));
        run.close_input();
    }
}

} // namespace
