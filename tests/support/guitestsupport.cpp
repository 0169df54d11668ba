/*
 * Diverts file URLs opened through QDesktopServices to a catcher for as long as it lives. Writes
 * widget screenshots only when an environment variable names a folder.
 */
#include "guitestsupport.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

UrlCatcher::UrlCatcher()
{
    // The handler is found by slot name, so open must stay a slot.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void UrlCatcher::open(const QUrl &url)
{
    urls.append(url);
}

namespace testsupport {

QString screenshotFolder()
{
    return qEnvironmentVariable("PELLUMBRA_SCREENSHOT_DIR");
}

bool saveScreenshot(QWidget *widget, const QString &stem)
{
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        return true;
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        qWarning("%s: window not exposed", qPrintable(stem));
    // Uses the rounded logical resolution of the primary screen: at 120 dpi, a stem "main" becomes
    // main-120dpi.png.
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    const QString path = QStringLiteral("%1/%2-%3dpi.png").arg(folder, stem).arg(dpi);
    if (widget->grab().save(path))
        return true;
    qWarning("cannot write %s", qPrintable(path));
    return false;
}

} // namespace testsupport
