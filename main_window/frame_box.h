#pragma once
// A captioned frame drawn as a flat etched rectangle with its caption over the top edge.
// Drawn with a few lines: the style's group box, which scales an image over the whole
// frame, costs a millisecond or two on every paint of a window this size.

#include <QGroupBox>

namespace tavik {

class FrameBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tavik
