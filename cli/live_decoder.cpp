/*
 * Runs tavik-decode on live sources under a Qt event loop. Each input is turned into a source
 * address up front, and bad arguments exit with 2 before anything starts. Every reception is
 * decoded and printed at once by LivePrinter, then handed to a LiveArchive that runs on its own
 * thread. SIGINT and SIGTERM reach the loop through a self-pipe. When the loop ends, the sources
 * stop, the archive gets its last attempt, standard output is closed, and counts and losses are
 * reported into the exit code.
 */
#include "live_decoder.h"

#include "ansi_text.h"
#include "file_source.h"
#include "live_archive.h"
#include "source.h"
#include "standard_output.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace tavik::cli {
namespace {

const char* const kProgram = "tavik-decode";
// Self-pipe: the handler writes one byte to the write end, and a QSocketNotifier on the read end
// quits the loop outside signal context.
int signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    // write may change errno under the interrupted code, so errno is saved and restored. On a full
    // non-blocking pipe the byte is simply lost, and the bytes already queued still wake the loop.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}


// Decodes each reception into one record and writes it out at once.
class LivePrinter {
public:
    explicit LivePrinter(OutputFormat format) : format_(format) {}

    // JSON Lines has no header. Returns false when the write fails, and the caller then reads
    // errno.
    bool begin()
    {
        std::string out;
        if (format_ == OutputFormat::Csv)
            write_csv_header(out, true);
        return write_to_standard_output(out);
    }

    bool print(const Reception& reception)
    {
        // frame_number counts the receptions printed, from 1. line_number is 0 because a reception
        // has no input line.
        ++frame_.frame_number;
        frame_.line_number = 0;
        frame_.bytes = reception.frame;
        frame_.timestamped = !reception.time_label.empty();
        frame_.record.Time_Label = upper_cased_1252(reception.time_label);
        // The reception is reachable by the writers only while its record is written, and the
        // pointer is cleared before print returns.
        frame_.reception = &reception;
        DecoderSink silent;
        decode_frame(frame_.bytes, frame_.record, silent);
        out_.clear();
        if (format_ == OutputFormat::Jsonl)
            write_jsonl_record(frame_, out_);
        else
            write_csv_record(frame_, out_);
        frame_.reception = nullptr;
        return write_to_standard_output(out_);
    }

    std::uint64_t frames() const { return frame_.frame_number; }

private:
    OutputFormat format_;
    DecodedFrame frame_;
    std::string out_;
};

} // namespace

