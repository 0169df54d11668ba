#pragma once

// The forms were drawn on Windows: they name its fonts (Segoe UI, Lucida
// Grande, MS Shell Dlg 2), and every widget that names none takes the
// program's default, which there is MS Shell Dlg 2 at 8.25 points. Debian has
// none of them, and its own default (DejaVu Sans, 9 points) is wider and
// larger, which cuts off texts in boxes of fixed width ("Select all"). This
// maps the named families to a sans face of Arial's metrics and makes the
// Windows default the program's default, mapped the same way. Call once, after
// the application exists.
void installFontSubstitutes();
