// The live module of tavik-decode: loaded only when a live source is named, so that the
// program loads Qt and libmosquitto only then.

#include "live_decoder.h"

extern "C" __attribute__((visibility("default"))) int
tavik_run_live(const std::vector<std::string>& inputs, tavik::cli::OutputFormat format, bool print, bool quiet,
               const tavik::cli::OpenArchive& open_archive, const std::optional<std::int64_t>& date)
{
    return tavik::cli::run_live(inputs, format, print, quiet, open_archive, date);
}
