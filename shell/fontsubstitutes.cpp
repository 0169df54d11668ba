#include "fontsubstitutes.h"

#include <QFont>
#include <QStringList>

void installFontSubstitutes()
{
    const QStringList stand_ins{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
    for (const char *family : {"Segoe UI", "Segoe UI Semibold", "Segoe UI Symbol", "Lucida Grande", "MS Shell Dlg 2"})
        QFont::insertSubstitutions(QString::fromLatin1(family), stand_ins);
}
