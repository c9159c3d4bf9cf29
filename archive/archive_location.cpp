#include "archive_location.h"

#include "archive_error.h"
#include "field_readers.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tavik::archive {

namespace {

constexpr auto npos = std::string::npos;

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

const char* const kPasswordRefused = "the archive URL carries a password; remove it and put it in PGPASSWORD or ~/.pgpass";

int hex_digit(char c)
{
    return tavik::detail::hex_digit_values[static_cast<unsigned char>(c)];
}

// A '%' without two hex digits after it stays as it is.
std::string percent_decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool holds_nul(std::string_view text)
{
    if (text.find('\0') != npos)
        return true;
    for (std::size_t i = text.find('%'); i != npos && i + 2 < text.size(); i = text.find('%', i + 1))
        if (text[i + 1] == '0' && text[i + 2] == '0')
            return true;
    return false;
}

// After the first ':' of a user info, written as it is or percent-encoded.
std::size_t password_start(std::string_view user_info)
{
    for (std::size_t i = 0; i < user_info.size(); ++i) {
        if (user_info[i] == ':')
            return i + 1;
        if (user_info[i] == '%' && i + 2 < user_info.size() && user_info[i + 1] == '3'
            && (user_info[i + 2] == 'A' || user_info[i + 2] == 'a'))
            return i + 3;
    }
    return npos;
}

// The URL with whatever may be a password hidden, for the messages about a URL libpq
// refuses: libpq's own quote the URL or a part of it. The user info up to the last '@' of
// all (a password may hold '/', '?' and '@'), and everything after the first key that
// reads "password" after a '?' or '&' anywhere. Hides more than libpq would take for a
// password, never less.
std::string redacted(std::string_view text)
{
    std::string out(text);
    const std::size_t scheme = out.find("://");
    const std::size_t start = scheme == npos ? 0 : scheme + 3;
    if (const std::size_t at = out.rfind('@'); at != npos && at >= start) {
        const std::size_t colon = password_start(std::string_view(out).substr(start, at - start));
        if (colon != npos)
            out.replace(start + colon, at - start - colon, "***");
    }
    // A password in the query may hold '&' too: all that follows it goes.
    for (std::size_t k = out.find_first_of("?&", start); k != npos; k = out.find_first_of("?&", k + 1)) {
        const std::size_t equals = out.find_first_of("=&", k + 1);
        if (equals == npos || out[equals] != '=' || percent_decoded(out.substr(k + 1, equals - k - 1)) != "password")
            continue;
        out.replace(equals + 1, npos, "***");
        break;
    }
    return out;
}

// libpq's reading of a URL, the keywords it gives a value; else false and its reason, on
// one line.
bool libpq_reading(const std::string& url, std::vector<std::pair<std::string, std::string>>& keywords,
                   std::string& reason)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        reason.clear();
        for (const char* c = error; c && *c; ++c)
            reason += (*c == '\n' || *c == '\r' || *c == '\t') ? ' ' : *c;
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
        if (reason.empty())
            reason = "libpq cannot read it";
        PQfreemem(error);
        return false;
    }
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val)
            keywords.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return true;
}

std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t comma = text.find(','); comma != npos; comma = text.find(',', from)) {
        parts.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// As a URL writes it: what would end or split the part percent-encoded.
std::string url_part(const std::string& text, bool keep_colons = false)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7F || std::string_view("%@/?#,[]&=").find(c) != npos
            || (c == ':' && !keep_colons)) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// What the connection really uses, as a URL writes it: user, hosts and ports (one port
// stands for every host, as libpq reads it), database, and a service file's entry.
std::string shown_url(const ArchiveLocation& location, const std::string& ports, const std::string& hostaddr,
                      const std::string& service)
{
    const std::vector<std::string> hosts = split_list(location.host.empty() ? hostaddr : location.host);
    const std::vector<std::string> port_list = split_list(ports);
    std::string shown = "postgresql://" + (location.user.empty() ? "" : url_part(location.user) + "@");
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string& host = hosts[i];
        const std::string& port = port_list.size() == 1 ? port_list[0] : i < port_list.size() ? port_list[i] : "";
        if (i > 0)
            shown += ',';
        shown += host.find(':') != npos && host[0] != '/' ? "[" + url_part(host, true) + "]" : url_part(host);
        if (!port.empty())
            shown += ":" + port;
    }
    shown += "/" + url_part(location.database);
    if (!service.empty())
        shown += "?service=" + url_part(service);
    return shown;
}

