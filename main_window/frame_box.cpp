#include "frame_box.h"

#include <QPainter>

namespace tavik {

void FrameBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& p = palette();
    const QFontMetrics metrics = fontMetrics();
    const QString caption = title();
    const int top = caption.isEmpty() ? 0 : metrics.height() / 2;
    const QRect r = rect().adjusted(0, top, -1, -1);

    // Etched: a shadow line with a light line one pixel below and right of it.
    painter.setPen(p.color(QPalette::Light));
    painter.drawRect(r.adjusted(1, 1, 0, 0));
    painter.setPen(p.color(QPalette::Mid));
    painter.drawRect(r.adjusted(0, 0, -1, -1));

    if (!caption.isEmpty()) {
        const int left = 8;
        const QRect text(left, 0, metrics.horizontalAdvance(caption) + 4, metrics.height());
        painter.fillRect(text, p.color(backgroundRole()));
        painter.setPen(p.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(text, Qt::AlignCenter, caption);
    }
}

} // namespace tavik
