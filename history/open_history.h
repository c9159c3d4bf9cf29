#pragma once
// Opening the history window on an archive: an SQLite file (read only; the default is
// archive/archive_location.h names the default) or a PostgreSQL URL (postgresql://host[:port]/db,
// the password from where libpq reads it), and limits.ini from its usual places.

#include "history_window.h"
#include "limits_file.h"

#include <QString>

#include <memory>

namespace tavik::history {

// Reads the first limits.ini of limits_file_candidates; no file, no limits.
LimitsFile load_limits(const QString& program_dir);

// The window on the archive, or nothing with the reason in error.
std::unique_ptr<HistoryWindow> open_history_window(const QString& archive, const QString& program_dir, QString& error);

} // namespace tavik::history
