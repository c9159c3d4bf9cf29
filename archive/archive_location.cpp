#include "archive_location.h"

#include "archive_error.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstdlib>
#include <filesystem>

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
    // libpq takes C strings, and so do the messages that name the archive: a NUL would cut
    // either short.
    bool nul = false;
    for (const std::string* part : {&location.host, &location.user, &location.database})
        nul = nul || part->find('\0') != std::string::npos;
    for (const auto& [key, value] : location.options)
        nul = nul || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos;
    if (nul)
        throw ArchiveError("not a PostgreSQL URL: it holds a NUL byte (%00)");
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

bool is_default_archive(const std::string& path)
{
    const auto normal = [](const std::string& p) { return std::filesystem::path(p).lexically_normal(); };
    return !path.empty() && normal(path) == normal(default_archive_path());
}

} // namespace tavik::archive
