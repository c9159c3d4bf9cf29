// tavik-decode --threads N: the same output, summary and exit code as one thread, for
// files, standard input, unreadable inputs and an output that cannot be written.

#include "frame_gen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Result of one run. exit_code is -1 when the tool did not exit normally.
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

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tavik-decode-threads-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }

    // Runs the tool with its standard input from stdin_path and its output to out_path
    // (a file of the test's own when empty).
    ToolRun run(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null",
                std::string out_path = "")
    {
        // When output goes to a path given by the caller, such as /dev/full, nothing is read back
        // and out stays empty.
        const bool own_out = out_path.empty();
        if (own_out)
            out_path = (dir_ / "stdout").string();
        const std::string err = (dir_ / "stderr").string();
        std::string command = "'" TAVIK_DECODE_PATH "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'"; // the test's own names and values: no quotes in them
        command += " <'" + stdin_path + "' >'" + out_path + "' 2>'" + err + "'";
        const int status = std::system(command.c_str());
        ToolRun result;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = own_out ? read_all(out_path) : "";
        result.err = read_all(err);
        return result;
    }

    fs::path dir_;
};

TEST_F(ThreadsTest, EveryThreadCountWritesWhatOneThreadWrites)
{
    std::string first;
    tavik::cli::append_mixed_log(0, 4000, first); // about 1.4 MB: many batches
    // The second input starts with a UTF-8 byte order mark and ends on a line with no line end.
    std::string second = "\xEF\xBB\xBF";
    tavik::cli::append_mixed_log(4000, 50, second);
    second += "no line end at the end";
    const std::string a = file("a.txt", first);
    const std::string b = file("b.txt", second);
    const std::string missing = (dir_ / "missing.txt").string();

    // A "-" reads standard input, which run connects to b. Inputs that include the missing file
    // give a reference with exit code 1.
    const std::vector<std::vector<std::string>> inputs = {{a, b}, {b, missing, a, "-"}, {"-"}};
    for (const std::string format : {"jsonl", "csv"}) {
        for (const std::vector<std::string>& files : inputs) {
            std::vector<std::string> args = {"--format", format, "--threads", "1"};
            args.insert(args.end(), files.begin(), files.end());
            const ToolRun reference = run(args, b);
            EXPECT_GT(reference.out.size(), 1000u);
            for (const std::string threads : {"2", "3", "8", ""}) {
                SCOPED_TRACE(format + " " + files[0] + " threads " + threads);
                std::vector<std::string> with = args;
                if (threads.empty())
                    with.erase(with.begin() + 2, with.begin() + 4); // the default: one per core
                else
                    with[3] = threads;
                const ToolRun r = run(with, b);
                EXPECT_EQ(r.exit_code, reference.exit_code);
                EXPECT_EQ(r.err, reference.err);
                // The sizes are checked first, and EXPECT_TRUE is used so that a mismatch does not
                // print both outputs of over a megabyte.
                ASSERT_EQ(r.out.size(), reference.out.size());
                EXPECT_TRUE(r.out == reference.out);
            }
        }
    }
    // The missing input is named, and the others are still decoded.
    const ToolRun r = run({"--threads", "2", b, missing, a});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("tavik-decode: " + missing + ": "), std::string::npos) << r.err;
    // 50 frames from b plus 4000 from a.
    EXPECT_NE(r.err.find("4050 frames decoded"), std::string::npos) << r.err;
}

TEST_F(ThreadsTest, AnOutputThatCannotBeWrittenFailsWithEveryThreadCount)
{
    // Every write to /dev/full fails with ENOSPC, so the test is skipped where that device is
    // missing.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::string log;
    tavik::cli::append_log(0, 5000, log);
    const std::string path = file("log.txt", log);
    for (const std::string threads : {"1", "2", "4"}) {
        SCOPED_TRACE(threads);
        const ToolRun r = run({"--threads", threads, path}, "/dev/null", "/dev/full");
        EXPECT_EQ(r.exit_code, 1);
        // Exactly one error line is expected whatever the thread count.
        EXPECT_EQ(r.err, "tavik-decode: writing standard output: No space left on device\n");
    }
}

TEST_F(ThreadsTest, AThreadCountOutsideOneToSixtyFourIsAUsageError)
{
    // An empty value and a non-number are rejected the same way as numbers out of range.
    for (const std::string threads : {"0", "-1", "65", "two", ""}) {
        SCOPED_TRACE(threads);
        const ToolRun r = run({"--threads", threads});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    // 64 is the largest count accepted. With /dev/null as input and --quiet, the run prints
    // nothing and succeeds.
    EXPECT_EQ(run({"--threads", "64", "--quiet"}).exit_code, 0);
}

} // namespace
