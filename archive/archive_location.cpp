#include "archive_location.h"

#include "archive_error.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstdlib>

namespace tavik::archive {

namespace {
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}
} // namespace

ArchiveLocation parse_location(std::string_view text)
{
    ArchiveLocation location;
    if (!starts_with(text, "postgresql://") && !starts_with(text, "postgres://")) {
        location.path = std::string(text);
        location.shown = location.path;
        return location;
    }
    location.engine = Engine::Postgres;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<int>(text.size())), QUrl::StrictMode);
    if (!url.isValid())
        throw ArchiveError("not a PostgreSQL URL: " + url.errorString().toStdString());
    if (!url.password().isEmpty())
        throw ArchiveError("the archive URL carries a password; remove it and put it in PGPASSWORD or ~/.pgpass");
    location.host = url.host().toStdString();
    location.port = url.port(-1);
    location.user = url.userName().toStdString();
    QString database = url.path();
    if (database.startsWith('/'))
        database.remove(0, 1);
    location.database = database.toStdString();
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password"))
            throw ArchiveError("the archive URL carries a password; remove it and put it in PGPASSWORD or ~/.pgpass");
        location.options.emplace_back(key.toStdString(), value.toStdString());
    }
    // Shown without anything a user might consider private beyond host and database.
    location.shown = "postgresql://" + (location.user.empty() ? "" : location.user + "@") + location.host
                     + (location.port > 0 ? ":" + std::to_string(location.port) : "") + "/" + location.database;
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

std::string postgres_connect_options(const ArchiveLocation& location)
{
    constexpr int kConnectTimeoutSeconds = 10;
    // The archive's queries read many rows through an index: the server's cost estimate
    // for them calls for JIT compilation, which takes a second or more each time and
    // saves nothing on such plans. A user's own options come after it, and win.
    const std::string no_jit = "-c jit=off";
    bool options_given = false;
    std::string text = "connect_timeout=" + std::to_string(kConnectTimeoutSeconds);
    // libpq reads these as key=value pairs split at spaces: a value is quoted so that its
    // spaces, quotes and backslashes stay its own. Qt turns every ';' into a space.
    const auto add = [&text, &location](const std::string& key, const std::string& value) {
        if (value.find(';') != std::string::npos)
            throw ArchiveError("archive " + location.shown + ": the URL parameter " + key
                               + " holds a ';', which Qt's PostgreSQL driver cannot pass on");
        std::string quoted = "'";
        for (const char c : value) {
            if (c == '\\' || c == '\'')
                quoted += '\\';
            quoted += c;
        }
        text += ";" + key + "=" + quoted + "'";
    };
    for (const auto& [key, value] : location.options) {
        if (key == "options") {
            options_given = true;
            add(key, no_jit + " " + value); // later settings win: the user's
        } else {
            add(key, value);
        }
    }
    if (!options_given)
        add("options", no_jit);
    return text;
}

} // namespace tavik::archive
