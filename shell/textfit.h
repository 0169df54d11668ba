#pragma once

// Keeping texts inside the fixed geometries the forms give them. The forms
// were drawn for one font at 96 dpi; a text that a scale, a font or a long
// file name makes wider than its widget grows the widget or wraps, so that
// nothing is cut off.

#include <QString>

class QFont;
class QLabel;

namespace textfit {

// `text` with line breaks added so that no line is wider than `width` pixels
// in `font`. Lines break at blanks where they can and anywhere else where a
// word (a path) is wider than the line; a continued line keeps the leading
// blanks of its paragraph. Lines that fit stay as they are.
QString wrapToWidth(const QString &text, const QFont &font, int width);

// Grows `label` until its text fits, on the sides its alignment leaves free
// (a left-aligned label to the right, a centred one about its centre), and
// keeps it inside its parent. Returns false when the parent is too small.
bool growLabelToFit(QLabel *label);

} // namespace textfit
