#include "dialogscale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

float scaleFromDpi(int logicalDpi)
{
    return static_cast<float>(static_cast<double>(static_cast<float>(logicalDpi)) / 96.0);
}

float chosenScale(float asked)
{
    // In quarters: 1.375 (132 dpi) lies halfway and takes 1.5, so that text
    // drawn for the screen is never squeezed into less room than it asked for.
    const double quarters = std::floor(double(asked) * 4.0 + 0.5);
    return float(std::clamp(quarters, 4.0, 8.0) / 4.0);
}

float askedScreenScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0f;
    // With Qt's own scaling off this is the resolution the desktop reports,
    // the number the window geometries are drawn against. X servers without
    // a set resolution derive it from the screen's size in millimetres, which
    // gives fractions such as 95.99: round to the whole number meant.
    return scaleFromDpi(qRound(screen->logicalDotsPerInchX()));
}

float screenScale()
{
    return chosenScale(askedScreenScale());
}

int scaledPixels(int v, float s)
{
    // The cast truncates toward zero, for negative offsets too.
    return static_cast<int>(static_cast<double>(v) * static_cast<double>(s));
}

QRect scaledRect(const QRect &r, float s)
{
    return QRect(scaledPixels(r.x(), s), scaledPixels(r.y(), s),
                 scaledPixels(r.width(), s), scaledPixels(r.height(), s));
}

void scaleWidgetGeometry(QWidget *w, float s)
{
    if (w)
        w->setGeometry(scaledRect(w->geometry(), s));
}

bool applyDialogScale(QWidget *dialog, int designWidth, int designHeight,
                      std::initializer_list<QWidget *> widgets)
{
    if (dpiScale == 1.0f)
        return false;
    if (dialog)
        dialog->setFixedSize(scaledPixels(designWidth), scaledPixels(designHeight));
    for (QWidget *w : widgets)
        scaleWidgetGeometry(w);
    return true;
}

QString pictureSetFolder(float s)
{
    if (s == 1.25f)
        return QStringLiteral("125 dpi");
    if (s == 1.5f)
        return QStringLiteral("150 dpi");
    if (s == 1.75f)
        return QStringLiteral("175 dpi");
    if (s == 2.0f)
        return QStringLiteral("200 dpi");
    return QString();
}

QString setPicturePath(const QString &name, float s)
{
    const QString set = pictureSetFolder(s);
    if (set.isEmpty())
        return QStringLiteral(":/Images/") + name;
    return QStringLiteral(":/Images/") + set + QLatin1Char('/') + name;
}
