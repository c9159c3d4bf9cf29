// tavik-archive: what an archive holds (stats) and its frames as JSON Lines or CSV (export).

#include "archive_export.h"
#include "archive_records.h"
#include "standard_output.h"
#include "time_text.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifndef TAVIK_VERSION
// Used in the --version text when the build defines no version of its own.
#define TAVIK_VERSION "0.1"
#endif

namespace {

const char* const kProgram = "tavik-archive";

struct OutputFailed : std::exception {
    // errno is captured at the failing write, before later calls can change it, so that main can
    // tell a closed pipe from other errors.
    explicit OutputFailed(int e) : error(e) {}
    const char* what() const noexcept override { return "cannot write the output"; }
    int error;
};

void write_all(std::string& out)
{
    if (!tavik::cli::write_to_standard_output(out))
        throw OutputFailed{errno};
    // Clearing the buffer lets the caller reuse it for the next batch of text.
    out.clear();
}

std::string time_check(const std::string& text)
{
    // CLI11 treats an empty string as a passing check and any other text as the error message it
    // shows.
    return tavik::archive::parse_utc_time(text) ? std::string()
                                                : "not an ISO-8601 UTC time (YYYY-MM-DD[THH:MM[:SS[.fff]]][Z]): " + text;
}

int stats(const std::string& location)
{
    // The archive is opened read-only, so stats never changes it.
    tavik::archive::Archive archive(location, tavik::archive::Archive::Mode::ReadOnly);
    const tavik::archive::ArchiveStats s = archive.stats();
    // An archive without receptions has no first or last time, and both are shown as "-".
    std::string text = "archive: " + archive.shown_name() + "\nframes: " + std::to_string(s.frames)
                       + "\nreceptions: " + std::to_string(s.receptions) + "\nstations: " + std::to_string(s.stations)
                       + "\nfirst reception: " + (s.first_ms ? tavik::archive::format_utc_ms(*s.first_ms) : "-")
                       + "\nlast reception: " + (s.last_ms ? tavik::archive::format_utc_ms(*s.last_ms) : "-") + "\n";
    write_all(text);
    return 0;
}

int export_frames(const std::string& location, const tavik::archive::ExportFilter& filter,
                  tavik::cli::OutputFormat format)
{
    tavik::archive::Archive archive(location, tavik::archive::Archive::Mode::ReadOnly);
    tavik::archive::ExportQuery query(archive, filter);
    // The query reads on this thread, where the archive's connection lives, while the writer
    // decodes and writes on its own thread; an OutputFailed from write_all comes out of add or
    // finish here.
    tavik::cli::ExportWriter writer(format, [](std::string& text) { write_all(text); });
    writer.begin();
    tavik::archive::ExportedFrame frame;
    while (query.next(frame))
        writer.add(frame);
    writer.finish();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    tavik::cli::ignore_write_signals();
    CLI::App app{"Shows and exports the TAVIK telemetry archive.", kProgram};
    // Exactly one subcommand, stats or export, must be given.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kProgram) + " " + TAVIK_VERSION);
    const std::string default_location = tavik::archive::default_archive_path();
    std::string location;

    CLI::App* stats_command = app.add_subcommand("stats", "Frames, receptions, stations, first and last reception");
    CLI::App* export_command = app.add_subcommand(
        "export", "One record per frame whose first reception lies in the range, in order of that reception");
    // --archive as well, so that the archive is named as tavik-decode names it.
    for (CLI::App* command : {stats_command, export_command}) {
        // The archive can be named positionally or with --archive, but not both; either one fills
        // location, which stays empty when neither is given.
        CLI::Option* db = command->add_option(
            "DB", location, "A SQLite file or postgresql://host/db (default " + default_location + ")");
        command->add_option("--archive", location, "The archive, as DB")->excludes(db);
    }
    std::string since, until, station, format = "jsonl";
    export_command->add_option("--since", since, "From this UTC time on (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])")
        ->check(time_check);
    export_command->add_option("--until", until, "Before this UTC time")->check(time_check);
    export_command->add_option("--station", station, "Only frames first received by this station");
    export_command->add_option("--format", format, "jsonl or csv")
        ->check(CLI::IsMember({"jsonl", "csv"}))
        ->capture_default_str();

    // Named like every other message of the program, so that it reads right among others.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(kProgram) + ": " + e.what() + "\nRun " + kProgram + " --help for more information.\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 takes a mistyped command for no command at all.
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !stats_command->parsed()
            && !export_command->parsed()) {
            // With no command parsed, the first argument that does not start with '-' is reported
            // as the unknown command, so "tavik-archive stat" prints unknown command "stat" and
            // exits with 2. If every argument starts with '-', CLI11's own message is printed
            // instead.
            for (int i = 1; i < argc; ++i) {
                if (argv[i][0] == '-')
                    continue;
                std::fprintf(stderr,
                             "%s: unknown command \"%s\"; the commands are export and stats\n"
                             "Run %s --help for more information.\n",
                             kProgram, argv[i], kProgram);
                return 2;
            }
        }
        // app.exit returns 0 for --help and --version, whose text is ended like a normal run's
        // output; any other parse error exits with 2.
        const int code = app.exit(e);
        return code == 0 ? tavik::cli::end_standard_output(kProgram, 0) : 2;
    }
    // The default is used only when neither DB nor --archive was given.
    if (location.empty())
        location = default_location;

    tavik::archive::keep_driver_chatter_off_stderr();
    try {
        if (stats_command->parsed())
            return tavik::cli::end_standard_output(kProgram, stats(location));
        tavik::archive::ExportFilter filter;
        if (!since.empty())
            filter.since_ms = tavik::archive::parse_utc_time(since);
        if (!until.empty())
            filter.until_ms = tavik::archive::parse_utc_time(until);
        // One date for both, meant as that day, would export nothing without a word.
        if (filter.since_ms && filter.until_ms && *filter.since_ms >= *filter.until_ms) {
            std::fprintf(stderr,
                "%s: --since %s is not before --until %s: the range holds nothing\n"
                "%s: --until is the first time left out; one day is --since 2026-06-01 --until 2026-06-02\n",
                kProgram, since.c_str(), until.c_str(), kProgram);
            return 2;
        }
        // The count decides rather than emptiness, so an explicitly empty --station still sets the
        // filter.
        if (export_command->count("--station") > 0)
            filter.station = station;
        return tavik::cli::end_standard_output(
            kProgram, export_frames(location, filter, format == "csv" ? tavik::cli::OutputFormat::Csv
                                                                      : tavik::cli::OutputFormat::Jsonl));
    } catch (const OutputFailed& failure) {
        // A reader that took what it needed (`| head`) ends the export as it ends cat.
        if (tavik::cli::is_closed_pipe(failure.error))
            tavik::cli::end_as_closed_pipe();
        // Write errors other than a closed pipe are reported with their errno and end the program
        // with 1.
        tavik::cli::report_output_error(kProgram, failure.error);
        return 1;
    } catch (const std::exception& e) {
        // Any other exception, such as one from opening or querying the archive, is printed with
        // the program's name and ends the program with 1.
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
