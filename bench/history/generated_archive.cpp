/*
 * Builds an archive of generated receptions under a ".partial" name and renames it to path only
 * after it is filled, checkpointed and analysed, so a failed run leaves nothing at path that a
 * later run would keep.
 */
#include "generated_archive.h"

#include "archive.h"
#include "archive_writer.h"
#include "generated_receptions.h"

#include <QFile>

#include <exception>

namespace tavik::bench {

void fill_generated_archive(archive::Archive& archive, std::int64_t count)
{
    archive::ArchiveWriter writer(archive);
    // Receptions are generated 50,000 at a time into one writer committed once; count 120,000
    // gives batches of 50,000, 50,000 and 20,000.
    constexpr std::int64_t kChunk = 50'000;
    for (std::int64_t first = 0; first < count; first += kChunk)
        for (const auto& r : tavik::testing::generated_receptions(first, std::min(kChunk, count - first), kYearStart))
            writer.add(r);
    writer.commit();
}

bool ensure_generated_archive(const QString& path, std::int64_t count, QString& error)
{
    // An existing file counts as done, whatever count it holds.
    if (QFile::exists(path))
        return true;
    const QString partial = path + QStringLiteral(".partial");
    // Leftovers of an interrupted run, with their WAL and shared-memory files, are removed so
    // CreateOrOpen starts empty.
    QFile::remove(partial);
    for (const char* suffix : {"-wal", "-shm"})
        QFile::remove(partial + QLatin1String(suffix));
    try {
        archive::Archive archive(partial.toStdString(), archive::Archive::Mode::CreateOrOpen);
        fill_generated_archive(archive, count);
        // The file alone, renamed, must hold everything.
        archive.run("PRAGMA wal_checkpoint(TRUNCATE)", "checkpointing the generated archive");
        archive.run("ANALYZE", "analysing the generated archive");
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    if (!QFile::rename(partial, path)) {
        error = QStringLiteral("cannot rename %1").arg(partial);
        return false;
    }
    return true;
}

} // namespace tavik::bench
