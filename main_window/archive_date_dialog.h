#pragma once
// The small dialog of File > Add to archive: the date the input box's time labels belong
// to. Like message boxes, it goes through a seam that tests capture.

#include <QDate>

#include <functional>
#include <optional>

class QWidget;

namespace tavik {

// The date the user confirmed (proposed unless changed), or nullopt when cancelled.
std::optional<QDate> ask_archive_date(QWidget* parent, const QDate& proposed);

using Archive_Date_Capture = std::function<std::optional<QDate>(const QDate& proposed)>;

// Installs a capture (an empty one restores the dialog) and returns the previous one.
Archive_Date_Capture set_archive_date_capture(Archive_Date_Capture capture);

} // namespace tavik
