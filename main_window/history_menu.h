#pragma once
// "History..." on the window's menu bar: the history window on the window's archive
// (ARCHIVE= of conf.ini, else the default). A point double-clicked there comes back as a
// line "HH:MM:SS <hex>" at the end of the input box, as a received frame does.

#include "history_window.h"
#include "open_history.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QMenuBar;

namespace tavik {

class Form1;

// The input box's text with line added as its last line.
QString with_frame_line(const QString& text, const QString& line);

class HistoryMenu : public QObject {
    Q_OBJECT
public:
    HistoryMenu(Form1* form, QMenuBar* bar);
    ~HistoryMenu() override;

    QAction* action() const { return action_; }
    // The open history window, if any.
    history::HistoryWindow* window() const { return window_; }

    // Opens the window (or raises the one open) once the archive has answered, the
    // window's thread going on meanwhile; the reason on the status line when the archive
    // cannot be opened.
    void open();
    // An open is under way.
    bool opening() const { return opening_ != nullptr; }
    void append_frame_line(const QString& line);

private:
    void opened(std::unique_ptr<history::HistoryWindow> window, const QString& error);

    Form1* form_;
    QAction* action_;
    QPointer<history::HistoryWindow> window_;
    QPointer<history::HistoryOpening> opening_;
    QString waiting_text_; // the status line while a slow open is under way
    QString text_before_;  // and what it said before
};

} // namespace tavik
