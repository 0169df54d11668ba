#pragma once

// Display scaling shared by the main window and every dialog.
//
// Every window is drawn for a 96 dpi screen. `dpiScale` (appstate.h) holds the
// factor the program draws at, fixed once at start-up: of 1.0, 1.25, 1.5,
// 1.75 and 2.0, the one nearest to what the screen asks for (its logical
// resolution / 96), since only those five have pictures drawn for them and a
// window drawn at any other factor would stretch its controls over pictures
// that do not. A scaled pixel value is v * dpiScale computed in double and
// truncated toward zero, so -10 at 1.25 becomes -12.
//
// Picture sets exist for the factors 1.25, 1.5, 1.75 and 2.0, under
// ":/Images/125 dpi" ... ":/Images/200 dpi"; 1.0 uses the pictures directly
// under ":/Images". Fonts follow the same factor (fontscale.h).
//
// How a dialog scales itself (its DPISetting step), while it is being built:
//
//     if (applyDialogScale(this, 431, 165, {ui->okBtn, ui->textLbl, ...})) {
//         const QString set = pictureSetFolder();
//         if (!set.isEmpty())
//             ui->iconLbl->setPixmap(QPixmap(setPicturePath("info.png")));
//     }
//
// applyDialogScale does nothing and returns false at exactly 1.0; otherwise it
// fixes the dialog's size at the scaled design size, scales each listed
// widget's current geometry in the order given, and returns true. Swapping
// pictures is left to the dialog, since each names its own.

#include <QRect>
#include <QString>

#include <initializer_list>

class QWidget;

extern float dpiScale;

// What a screen of `logicalDpi` dots per inch asks for: the int as float,
// divided by 96.0 in double, stored in single precision.
float scaleFromDpi(int logicalDpi);

// The factor drawn at for a screen that asks for `asked`: the nearest of 1.0,
// 1.25, 1.5, 1.75 and 2.0 (a tie goes to the larger), 1.0 below and 2.0
// above that range.
float chosenScale(float asked);

// Reads the primary screen's horizontal logical resolution, rounded to whole
// dots per inch, and returns the factor chosen for it; 1.0 when there is no
// screen.
float screenScale();

// What the primary screen asks for, before the choice: its resolution / 96,
// 1.0 without a screen.
float askedScreenScale();

// trunc(v * s) with the product taken in double.
int scaledPixels(int v, float s = dpiScale);
QRect scaledRect(const QRect &r, float s = dpiScale);

// Sets `w`'s geometry to its current geometry scaled. Must run once only per
// widget: it scales whatever it finds.
void scaleWidgetGeometry(QWidget *w, float s = dpiScale);

// The dialog rule above. Null entries in `widgets` are skipped.
bool applyDialogScale(QWidget *dialog, int designWidth, int designHeight,
                      std::initializer_list<QWidget *> widgets);

// "125 dpi", "150 dpi", "175 dpi" or "200 dpi" when `s` is exactly one of the
// set factors, otherwise empty.
QString pictureSetFolder(float s = dpiScale);

// ":/Images/<set>/<name>" for a set factor, ":/Images/<name>" otherwise.
QString setPicturePath(const QString &name, float s = dpiScale);
