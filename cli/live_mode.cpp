/*
 * Decides whether the inputs call for live mode and maps each input to the file it reads. A live
 * run goes to the entry point of a module loaded only at run time, so this side holds no live
 * source code of its own.
 */
#include "live_mode.h"

#include "module_loader.h"
#include "source_address.h"

#include <cstdio>
#include <stdexcept>

namespace tavik::cli {

bool names_live_source(const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs)
        if (receive::looks_like_source_address(input))
            return true;
    return false;
}

std::string file_of_input(const std::string& input)
{
    if (input == "-")
        return {};
    if (!receive::looks_like_source_address(input))
        return input;
    // An address that fails to parse, or that names any kind of source but File, yields an empty
    // path.
    const receive::AddressParse parse = receive::parse_source_address(input);
    return parse.address && parse.address->kind == receive::SourceKind::File ? parse.address->path : std::string();
}

int run_live_mode(const std::vector<std::string>& inputs, OutputFormat format, bool print, bool quiet,
                  const OpenArchive& open_archive, const std::optional<std::int64_t>& date)
{
    RunLive run = nullptr;
    try {
        run = reinterpret_cast<RunLive>(load_module_entry(kLiveModuleName, kRunLiveSymbol, "live reception support"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavik-decode: %s\n", e.what());
        return 1;
    }
    return run(inputs, format, print, quiet, open_archive, date);
}

} // namespace tavik::cli
