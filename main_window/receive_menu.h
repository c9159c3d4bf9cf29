#pragma once
// The window's "Receive" menu: choose a live source in a small dialog, and every frame it
// delivers becomes a line "HH:MM:SS <hex>" (its reception time, UTC) at the end of the
// input box, so the paste path (parse, grid, chart, report) takes it unchanged. While
// receiving, the box keeps the newest 100 frame lines; the status line tells the state.

#include "reception.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>

class QAction;
class QMenuBar;

namespace tavik {

class Form1;
class ReceptionArchiver;
namespace receive {
class Source;
}

// A line the box's parse takes for a frame.
bool is_frame_line(const QString& line);

// The lines of the box with the newest frame lines added, dropping the oldest lines
// until at most keep frame lines remain.
QStringList with_newest_frame_lines(QStringList lines, const QStringList& added, int keep);

// The line a received frame becomes in the box.
QString received_frame_line(const Reception& reception);

// The file the last used source is remembered in: conf.ini in $XDG_CONFIG_HOME/tavik
// (~/.config/tavik).
QString receive_settings_path();

// config_text_value (config_file.h) on a UTF-8 text.
QString config_value(const QString& text, const QString& key);

class ReceiveMenu : public QObject {
    Q_OBJECT
public:
    // Adds the menu to the bar; the box and status line are the form's.
    ReceiveMenu(Form1* form, QMenuBar* bar);
    ~ReceiveMenu() override;

    static constexpr int kKeptFrameLines = 100;
    // Frames that arrive together go into the box as one change.
    static constexpr int kBatchMs = 20;

    // Starts receiving from an address (what the dialogs build); false, with the reason
    // on the status line, when the address cannot be read.
    bool start(const QString& address);
    void stop();
    bool receiving() const { return source_ != nullptr; }
    std::uint64_t frames_received() const { return frames_; }
    // Stores every reception in the window's archive (ARCHIVE= of conf.ini, else the default).
    ReceptionArchiver* archiver() const { return archiver_; }

signals:
    // Each reception as it arrives, for whoever stores them.
    void received(const tavik::Reception& reception);

private:
    void ask(int kind);
    void take(const Reception& reception);
    void flush();
    void show_state(const QString& state);
    void source_finished(std::uint64_t started, const QString& failure);
    QString with_archive_problem(const QString& status) const;
    QString without_archive_problem(const QString& status) const;
    QString archive_problem_prefix() const;

    Form1* form_;
    QAction* stop_action_ = nullptr;
    std::unique_ptr<receive::Source> source_;
    QStringList pending_;
    QTimer batch_timer_;
    std::uint64_t frames_ = 0;
    std::uint64_t started_ = 0; // sources started so far: a late end of an earlier one is ignored
    QString state_;
    ReceptionArchiver* archiver_ = nullptr;
    QString archive_problem_; // the archive's failure, kept on the status line
};

} // namespace tavik
