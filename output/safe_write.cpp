#include "safe_write.h"

#include <QFileInfo>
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

// QSaveFile follows a symbolic link and renames its new file over whatever the link
// names. Over a device (a link to /dev/full, say) that replaces the device node, root
// being allowed to, and reports success. Only a regular file is ever replaced.
bool is_special_file(const QString& path)
{
    const QFileInfo info(path); // follows links
    return info.exists() && !info.isFile() && !info.isDir();
}

const QString kSpecialFile =
    QStringLiteral("It is not a regular file (a device, a pipe or a link to one); it was left as it is.");

} // namespace

Write_Outcome write_file_atomically(const QString& path, const QByteArray& bytes)
{
    if (is_special_file(path))
        return {false, kSpecialFile};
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
    if (is_special_file(path))
        return {false, kSpecialFile};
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
