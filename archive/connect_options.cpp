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
    // A server whose host or link went away without closing the connection would hold a
    // statement for ever: a connection that waits for an answer sends nothing, and what
    // is in flight is sent again for a quarter of an hour. The system probes after 10 s
    // of silence and ends the connection after 30 s without a word from the other end;
    // a server that is only busy answers the probes from its kernel.
    const std::string dead_server = "keepalives=1;keepalives_idle=10;keepalives_interval=5;keepalives_count=3;"
                                    "tcp_user_timeout=30000;";
    // The server probes too: it would keep a gone client's transaction open, and its
    // locks, for two hours, and another station's ingest of the same frames would wait
    // as long. And no JIT compilation: the archive's queries read many rows through an
    // index, and the server's cost estimate for them calls for JIT, which takes a second
    // or more each time and saves nothing on such plans.
    const std::string server_settings =
        "-c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5 -c tcp_keepalives_count=3 -c jit=off";
    ArchiveLocation ours = location;
    bool options_given = false;
    for (auto& [key, value] : ours.options) {
        if (key == "options") {
            value = server_settings + " " + value; // later settings win: the user's
            options_given = true;
        }
    }
    if (!options_given)
        ours.options.emplace_back("options", server_settings);
    return "connect_timeout=" + std::to_string(kConnectTimeoutSeconds) + ";" + dead_server + postgres_connect_options(ours);
}

} // namespace tavik::archive
