#include "archive_options.h"

#include "time_text.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <dlfcn.h>
#include <stdexcept>
#include <unistd.h>

namespace tavik::cli {

void add_archive_options(CLI::App& app, ArchiveOptions& options)
{
    app.add_option("--archive", options.location,
                   "Also store every frame in this archive: a SQLite file, or postgresql://host/db");
    app.add_option("--date", options.date,
                   "Date of the logs' time labels, YYYY-MM-DD (UTC); default: each file's modification date")
        ->check([](const std::string& text) {
            return archive::parse_date(text) ? std::string() : "not a date YYYY-MM-DD: " + text;
        });
    app.add_option("--station", options.station, "Station name stored with each reception");
}

namespace {

std::string program_folder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0)
        return ".";
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.find_last_of('/'));
}

OpenArchiveSink load_archive_module()
{
    const std::string folder = program_folder();
    std::string errors;
    for (const std::string& path : {folder + "/" + kArchiveModuleName, folder + "/../lib/tavik/" + kArchiveModuleName}) {
        // Kept loaded until the program ends: the sink's code lives in it.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            errors += std::string("\n  ") + ::dlerror();
            continue;
        }
        if (void* entry = ::dlsym(module, kOpenArchiveSinkSymbol))
            return reinterpret_cast<OpenArchiveSink>(entry);
        errors += "\n  " + path + ": no " + kOpenArchiveSinkSymbol;
    }
    throw std::runtime_error(std::string("cannot load the archive support ") + kArchiveModuleName + ":" + errors);
}

} // namespace

std::unique_ptr<ArchiveSink> open_archive_ingest(const ArchiveOptions& options)
{
    if (options.location.empty())
        return nullptr;
    const OpenArchiveSink open = load_archive_module();
    const std::optional<std::int64_t> date =
        options.date.empty() ? std::nullopt : archive::parse_date(options.date);
    return std::unique_ptr<ArchiveSink>(
        open(options.location.c_str(), date.has_value(), date.value_or(0), options.station.c_str()));
}

void print_archive_summary(const char* program, const ArchiveSink& ingest)
{
    for (const std::string& note : ingest.date_notes())
        std::fprintf(stderr, "%s: %s\n", program, note.c_str());
    std::fprintf(stderr, "%s: archive %s\n", program, ingest.summary().c_str());
}

} // namespace tavik::cli
