#pragma once
// Tooltips and screen-reader texts for the window's one-line boxes. The boxes keep their
// designed widths, so a long value shows only its beginning; the tooltip tells the whole
// text and what it is. Both follow every change of the box's text.

#include <QString>

class QLineEdit;

namespace tavik {

// A value box of the grid. Accessible name: the caption. Accessible description: the
// value and its unit ("-3 C"). Tooltip: "caption: value unit", or the caption alone while
// the box is empty.
void describe_value_box(QLineEdit* box, const QString& caption, const QString& unit);

// A line of text such as the status line: tooltip and accessible description are its
// whole text, the accessible name says what the line is.
void describe_text_line(QLineEdit* box, const QString& name);

} // namespace tavik
