#pragma once
// The window asks for the fonts it was designed with; where a system lacks them, the
// substitutes registered here take their place.

#include <QFont>

namespace tavik {

// Registers once: "MS Sans Serif" and "Arial" to a sans, "Consolas" to a monospace.
void install_font_substitutes();

QFont window_font(const char* family, double points, bool bold = false);

} // namespace tavik
