// The archive module of tavik-decode: loaded only for --archive, so that the program
// loads Qt only then.

#include "archive_ingest.h"

extern "C" __attribute__((visibility("default"))) tavik::cli::ArchiveSink*
tavik_open_archive_sink(const char* location, const char* station)
{
    tavik::archive::keep_driver_chatter_off_stderr();
    return new tavik::cli::ArchiveIngest(location, station);
}
