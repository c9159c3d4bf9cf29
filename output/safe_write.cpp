#include "safe_write.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace tavik {

namespace {

Write_Outcome failed(const QSaveFile& file)
{
    return {false, file.errorString()};
}

// Commits what was written, unless any write fell short. QSaveFile alone is not
// enough: when the system takes only part of a write (a full disk, a file size limit)
// the device's error is set but commit() still renames the short file into place.
Write_Outcome commit_whole(QSaveFile& file, qint64 expected_size)
{
    if (file.error() != QFileDevice::NoError || !file.flush() || file.error() != QFileDevice::NoError
        || file.size() != expected_size) {
        // The device's own text is "Unknown error" here: the system's reason is lost.
        file.cancelWriting();
        return {false, QStringLiteral("Not all of the file could be written; the disk may be full.")};
    }
    if (!file.commit())
        return failed(file);
    return {true, {}};
}

} // namespace

Write_Outcome write_file_atomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file);
    file.write(bytes);
    return commit_whole(file, bytes.size());
}

Write_Outcome write_bitmap_atomically(const QString& path, const QImage& image)
{
    if (image.isNull())
        return {false, QStringLiteral("There is no picture to save.")};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file);
    // Three bytes a pixel, no palette and no alpha.
    QImageWriter writer(&file, "bmp");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        return {false, reason};
    }
    return commit_whole(file, file.pos());
}

} // namespace tavik
