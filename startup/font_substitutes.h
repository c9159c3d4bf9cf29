#pragma once
// The windows were designed with fonts that Linux systems rarely have; these stand in.

#include <QStringList>

namespace tavik {

// In order of preference. "MS Sans Serif" gets a narrow sans (the grid's captions fit their
// buttons only in one), "Consolas" a monospace, any other family a sans.
const QStringList& font_substitutes(const char* family);

// True for the one monospace family the windows use.
bool is_monospace_family(const char* family);

// Registers the substitutes of "MS Sans Serif", "Arial" and "Consolas" with Qt, once.
void install_font_substitutes();

} // namespace tavik
