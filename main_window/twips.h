#pragma once
// Window geometry is laid out in twips; 15 twips make one logical pixel (96 dpi), and
// Qt scales logical pixels for other screens.

#include <QRect>

namespace tavik {

constexpr int kTwipsPerPixel = 15;

constexpr int px(int twips) { return twips / kTwipsPerPixel; }

constexpr QRect twips_rect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

} // namespace tavik
