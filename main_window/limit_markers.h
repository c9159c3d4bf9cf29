#pragma once
// Limits in the main window: a small red or yellow mark beside each value box whose value
// lies in a band of limits.ini. The box keeps its own colours (its yellow means the
// selected parameter); the marks sit in the gap between box and unit, so nothing moves.

#include "limits_file.h"

#include <QColor>
#include <QObject>

#include <vector>

class QLineEdit;
class QWidget;

namespace tavik {

class Form1;

class LimitMarkers : public QObject {
    Q_OBJECT
public:
    LimitMarkers(Form1* form, history::LimitsFile limits);

    static const QColor kRed, kYellow;

    // The mark of value box i (hidden when its value is within limits).
    QWidget* marker(int i) const { return markers_.at(static_cast<std::size_t>(i)); }
    history::Level level(int i) const;

private:
    void update(int i);

    Form1* form_;
    history::LimitsFile limits_;
    std::vector<QWidget*> markers_;
    std::vector<history::Level> levels_;
};

} // namespace tavik
