#include "frame_box.h"

#include <QPainter>

namespace tavik {

void FrameBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& p = palette();
    const QFontMetrics metrics = fontMetrics();
    const QString caption = title();

    // The caption sits in a gap of the top edge, which runs through its middle.
    const int top = caption.isEmpty() ? 0 : metrics.height() / 2;
    const int gap_left = 6;
    const int gap_right = caption.isEmpty() ? gap_left : gap_left + metrics.horizontalAdvance(caption) + 4;

    auto outline = [&](const QRect& r) {
        painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
        painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
        if (caption.isEmpty()) {
            painter.drawLine(r.left(), r.top(), r.right(), r.top());
        } else {
            painter.drawLine(r.left(), r.top(), gap_left, r.top());
            painter.drawLine(gap_right, r.top(), r.right(), r.top());
        }
    };

    // Etched: a shadow line with a light line one pixel below and right of it.
    const QRect frame = rect().adjusted(0, top, -1, -1);
    painter.setPen(p.color(QPalette::Light));
    outline(frame.adjusted(1, 1, 0, 0));
    painter.setPen(p.color(QPalette::Mid));
    outline(frame.adjusted(0, 0, -1, -1));

    if (!caption.isEmpty()) {
        painter.setPen(p.color(QPalette::WindowText));
        painter.drawText(QRect(gap_left, 0, gap_right - gap_left, metrics.height()), Qt::AlignCenter, caption);
    }
}

} // namespace tavik
