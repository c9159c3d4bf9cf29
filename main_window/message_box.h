#pragma once
// The program's user-visible failures are information message boxes. They all go
// through here, so that tests can capture them instead of blocking on a dialog.

#include <QString>

#include <functional>

class QWidget;

namespace tavik {

// Shows a modal information message box with one OK button, or hands it to the capture.
void information_box(QWidget* parent, const QString& title, const QString& text);

using Message_Capture = std::function<void(const QString& title, const QString& text)>;

// Installs a capture (an empty one restores real boxes) and returns the previous one.
Message_Capture set_message_capture(Message_Capture capture);

} // namespace tavik
