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

} // namespace tavik::archive