// Exit 2 for refused arguments, 1 for a failure while running, 0 otherwise.
int run_live(const std::vector<std::string>& inputs, OutputFormat format, bool print, bool quiet,
             const OpenArchive& open_archive, const std::optional<std::int64_t>& date)
{
    std::vector<receive::SourceAddress> addresses;
    for (const std::string& input : inputs) {
        if (input == "-") {
            std::fprintf(stderr, "%s: standard input cannot be read beside live sources\n", kProgram);
            return 2;
        }
        // Anything not shaped like a source address is taken as a file path.
        if (!receive::looks_like_source_address(input)) {
            receive::SourceAddress file;
            file.kind = receive::SourceKind::File;
            file.path = input;
            addresses.push_back(file);
            continue;
        }
        const receive::AddressParse parse = receive::parse_source_address(input);
        if (!parse.address) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, receive::redacted_address(input).c_str(), parse.error.c_str());
            return 2;
        }
        addresses.push_back(*parse.address);
    }
    // Only files that are not followed are read from their start, so only they can be dated by
    // --date.
    const auto read_whole = [](const receive::SourceAddress& address) {
        return address.kind == receive::SourceKind::File && !address.follow;
    };
    if (date && std::none_of(addresses.begin(), addresses.end(), read_whole)) {
        std::fprintf(stderr, "%s: --date dates the logs read from their start (FILE, file:PATH without ?follow); "
                             "none is named\n", kProgram);
        return 2;
    }

    // Each file path is checked before the loop starts, so a refused path ends the run with 2 and
    // nothing printed.
    for (const receive::SourceAddress& address : addresses) {
        if (address.kind != receive::SourceKind::File)
            continue;
        if (const std::string refusal = receive::not_a_log_file(address.path); !refusal.empty()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, refusal.c_str());
            return 2;
        }
    }

    // QCoreApplication keeps references to argc and argv for its whole life, so both are static.
    static int argc = 1;
    static char name[] = "tavik-decode";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // O_NONBLOCK keeps the handler from blocking on a full pipe; O_CLOEXEC keeps the pipe out of
    // any child process.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier signal_notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, &app, [&] { app.quit(); });

    LivePrinter printer(format);
    int exit_code = 0;
    // A closed pipe is handed to end_as_closed_pipe before any report; any other write error exits
    // with 1.
    if (print && !printer.begin()) {
        if (is_closed_pipe(errno))
            end_as_closed_pipe();
        report_output_error(kProgram, errno);
        return 1;
    }
    // Opened on the archive's own thread. A failure of the archive that cannot pass ends
    // the run; one that may pass leaves the receptions waiting for it.
    std::optional<LiveArchive> live_archive;
    try {
        if (open_archive)
            live_archive.emplace(open_archive, [&](const std::string& message) {
                std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
                exit_code = 1;
                app.exit(1);
            });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
    std::uint64_t received = 0;
    int output_error = 0;
    // The error is kept for a report after the loop, which this call ends with 1.
    const auto output_failed = [&](int error) {
        output_error = error;
        exit_code = 1;
        app.exit(1);
    };
    // A quiet source gives no write to fail: a reader that went away ends the run all the
    // same, within a quarter of a second.
    QTimer output_watch;
    if (print) {
        QObject::connect(&output_watch, &QTimer::timeout, &app, [&] {
            // Checking exit_code first keeps a run that is already ending from being failed again.
            if (exit_code == 0 && standard_output_reader_gone())
                output_failed(EPIPE);
        });
        output_watch.start(250);
    }

    std::vector<std::unique_ptr<receive::Source>> sources;
    std::size_t running = 0;
    bool source_failed = false;
    try {
        for (const receive::SourceAddress& address : addresses) {
            sources.push_back(receive::make_source(address));
            // read_whole holds only for File addresses, and the cast relies on make_source
            // building a FileSource for them.
            if (date && read_whole(address))
                static_cast<receive::FileSource&>(*sources.back()).date_labels(*date);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
    for (const auto& source : sources) {
        receive::Source* s = source.get();
        QObject::connect(s, &receive::Source::received, &app, [&](const Reception& reception) {
            // Once the run is ending, later receptions are neither counted, printed nor archived.
            // When printing, a reception is archived only after it printed.
            if (exit_code != 0)
                return;
            ++received;
            if (print && !printer.print(reception)) {
                output_failed(errno);
                return;
            }
            if (live_archive)
                live_archive->store(reception);
        });
        // s stays valid here because sources outlives the loop.
        QObject::connect(s, &receive::Source::stateChanged, &app, [s, quiet](const QString& state) {
            if (!quiet)
                std::fprintf(stderr, "%s: %s: %s\n", kProgram, s->address().shown().c_str(), state.toUtf8().constData());
        });
        // Said even when quiet: it is a failure, as a log that cannot be read is.
        QObject::connect(s, &receive::Source::failed, &app, [s, &source_failed](const QString& error) {
            source_failed = true;
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, s->address().shown().c_str(), error.toUtf8().constData());
        });
        // running counts the sources still going; the last one to finish quits the loop.
        QObject::connect(s, &receive::Source::finished, &app, [&] {
            if (--running == 0)
                app.quit();
        });
        ++running;
    }
    // Started from the event loop, so that a source that ends at once (a file that cannot
    // be opened) is counted after every source is running.
    QMetaObject::invokeMethod(&app, [&] {
        // All sources are connected and counted in running before any of them starts.
        for (const auto& source : sources)
            source->start();
    }, Qt::QueuedConnection);
    // Returns on quit, on app.exit from a failure, and on a signal.
    app.exec();
    output_watch.stop();
    // A reader that went away is not reported as an output error.
    if (output_error != 0 && !is_closed_pipe(output_error))
        report_output_error(kProgram, output_error);
    for (const auto& source : sources)
        source->stop();
    // What was received before the end is committed before the summary; an archive that
    // is still away gets one last attempt.
    std::optional<LiveArchive::Outcome> stored;
    if (live_archive)
        stored = live_archive->finish();

    // Closing only when nothing failed before. A failing close still costs exit 1.
    if (print && output_error == 0 && !close_standard_output()) {
        output_error = errno;
        report_output_error(kProgram, output_error);
        exit_code = 1;
    }

    std::uint64_t skipped = 0;
    for (const auto& source : sources)
        skipped += source->skipped();
    if (!quiet)
        std::fprintf(stderr, "%s: %llu %s received, %llu %s skipped (not frames)\n", kProgram,
                     static_cast<unsigned long long>(received), received == 1 ? "frame" : "frames",
                     static_cast<unsigned long long>(skipped), skipped == 1 ? "input" : "inputs");
    if (!quiet && stored && !stored->refused)
        std::fprintf(stderr, "%s: archive %s\n", kProgram, stored->summary.c_str());
    // Said even when quiet, and never an exit 0: these receptions are lost. A refusal was
    // told in its own words already.
    if (stored && (stored->waiting > 0 || stored->given_up > 0)) {
        // For example, 3 given up and 2 still waiting give "5 receptions not stored in the archive
        // (3 given up …, 2 still waiting at the end: reason)".
        const std::uint64_t lost = stored->waiting + stored->given_up;
        std::string how;
        if (stored->given_up > 0)
            how = std::to_string(stored->given_up) + " given up while more than a day's worth waited";
        if (stored->waiting > 0)
            how += (how.empty() ? "" : ", ") + std::to_string(stored->waiting) + " still waiting at the end"
                   + (stored->reason.empty() ? std::string() : ": " + stored->reason);
        std::fprintf(stderr, "%s: %llu %s not stored in the archive (%s)\n", kProgram,
                     static_cast<unsigned long long>(lost), lost == 1 ? "reception" : "receptions", how.c_str());
        exit_code = 1;
    }
    // A failed source forces exit 1 when nothing else has set it.
    if (source_failed && exit_code == 0)
        exit_code = 1;
    // finish already ran, so the destructor does not wait again.
    live_archive.reset();
    // Default handlers return, so a signal from here on ends the process as usual.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (is_closed_pipe(output_error))
        end_as_closed_pipe();
    // A thread left waiting on a silent server must not wake into the program's exit
    // (the archive's connection closing while Qt's globals go): it ends with the process.
    if (stored && stored->left_behind) {
        // _Exit flushes no stdio streams, so they are flushed first; it also skips static
        // destructors, so the left-behind thread ends with the process.
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }
    return exit_code;
}

} // namespace tavik::cli
