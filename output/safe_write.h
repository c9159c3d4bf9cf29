#pragma once
// Writing a whole file so that a failure never leaves half a file behind nor
// destroys the one it was meant to replace.

#include <QByteArray>
#include <QString>

class QImage;

namespace tavik {

struct Write_Outcome {
    bool ok = false;
    QString error; // the reason, for the user, when !ok
};

// Writes to a temporary file beside path and renames it into place. A link is followed
// to the regular file it names; a device or pipe at path is refused and left alone.
Write_Outcome write_file_atomically(const QString& path, const QByteArray& bytes);

// The image as a 24-bit Windows bitmap, written the same way.
Write_Outcome write_bitmap_atomically(const QString& path, const QImage& image);

} // namespace tavik
