#include "fontsubstitutes.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

void installFontSubstitutes()
{
    const QStringList stand_ins{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
    for (const char *family : {"Segoe UI", "Segoe UI Semibold", "Segoe UI Symbol", "Lucida Grande", "MS Shell Dlg 2"})
        QFont::insertSubstitutions(QString::fromLatin1(family), stand_ins);
    // The size is in points, so the toolkit scales it with the screen's
    // resolution; where that is not the one dpiScale stands for, the main
    // window turns it into the factor's pixels (fontscale.h).
    QFont windowsDefault(QStringLiteral("MS Shell Dlg 2"));
    windowsDefault.setPointSizeF(8.25);
    QApplication::setFont(windowsDefault);
}
