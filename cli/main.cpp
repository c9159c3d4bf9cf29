// tavik-decode: decodes every frame line of whole receiver logs to JSON Lines or CSV.

#include "archive_options.h"
#include "input_date.h"
#include "live_mode.h"
#include "log_decoder.h"
#include "log_pipeline.h"
#include "parallel_decoder.h"
#include "sqlite_side_files.h"
#include "standard_output.h"
#include "text_1252.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef TAVIK_VERSION
#define TAVIK_VERSION "0.1"
#endif

namespace {

// Every page of a buffer costs a first touch; a bigger one saves only a few reads.
constexpr std::size_t kChunkSize = 64 * 1024;
const char* const kProgram = "tavik-decode";

void complain(const std::string& what, int error)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), std::strerror(error));
}


struct OutputFailed {
    int error;
};

// False when a read would wait: a pipe or terminal has nothing more for now. A file is
// always ready.
bool input_ready(int fd)
{
    pollfd input{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&input, 1, 0);
        if (ready >= 0 || errno != EINTR)
            return ready != 0;
    }
}

// How long a quiet input may keep frames out of the archive: its commit rule's second.
constexpr int kArchiveHoldMs = 1000;

// Waits until fd has more to read, or its end. The wait may last till the next pass: what
// the archive holds is committed after its second, so that an interrupt then loses none of
// it, and a reader of the records that goes away meanwhile ends the run now
// (OutputFailed), not at the next frame.
void wait_for_input(int fd, tavik::cli::LogPipeline& pipeline, bool watch_output)
{
    bool commit_due = pipeline.archives();
    for (;;) {
        // No event asked of standard output: only the error of a pipe without reader.
        pollfd fds[2] = {{fd, POLLIN, 0}, {watch_output ? STDOUT_FILENO : -1, 0, 0}};
        const int ready = ::poll(fds, 2, commit_due ? kArchiveHoldMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return; // the read that follows says what is wrong
        }
        if (fds[1].revents & POLLERR)
            throw OutputFailed{EPIPE};
        if (fds[1].revents & POLLNVAL)
            watch_output = false; // never open: its first write says so
        if (fds[0].revents != 0)
            return;
        if (ready == 0) {
            pipeline.commit_if_due();
            commit_due = false;
        }
    }
}

