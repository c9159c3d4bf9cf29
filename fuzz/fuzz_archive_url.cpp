// Archive locations over arbitrary text, and the URL's keywords as libpq gets them.
// Only ArchiveError is thrown; a text that is no PostgreSQL URL is a SQLite path as
// given; no password and no NUL survive the reading; a password put in the URL's user
// info or query is in no message and not in the name shown; and libpq, reading the
// connect options the way Qt's driver passes them, finds exactly the URL's values under
// exactly their keys, nothing more (no value can set another parameter).

#include "archive_error.h"
#include "archive_location.h"
#include "connect_options.h"
#include "fuzz_support.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

using namespace tavik::archive;

namespace {

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

const std::set<std::string>& libpq_keywords()
{
    static const std::set<std::string> keywords = [] {
        std::set<std::string> names;
        PQconninfoOption* defaults = PQconndefaults();
        for (PQconninfoOption* o = defaults; o && o->keyword; ++o)
            names.insert(o->keyword);
        PQconninfoFree(defaults);
        return names;
    }();
    return keywords;
}

// In the prefixes that hold it, and so in every text they start, it is a password.
constexpr std::string_view kSecret = "Zq9sEcRet";

bool refused_by_rule(const ArchiveLocation& location)
{
    for (const auto& [key, value] : location.options) {
        if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
            return true;
        if (value.find(';') != std::string::npos || value.find('\0') != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The last two put a password in the user info (one as long as an '@' follows it
    // somewhere) or in the query.
    static const char* const prefixes[] = {"postgresql://", "postgres://", "postgresql://u@h:5432/db?", "",
                                           "postgresql://u:Zq9sEcRet", "postgresql://u@h/db?password=Zq9sEcRet"};
    const std::size_t pick = data[0] % 6;
    const std::string rest(tavik::fuzz::as_text(data + 1, size - 1));
    const std::string text = prefixes[pick] + rest;
    const bool secret = (pick == 5 || (pick == 4 && rest.find('@') != std::string::npos))
                        && rest.find(kSecret) == std::string::npos; // elsewhere it may be anything

    ArchiveLocation location;
    try {
        location = parse_location(text);
    } catch (const ArchiveError& e) {
        FUZZ_CHECK(std::strlen(e.what()) > 0);
        FUZZ_CHECK(!secret || std::string_view(e.what()).find(kSecret) == std::string_view::npos);
        return 0;
    }
    FUZZ_CHECK(!secret); // refused, whatever follows
    if (location.engine == Engine::Sqlite) {
        FUZZ_CHECK(location.path == text && location.shown == text);
        FUZZ_CHECK(!starts_with(text, "postgresql://") && !starts_with(text, "postgres://"));
        return 0;
    }
    FUZZ_CHECK(starts_with(text, "postgres"));
    FUZZ_CHECK(starts_with(location.shown, "postgresql://"));
    for (const auto& [key, value] : location.options)
        FUZZ_CHECK(key != "password");
    // What libpq and the messages get as C strings holds no NUL to cut it short.
    FUZZ_CHECK(location.shown.find('\0') == std::string::npos);

    std::string options;
    bool refused = false;
    try {
        options = postgres_connect_options(location);
    } catch (const ArchiveError& e) {
        refused = true;
        FUZZ_CHECK(starts_with(e.what(), "archive " + location.shown + ": "));
    }
    FUZZ_CHECK(refused == refused_by_rule(location));
    if (refused)
        return 0;
    FUZZ_CHECK(options.empty() == location.options.empty());

    // As the driver hands it on: its own parameters first, then ours, ';' made a space.
    std::string conninfo = "connect_timeout=10";
    if (!options.empty()) {
        conninfo += ' ';
        for (const char c : options)
            conninfo += c == ';' ? ' ' : c;
    }
    // libpq read the URL: every key is one of its own.
    std::map<std::string, std::string> expected{{"connect_timeout", "10"}};
    for (const auto& [key, value] : location.options) {
        FUZZ_CHECK(libpq_keywords().count(key) > 0);
        expected[key] = value;
    }

    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &error);
    FUZZ_CHECK(parsed != nullptr);
    std::size_t seen = 0;
    for (PQconninfoOption* o = parsed; o->keyword; ++o) {
        const auto it = expected.find(o->keyword);
        if (!o->val) {
            FUZZ_CHECK(it == expected.end());
            continue;
        }
        FUZZ_CHECK(it != expected.end());
        FUZZ_CHECK(it->second == o->val);
        ++seen;
    }
    FUZZ_CHECK(seen == expected.size());
    PQconninfoFree(parsed);
    return 0;
}