// Digits, from 1 to 65535.
bool is_port(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != npos)
        return false;
    const int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535;
}

} // namespace

ArchiveLocation parse_location(std::string_view text)
{
    ArchiveLocation location;
    if (!names_postgres(text)) {
        location.path = std::string(text);
        location.shown = location.path;
        return location;
    }
    location.engine = Engine::Postgres;
    // libpq takes C strings, and so do the messages that name the archive: a NUL would cut
    // either short.
    if (holds_nul(text))
        throw ArchiveError("not a PostgreSQL URL: it holds a NUL byte (%00)");
    const std::string given(text);
    // Read as libpq reads it, so that every form it takes is taken: a socket folder
    // (%2Fvar%2Frun%2Fpostgresql), several hosts, keywords in the query.
    std::vector<std::pair<std::string, std::string>> keywords;
    std::string reason;
    if (!libpq_reading(given, keywords, reason)) {
        const std::string hidden = redacted(given);
        std::vector<std::pair<std::string, std::string>> ignored;
        if (hidden != given && libpq_reading(hidden, ignored, reason))
            throw ArchiveError(kPasswordRefused); // the fault lay in what is hidden
        throw ArchiveError("not a PostgreSQL URL: " + reason
                           + " (postgresql://[user@][host][:port][,host[:port]...][/database][?keyword=value&...])");
    }
    // "postgresql://me:pass/word@host/db": the '/' of a password ended the host and port,
    // and the rest of it would be read as the database's name and shown.
    const std::size_t after_scheme = given.find("://") + 3;
    if (const std::size_t slash = given.find('/', after_scheme); slash < given.find('?', after_scheme)) {
        if (given.find('@', slash) < given.find('?', slash))
            throw ArchiveError("not a PostgreSQL URL: an @ after its first /; a password does not belong in the URL "
                               "(PGPASSWORD or ~/.pgpass), and a / or @ in a user name is written %2F or %40");
    }
    std::string ports, hostaddr, service;
    for (auto& [key, value] : keywords) {
        if (key == "password")
            throw ArchiveError(kPasswordRefused);
        if (key == "host")
            location.host = value;
        else if (key == "port")
            ports = value;
        else if (key == "dbname")
            location.database = value;
        else if (key == "user")
            location.user = value;
        else
            location.options.emplace_back(key, value);
        if (key == "hostaddr")
            hostaddr = value;
        else if (key == "service")
            service = value;
    }
    // An encoded ':' could only be a password slipped in as a user name.
    if (location.user.find(':') != npos)
        throw ArchiveError(kPasswordRefused);
    if (ports.find(',') != npos) {
        for (const std::string& port : split_list(ports))
            if (!port.empty() && !is_port(port))
                throw ArchiveError("not a PostgreSQL URL: a port is a number from 1 to 65535");
        location.options.emplace_back("port", ports); // Qt's driver takes one port only
    } else if (!ports.empty()) {
        if (!is_port(ports))
            throw ArchiveError("not a PostgreSQL URL: a port is a number from 1 to 65535");
        location.port = std::atoi(ports.c_str());
    }
    location.shown = shown_url(location, ports, hostaddr, service);
    return location;
}

std::string default_archive_path()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data_home && data_home[0] == '/') {
        base = data_home;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/share";
    }
    return base + "/tavik/archive.sqlite";
}

bool is_default_archive(const std::string& path)
{
    const auto normal = [](const std::string& p) { return std::filesystem::path(p).lexically_normal(); };
    return !path.empty() && normal(path) == normal(default_archive_path());
}

} // namespace tavik::archive
