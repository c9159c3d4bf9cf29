// tavik-decode: decodes every frame line of whole receiver logs to JSON Lines or CSV.

#include "live_decoder.h"
#include "log_decoder.h"
#include "text_1252.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef TAVIK_VERSION
#define TAVIK_VERSION "0.1"
#endif

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kFlushSize = 1024 * 1024;
const char* const kProgram = "tavik-decode";

void complain(const std::string& what, int error)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), std::strerror(error));
}

// Writes all of out to standard output. False, with errno set, when that fails.
bool write_all(std::string& out)
{
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    out.clear();
    return true;
}

struct OutputFailed {
    int error;
};

void flush_if_full(std::string& out)
{
    if (out.size() >= kFlushSize && !write_all(out))
        throw OutputFailed{errno};
}

// Decodes one input. False when it could not be opened or read to its end; the frames
// read before a read error stay in the output.
bool decode_input(const std::string& name, tavik::cli::LogDecoder& decoder, std::vector<char>& chunk, std::string& out)
{
    const bool is_stdin = name == "-";
    const std::string shown = is_stdin ? "standard input" : name;
    const int fd = is_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(shown, errno);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            complain(shown, errno);
            decoder.input_broken_off();
            ok = false;
            break;
        }
        if (got == 0) {
            decoder.end_of_input(out);
            break;
        }
        decoder.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)), out);
        flush_if_full(out);
    }
    if (!is_stdin)
        ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Decodes the TAVIK telemetry frames of receiver logs, one record per frame line.\n"
                 "Reads standard input when no FILE is named, or for -.",
                 kProgram};
    std::string format = "jsonl";
    bool quiet = false;
    std::vector<std::string> files;
    app.add_option("--format", format, "Output format: jsonl (one JSON object per frame) or csv")
        ->check(CLI::IsMember({"jsonl", "csv"}))
        ->capture_default_str();
    app.add_flag("--quiet", quiet, "Do not print the summary line on standard error");
    app.add_option("FILE", files,
                   "Receiver logs, read in order; - is standard input. Live sources: serial:DEVICE?baud=N, "
                   "kiss+tcp://HOST:PORT, mqtt://HOST:PORT/TOPIC/FILTER, file:PATH?follow");
    app.set_version_flag("--version", std::string(kProgram) + " " + TAVIK_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (files.empty())
        files.push_back("-");
    if (tavik::cli::names_live_source(files))
        return tavik::cli::run_live(files, format == "csv" ? tavik::cli::OutputFormat::Csv : tavik::cli::OutputFormat::Jsonl,
                                    quiet);

    tavik::cli::LogDecoder decoder(format == "csv" ? tavik::cli::OutputFormat::Csv : tavik::cli::OutputFormat::Jsonl);
    std::vector<char> chunk(kChunkSize);
    std::string out;
    out.reserve(kFlushSize + 64 * 1024);
    bool all_read = true;
    try {
        // The code page tables are built before any input is read, so that a system
        // without the conversion fails at once rather than in the middle of a log.
        tavik::cli::json_escapes();
        decoder.begin(out);
        for (const std::string& name : files)
            all_read = decode_input(name, decoder, chunk, out) && all_read;
        if (!write_all(out))
            throw OutputFailed{errno};
    } catch (const OutputFailed& failure) {
        complain("cannot write the output", failure.error);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
    if (!quiet)
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     tavik::cli::summary_text(decoder.frames_decoded(), decoder.other_lines()).c_str());
    return all_read ? 0 : 1;
}
