#include "record_scroll_bar.h"

#include <QKeyEvent>

#include <algorithm>

namespace tavik {

RecordScrollBar::RecordScrollBar(QWidget* parent)
    : QScrollBar(Qt::Horizontal, parent)
{
    // Arrows and trough both move one record.
    setSingleStep(1);
    setPageStep(1);
    // A tab stop like the other controls: without it the keyboard could not choose a record.
    setFocusPolicy(Qt::StrongFocus);
    apply_range();
    setValue(minimum_);
}

void RecordScrollBar::keyPressEvent(QKeyEvent* event)
{
    // A scroll bar inverts its controls for the wheel's sake, which turns its Left and Right
    // keys round. They move the thumb the way they point, as the arrow buttons do.
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const bool towards_maximum = (event->key() == Qt::Key_Right) != isRightToLeft();
        triggerAction(towards_maximum ? SliderSingleStepAdd : SliderSingleStepSub);
        event->accept();
        return;
    }
    QScrollBar::keyPressEvent(event);
}

void RecordScrollBar::set_bar_minimum(int minimum)
{
    minimum_ = minimum;
    apply_range();
}

void RecordScrollBar::set_bar_maximum(int maximum)
{
    maximum_ = maximum;
    apply_range();
}

void RecordScrollBar::apply_range()
{
    // With the maximum below the minimum the bar still runs from the minimum on the left
    // to the maximum on the right. Mirrored, the bar draws its range that way round and
    // its arrows, trough and keys all move the thumb the way they point.
    const bool reversed = maximum_ < minimum_;
    setLayoutDirection(reversed ? Qt::RightToLeft : Qt::LeftToRight);
    // setRange clamps the value and emits valueChanged synchronously when it moves.
    setRange(std::min(minimum_, maximum_), std::max(minimum_, maximum_));
}

} // namespace tavik
