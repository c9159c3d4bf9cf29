/*
 * Registers the archive options of tavik-decode on a CLI11 app and turns the parsed values into an
 * archive sink. --date and --station are accepted only alongside --archive. The archive module is
 * loaded as a shared object only when a location is set. After a run, the sink's date notes and
 * its summary line go to standard error.
 */
#include "archive_options.h"

#include "module_loader.h"
#include "time_text.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace tavik::cli {

void add_archive_options(CLI::App& app, ArchiveOptions& options)
{
    CLI::Option* archive = app.add_option("--archive", options.location,
                   "Also store every frame in this archive: a SQLite file, or postgresql://host/db");
    // Only the archive keeps them: without it they would be dropped unseen.
    app.add_option("--date", options.date,
                   "Date of the first time label of each log read from its start, YYYY-MM-DD (UTC); "
                   "default: found from the file's modification time, which dates its last label")
        ->check([](const std::string& text) {
            // An empty string tells CLI11 the value passed, so a bad date is rejected at parse
            // time and given_date later sees only text that parses.
            return archive::parse_date(text) ? std::string() : "not a date YYYY-MM-DD: " + text;
        })
        ->needs(archive);
    app.add_option("--station", options.station, "Station name stored with each reception")->needs(archive);
}

std::optional<std::int64_t> given_date(const ArchiveOptions& options)
{
    // Without --date this yields nullopt, which leaves each input to be dated from its file's
    // modification time.
    return options.date.empty() ? std::nullopt : archive::parse_date(options.date);
}

std::unique_ptr<ArchiveSink> open_archive_ingest(const ArchiveOptions& options)
{
    if (options.location.empty())
        return nullptr;
    // The module's entry is looked up by symbol name and cast to the OpenArchiveSink signature;
    // from here on the unique_ptr owns the sink it returns.
    const auto open = reinterpret_cast<OpenArchiveSink>(
        load_module_entry(kArchiveModuleName, kOpenArchiveSinkSymbol, "archive support"));
    return std::unique_ptr<ArchiveSink>(open(options.location.c_str(), options.station.c_str()));
}

void print_archive_summary(const char* program, const ArchiveSink& ingest)
{
    // Date notes come first, one per input, and the summary line comes last.
    for (const std::string& note : ingest.date_notes())
        std::fprintf(stderr, "%s: %s\n", program, note.c_str());
    std::fprintf(stderr, "%s: archive %s\n", program, ingest.summary().c_str());
}

} // namespace tavik::cli
