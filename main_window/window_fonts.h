#pragma once
// The window asks for the fonts it was designed with; where a system lacks them, the
// substitutes (font_substitutes.h) take their place.

#include "font_substitutes.h"

#include <QFont>

namespace tavik {

// The designer's family when it is installed, else its first installed substitute (or the
// designer's, if none is). Asked for a missing family, Qt searches every font for a
// fallback on each font it loads; naming one it has saves that at start-up. The first
// call reads the font database, so the window makes it after wait_for_font_configuration.
QString installed_family(const char* family);

// A font of the designer's family (through installed_family), size and weight.
QFont window_font(const char* family, double points, bool bold = false);

// The classic system font, which the grid uses too: the application's font for menus,
// message boxes and the history window.
QFont system_font();

// Reading the system's font configuration is the slowest step of a first start, and it
// needs no application object. The program starts it on a second thread before creating
// the application; the window waits for it just before its first control that measures
// text. Both are for the GUI thread; waiting without a start, or twice, does nothing.
void start_loading_font_configuration();
void wait_for_font_configuration();

} // namespace tavik
