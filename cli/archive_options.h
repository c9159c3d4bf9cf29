#pragma once
// The archive options of tavik-decode, kept apart from its main program.

#include "archive_sink.h"

#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tavik::cli {

struct ArchiveOptions {
    std::string location; // empty: no archive
    std::string date;     // YYYY-MM-DD, empty: from each file's modification time
    std::string station;
};

// --archive DB, --date YYYY-MM-DD, --station NAME.
void add_archive_options(CLI::App& app, ArchiveOptions& options);

// --date, if given.
std::optional<std::int64_t> given_date(const ArchiveOptions& options);

// Null without --archive. Loads the archive module (beside the program, or in
// ../lib/tavik/) and opens the archive; throws std::runtime_error when either fails.
std::unique_ptr<ArchiveSink> open_archive_ingest(const ArchiveOptions& options);

// The archive's lines of the summary on standard error.
void print_archive_summary(const char* program, const ArchiveSink& ingest);

} // namespace tavik::cli
