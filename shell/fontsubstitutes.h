#pragma once

// The forms name the fonts of the system they were drawn on (Segoe UI,
// Lucida Grande, MS Shell Dlg 2). Debian has none of them, and its default
// stand-in is wider, which cuts off labels of fixed width: map them to a sans
// face of Arial's metrics instead. Call once, after the application exists.
void installFontSubstitutes();
