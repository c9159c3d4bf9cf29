#pragma once
// The archive options of tavik-decode, kept apart from its main program.

#include "archive_ingest.h"

#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tavik::cli {

struct ArchiveOptions {
    std::string location; // empty: no archive
    std::string date;     // YYYY-MM-DD, empty: each file's modification date
    std::string station;
};

// --archive DB, --date YYYY-MM-DD, --station NAME.
void add_archive_options(CLI::App& app, ArchiveOptions& options);

// Null without --archive. Throws archive::ArchiveError.
std::unique_ptr<ArchiveIngest> open_archive_ingest(const ArchiveOptions& options);

// The archive's lines of the summary on standard error.
void print_archive_summary(const char* program, const ArchiveIngest& ingest);

} // namespace tavik::cli
