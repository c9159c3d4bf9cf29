#pragma once
// The snapshot button: a picture of the main window's client area, saved as a dated
// bitmap, then handed to the outside converter nconvert.

#include <QDate>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tavik {

// "tavik_" DDMMYYYY ".bmp"; the snapshot prefix goes in front of it unchanged.
QString snapshot_file_name(const QString& image_path, const QDate& date);

// The name the status line gives the converted file: the ".bmp" extension becomes
// ".png"; a "bmp" elsewhere in the path stays as it is.
QString png_status_name(const QString& bitmap_path);

// The area under the menu bar that holds the controls: a main window's central
// widget, else the window itself.
QWidget* client_area(QWidget* window);

// Moves picture to the top-left corner of window's client area and gives it the
// client area's full size. Call it on every resize of the window.
void cover_client_area(QWidget* picture, QWidget* window);

// Draws the client area's widgets, as they stand now, into an image of the given
// size taken from its top-left corner. The widgets paint themselves: whatever lies
// over the window on the screen never gets into the picture.
QImage capture_client_area(QWidget* window, const QSize& size);

// The converter's command: program name and the arguments before the bitmap's path.
inline const QString kConverterProgram = QStringLiteral("nconvert");
QStringList converter_arguments(const QString& bitmap_path);

// Starts the converter on the bitmap, found through PATH, without a shell and
// without waiting for it. False when it is not installed or cannot be started.
// When given, failed runs later on the event thread, with a reason for the user, if the
// converter ends with an error; it never runs once start_converter returned false.
using Converter_Failed = std::function<void(const QString& reason)>;
bool start_converter(const QString& bitmap_path, Converter_Failed failed = {});

} // namespace tavik
