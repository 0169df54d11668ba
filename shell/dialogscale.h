#pragma once

// Display scaling shared by the main window and every dialog.
//
// Every window is drawn for a 96 dpi screen. `dpiScale` (appstate.h) holds the
// screen's logical resolution / 96, fixed once at start-up. A scaled pixel
// value is v * dpiScale computed in double and truncated toward zero, so at
// 100 dpi 96 becomes 99, not 100, and -10 at 1.25 becomes -12.
//
// Picture sets exist only for the exact factors 1.25, 1.5, 1.75 and 2.0, under
// ":/Images/125 dpi" ... ":/Images/200 dpi"; any other factor keeps the
// unscaled pictures directly under ":/Images".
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

// The factor for a screen of `logicalDpi` dots per inch: the int as float,
// divided by 96.0 in double, stored in single precision.
float scaleFromDpi(int logicalDpi);

// Reads the primary screen's horizontal logical resolution, rounded to whole
// dots per inch, and returns its factor; 1.0 when there is no screen.
float screenScale();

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
