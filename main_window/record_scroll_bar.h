#pragma once
// A horizontal scroll bar whose minimum and maximum are set apart, either of them the
// lower: the value stays within the range they span, so a minimum of 1 with a maximum
// of 0 offers 0 and 1. A new maximum that moves the value emits valueChanged at once,
// inside the call that set it, as a user's move does.

#include <QScrollBar>

namespace tavik {

class RecordScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit RecordScrollBar(QWidget* parent = nullptr);

    int bar_minimum() const { return minimum_; }
    int bar_maximum() const { return maximum_; }
    void set_bar_minimum(int minimum);
    void set_bar_maximum(int maximum);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void apply_range();

    int minimum_ = 1;
    int maximum_ = 32767;
};

} // namespace tavik
