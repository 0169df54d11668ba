#pragma once

// Fonts that follow the display scale.
//
// The forms give their fonts in points, which the toolkit turns into pixels
// at the screen's resolution. The program draws at the factor nearest to the
// screen's (dialogscale.h), so on a screen of 110 dpi the windows are drawn
// for 120 dpi and their texts must be too, or they would not fill the room
// the geometries give them (or, at 288 dpi, overflow it by half). Where the
// screen's resolution is not 96 * dpiScale, a font given in points is drawn
// at the pixel size 96 * dpiScale would give it: points * 4/3 * dpiScale,
// rounded, as the toolkit rounds.

class QFont;
class QWidget;

namespace fontscale {

// Whether fonts given in points need to be converted on `widget`'s screen
// (on the primary screen when `widget` is null).
bool needed(const QWidget *widget = nullptr);

// `font` with a point size turned into the pixel size of dpiScale; a font
// with a pixel size is returned as it is.
QFont scaled(const QFont &font);

// Converts the fonts set on `root` and on each widget under it, parents
// first, where needed(). A widget that only inherits its font follows its
// parent. Runs before a window measures its texts; running it again
// changes nothing.
void scaleFonts(QWidget *root);

// From now on every widget follows dpiScale: the application's font is
// converted, and so is the font of every widget when it is first polished
// (the file dialogs, the toolkit's message boxes and any window that does
// not call scaleFonts itself). A font set on a widget after it has been
// shown is not converted. Does nothing where not needed().
void followEverywhere();

} // namespace fontscale
