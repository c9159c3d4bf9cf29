#include "open_history.h"

#include "sql_series_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace tavik::history {

QString default_archive_path()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/tavik/archive.sqlite");
}

LimitsFile load_limits(const QString& program_dir)
{
    for (const std::string& path : limits_file_candidates(program_dir.toStdString())) {
        QFile file(QString::fromStdString(path));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly)) {
            LimitsFile none;
            none.problems.push_back({0, "cannot read " + path});
            return none;
        }
        const QByteArray text = file.read(1 << 20);
        return parse_limits(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    }
    return {};
}

std::unique_ptr<HistoryWindow> open_history_window(const QString& archive, const QString& program_dir, QString& error)
{
    static int opened = 0;
    const QString name = QStringLiteral("tavik-history-%1").arg(++opened);
    const QString target = archive.isEmpty() ? default_archive_path() : archive;
    QSqlDatabase db;
    if (target.startsWith(QLatin1String("postgresql://")) || target.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(target);
        if (!url.isValid()) {
            error = QStringLiteral("not a PostgreSQL URL: %1").arg(target);
            return nullptr;
        }
        if (!url.password().isEmpty()) {
            error = QStringLiteral("a password in the URL is not used: put it in ~/.pgpass or PGPASSWORD");
            return nullptr;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        if (!url.userName().isEmpty())
            db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
    } else {
        if (!QFileInfo(target).isFile()) {
            error = QStringLiteral("no archive at %1").arg(target);
            return nullptr;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(target);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    const auto give_up = [&](const QString& why) {
        error = why;
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return nullptr;
    };
    if (!db.open())
        return give_up(QStringLiteral("cannot open %1: %2").arg(target.section(QLatin1Char('@'), -1), db.lastError().text()));
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT frame_id, received_at, station FROM telemetry LIMIT 1")))
            return give_up(QStringLiteral("%1 is not a TAVIK archive (%2)").arg(target, probe.lastError().text()));
    }
    auto source = std::make_unique<SqlSeriesSource>(db, true);
    db = QSqlDatabase();
    return std::make_unique<HistoryWindow>(std::move(source), load_limits(program_dir));
}

} // namespace tavik::history