// Decodes one input (and stores it when the pipeline has an archive, its labels dated from
// date when given). False when it could not be opened or read to its end; the frames read
// before a read error stay in the output.
bool decode_input(const std::string& name, tavik::cli::LogPipeline& pipeline, char* chunk, bool print,
                  const std::optional<std::int64_t>& date)
{
    const bool is_stdin = name == "-";
    const std::string shown = is_stdin ? "standard input" : name;
    const int fd = is_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(shown, errno);
        return false;
    }
    // The bytes the archive's dating saw, and no more: a growing log is stored as it was dated.
    std::uint64_t left = std::numeric_limits<std::uint64_t>::max();
    if (pipeline.archives())
        pipeline.begin_input(name, tavik::cli::input_date(fd, name, date, left));
    else
        pipeline.begin_input(name);
    bool ok = true;
    for (;;) {
        const ssize_t got = left == 0 ? 0 : ::read(fd, chunk, std::min<std::uint64_t>(kChunkSize, left));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            complain(shown, errno);
            pipeline.input_broken_off();
            ok = false;
            break;
        }
        if (got == 0) {
            pipeline.end_of_input();
            break;
        }
        left -= static_cast<std::uint64_t>(got);
        pipeline.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        // A receiver piped in gives a frame now and then: its records go out before the
        // wait for the next, not a batch of frames later.
        if (!input_ready(fd)) {
            pipeline.hand_on_fed();
            wait_for_input(fd, pipeline, print);
        }
    }
    if (!is_stdin)
        ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    tavik::cli::ignore_write_signals();
    CLI::App app{"Decodes the TAVIK telemetry frames of receiver logs, one record per frame line.\n"
                 "Reads standard input when no FILE is named, or for -.",
                 kProgram};
    std::string format = "jsonl";
    bool quiet = false;
    unsigned threads = tavik::cli::ParallelDecoder::default_threads();
    std::vector<std::string> files;
    tavik::cli::ArchiveOptions archive_options;
    app.add_option("--format", format, "Output format: jsonl (one JSON object per frame), csv, or none")
        ->check(CLI::IsMember({"jsonl", "csv", "none"}))
        ->capture_default_str();
    app.add_flag("--quiet", quiet, "Do not print the summary line on standard error");
    app.add_option("--threads", threads, "Decoding threads, the reading thread among them (default: one per core, at most 8)")
        ->check(CLI::Range(1u, 64u))
        ->capture_default_str();
    tavik::cli::add_archive_options(app, archive_options);
    app.add_option("FILE", files,
                   "Receiver logs, read in order; - is standard input. Live sources: serial:DEVICE?baud=N, "
                   "kiss+tcp://HOST:PORT, mqtt://HOST:PORT/TOPIC/FILTER, file:PATH?follow");
    app.set_version_flag("--version", std::string(kProgram) + " " + TAVIK_VERSION);
    // Named like every other message of the program, so that it reads right among others.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(kProgram) + ": " + e.what() + "\nRun " + kProgram + " --help for more information.\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? tavik::cli::end_standard_output(kProgram, 0) : 2;
    }
    if (format == "none" && archive_options.location.empty()) {
        std::fprintf(stderr, "%s: --format none prints nothing; it goes with --archive\n", kProgram);
        return 2;
    }
    if (files.empty())
        files.push_back("-");
    // The archive's own files among the inputs ("--archive a.sqlite *"): closing one after
    // reading it would drop this program's locks on the archive, and another program could
    // then take the log of its writes away.
    const auto archive_file = [&](const std::string& name) {
        if (!tavik::archive::is_file_of_archive(archive_options.location, tavik::cli::file_of_input(name)))
            return false;
        std::fprintf(stderr, "%s: %s: a file of the archive itself; not read\n", kProgram, name.c_str());
        return true;
    };
    const std::size_t inputs = files.size();
    files.erase(std::remove_if(files.begin(), files.end(), archive_file), files.end());
    const bool all_taken = files.size() == inputs;
    if (files.empty())
        return 1;
    const std::optional<std::int64_t> date = tavik::cli::given_date(archive_options);
    if (tavik::cli::names_live_source(files)) {
        const int code = tavik::cli::run_live_mode(
            files, format == "csv" ? tavik::cli::OutputFormat::Csv : tavik::cli::OutputFormat::Jsonl, format != "none",
            quiet,
            archive_options.location.empty() ? tavik::cli::OpenArchive()
                                             : [&] { return tavik::cli::open_archive_ingest(archive_options); },
            date);
        return code == 0 && !all_taken ? 1 : code;
    }

    // Each batch of records is written as soon as it is its turn.
    const auto write_batch = [](std::string& text) {
        if (!tavik::cli::write_to_standard_output(text))
            throw OutputFailed{errno};
    };
    // Not zeroed: a short input touches only the pages it fills.
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    bool all_read = all_taken;
    std::uint64_t frames = 0;
    std::uint64_t other_lines = 0;
    const bool print = format != "none";
    std::unique_ptr<tavik::cli::ArchiveSink> archive;
    int output_error = 0;
    try {
        // The code page tables are built before the decoding threads start.
        tavik::cli::json_escapes();
        archive = tavik::cli::open_archive_ingest(archive_options);
        try {
            tavik::cli::LogPipeline pipeline(format == "csv" ? tavik::cli::OutputFormat::Csv : tavik::cli::OutputFormat::Jsonl,
                                             print ? tavik::cli::LogPipeline::Write(write_batch) : nullptr,
                                             archive.get(), threads);
            pipeline.begin();
            for (const std::string& name : files)
                all_read = decode_input(name, pipeline, chunk.get(), print, date) && all_read;
            pipeline.finish();
            frames = pipeline.frames();
            other_lines = pipeline.other_lines();
        } catch (const OutputFailed& failure) {
            output_error = failure.error;
        }
        if (output_error != 0 && !tavik::cli::is_closed_pipe(output_error))
            tavik::cli::report_output_error(kProgram, output_error);
        // The archive holds the frames of every batch written before the failure, and
        // those only: they are committed, as they would have been at the end.
        if (output_error != 0 && archive)
            archive->finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
    // Once a write failed, the count of frames decoded says nothing of what was written;
    // the archive's own count still holds.
    const bool cut_short = output_error != 0;
    if (!cut_short && print && !tavik::cli::close_standard_output()) {
        output_error = errno;
        tavik::cli::report_output_error(kProgram, output_error);
    }
    if (!quiet) {
        if (!cut_short)
            std::fprintf(stderr, "%s: %s\n", kProgram, tavik::cli::summary_text(frames, other_lines).c_str());
        if (archive)
            tavik::cli::print_archive_summary(kProgram, *archive);
    }
    if (tavik::cli::is_closed_pipe(output_error)) {
        archive.reset();
        tavik::cli::end_as_closed_pipe();
    }
    return all_read && output_error == 0 ? 0 : 1;
}
