#include "history_menu.h"

#include "form1.h"
#include "history_window.h"
#include "open_history.h"
#include "receive_menu.h"
#include "record_scroll_bar.h"
#include "text_box.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>

#include <algorithm>

namespace tavik {

QString with_frame_line(const QString& text, const QString& line)
{
    if (text.isEmpty())
        return line;
    return text.endsWith(QLatin1Char('\n')) ? text + line : text + QLatin1Char('\n') + line;
}

HistoryMenu::HistoryMenu(Form1* form, QMenuBar* bar) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("HistoryMenu"));
    // A command on the bar itself, like Info.
    action_ = bar->addAction(QStringLiteral("History\u2026"));
    action_->setObjectName(QStringLiteral("MnuHistory"));
    connect(action_, &QAction::triggered, this, &HistoryMenu::open);
}

HistoryMenu::~HistoryMenu()
{
    delete window_; // an export under way stops with the form; a read under way ends on its own
}

void HistoryMenu::open()
{
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    if (opening_)
        return; // the window comes when the archive answers
    opening_ = new history::HistoryOpening(
        form_->archive_location(), QApplication::applicationDirPath(),
        [this](std::unique_ptr<history::HistoryWindow> window, const QString& error) {
            opened(std::move(window), error);
        },
        this);
    connect(opening_, &history::HistoryOpening::slow, this, [this] {
        text_before_ = form_->Text7()->text();
        waiting_text_ = QStringLiteral("History: opening %1\u2026").arg(opening_->shown());
        form_->Text7()->setText(waiting_text_);
    });
}

void HistoryMenu::opened(std::unique_ptr<history::HistoryWindow> window, const QString& error)
{
    opening_->deleteLater();
    opening_ = nullptr;
    // The waiting text gives way; anything written over it meanwhile stays.
    const bool waiting_shown = !waiting_text_.isEmpty() && form_->Text7()->text() == waiting_text_;
    waiting_text_.clear();
    if (!window) {
        form_->Text7()->setText(QStringLiteral("History: %1").arg(error));
        return;
    }
    if (waiting_shown)
        form_->Text7()->setText(text_before_);
    window_ = window.release();
    window_->setAttribute(Qt::WA_DeleteOnClose);
    connect(window_, &history::HistoryWindow::frame_activated, this,
        [this](qint64, const QString& line) { append_frame_line(line); });
    window_->show();
}

void HistoryMenu::append_frame_line(const QString& line)
{
    TextBox* box = form_->Text8();
    const QString text = box->toPlainText();
    const QStringList lines = text.split(QLatin1Char('\n'));
    const auto frames = std::count_if(lines.begin(), lines.end(), is_frame_line);
    if (frames < kStoreSlots) {
        box->setPlainText(with_frame_line(text, line));
    } else {
        // Only the box's first frames become records: a full box makes room for this one
        // with its oldest, as reception does, or the grid would show another frame.
        box->setPlainText(with_newest_frame_lines(lines, {line}, kStoreSlots).join(QLatin1Char('\n')));
        form_->Text7()->setText(QStringLiteral("History: the box shows %1 frames; its %2 oldest gave way to this one")
                                    .arg(kStoreSlots)
                                    .arg(frames + 1 - kStoreSlots));
    }
    box->moveCursor(QTextCursor::End);
    // The grid and the chart show the frame just added.
    if (form_->HScroll1()->isEnabled())
        form_->HScroll1()->setValue(form_->shown_record_count());
}

} // namespace tavik
