#pragma once
// Opening the history window on an archive: an SQLite file (read only; the default is
// archive/archive_location.h names the default) or a PostgreSQL URL (postgresql://host[:port]/db,
// the password from where libpq reads it), and limits.ini from its usual places.
//
// The archive is reached and checked on a connection that closes again; the window's
// reads then open their own on their threads, so the window holds none on its thread.

#include "history_window.h"
#include "limits_file.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tavik::history {

class ArchiveReader;

// Reads the first limits.ini of limits_file_candidates; no file, no limits.
LimitsFile load_limits(const QString& program_dir);

// The window on the archive, or nothing with the reason in error. Waits here for the
// archive to answer.
std::unique_ptr<HistoryWindow> open_history_window(const QString& archive, const QString& program_dir, QString& error);

// The same without holding up the calling thread: the archive is reached and checked on a
// thread of its own (a silent server may take the whole connect timeout, a locked file the
// busy timeout), the window built on the calling thread once it passes. Deleting the
// opening forgets it; done is then never called.
class HistoryOpening : public QObject {
    Q_OBJECT
public:
    // The window, or nothing and the reason.
    using Done = std::function<void(std::unique_ptr<HistoryWindow> window, const QString& error)>;

    HistoryOpening(const QString& archive, const QString& program_dir, Done done, QObject* parent = nullptr);
    ~HistoryOpening() override;

    // The archive as it may be shown (a URL without its password); empty when unreadable.
    const QString& shown() const { return shown_; }

signals:
    // The archive has not answered within ArchiveReader::kSlowMs.
    void slow();

private:
    void finish(std::unique_ptr<HistoryWindow> window, const QString& error);

    QString shown_;
    QString connection_; // the archive's connection, defined but not opened here
    Done done_;
    ArchiveReader* reader_ = nullptr;
};

} // namespace tavik::history
