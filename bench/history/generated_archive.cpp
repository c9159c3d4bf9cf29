#include "generated_archive.h"

#include "archive_fixture.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <exception>

namespace tavik::bench {

bool ensure_generated_archive(const QString& path, std::int64_t count, QString& error)
{
    if (QFile::exists(path))
        return true;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    const QString name = QStringLiteral("generate");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(partial);
        if (!db.open()) {
            error = db.lastError().text();
            ok = false;
        } else {
            try {
                QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
                QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
                tavik::testing::create_archive_schema(db);
                constexpr std::int64_t kChunk = 50'000;
                for (std::int64_t first = 0; first < count; first += kChunk)
                    tavik::testing::add_receptions(db,
                        tavik::testing::generated_receptions(first, std::min(kChunk, count - first), kYearStart));
                QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
                QSqlQuery(db).exec(QStringLiteral("ANALYZE"));
            } catch (const std::exception& e) {
                error = QString::fromLocal8Bit(e.what());
                ok = false;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (ok && !QFile::rename(partial, path)) {
        error = QStringLiteral("cannot rename %1").arg(partial);
        ok = false;
    }
    return ok;
}

} // namespace tavik::bench
