#include "connect_options.h"

#include "archive_error.h"

namespace tavik::archive {

namespace {
bool is_keyword(const std::string& key)
{
    if (key.empty())
        return false;
    for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return false;
    return true;
}
} // namespace

std::string postgres_connect_options(const ArchiveLocation& location)
{
    std::string options;
    for (const auto& [key, value] : location.options) {
        // Anything else in a key would reach libpq unquoted and could set other parameters.
        if (!is_keyword(key))
            throw ArchiveError("archive " + location.shown + ": \"" + key + "\" is no PostgreSQL connection parameter");
        if (value.find(';') != std::string::npos)
            throw ArchiveError("archive " + location.shown + ": the URL parameter " + key
                               + " holds a ';', which Qt's PostgreSQL driver cannot pass on");
        if (value.find('\0') != std::string::npos)
            throw ArchiveError("archive " + location.shown + ": the URL parameter " + key + " holds a NUL");
        if (!options.empty())
            options += ';';
        options += key + "='";
        for (const char c : value) {
            if (c == '\\' || c == '\'')
                options += '\\';
            options += c;
        }
        options += '\'';
    }
    return options;
}

std::string archive_connect_options(const ArchiveLocation& location)
{
    constexpr int kConnectTimeoutSeconds = 10;
    // The archive's queries read many rows through an index: the server's cost estimate
    // for them calls for JIT compilation, which takes a second or more each time and
    // saves nothing on such plans.
    const std::string no_jit = "-c jit=off";
    ArchiveLocation ours = location;
    bool options_given = false;
    for (auto& [key, value] : ours.options) {
        if (key == "options") {
            value = no_jit + " " + value; // later settings win: the user's
            options_given = true;
        }
    }
    if (!options_given)
        ours.options.emplace_back("options", no_jit);
    return "connect_timeout=" + std::to_string(kConnectTimeoutSeconds) + ";" + postgres_connect_options(ours);
}

} // namespace tavik::archive
