/*
 * Sends every information box through one stored std::function: an installed capture gets the
 * title and text, and otherwise a modal plain-text box runs.
 */
#include "message_box.h"

#include <QMessageBox>

#include <utility>

namespace tavik {

namespace {
Message_Capture& capture()
{
    static Message_Capture installed;
    return installed;
}
} // namespace

void information_box(QWidget* parent, const QString& title, const QString& text)
{
    if (capture()) {
        capture()(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // Texts carry file names and archive errors, never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

Message_Capture set_message_capture(Message_Capture next)
{
    // Swaps in the new capture and returns the old one, so a test can restore it.
    return std::exchange(capture(), std::move(next));
}

} // namespace tavik
