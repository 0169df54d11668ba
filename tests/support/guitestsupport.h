#pragma once

// What the widget tests share: a catcher for the files the program asks the
// desktop to open, and the screenshots a test draws when asked to.

#include <QList>
#include <QObject>
#include <QString>
#include <QTest>
#include <QUrl>

class QWidget;

// Receives the file URLs the program asks the desktop to open, for as long
// as it lives, so that nothing opens for real.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url);
};

namespace testsupport {

// The folder PELLUMBRA_SCREENSHOT_DIR names, where tests draw their
// screenshots; empty when unset, and then none are drawn.
QString screenshotFolder();

// Draws `widget` (shown, and exposed, first) into the screenshot folder as
// "<stem>-<dpi>dpi.png", at the screen's resolution. True when it was
// written or no folder is set.
bool saveScreenshot(QWidget *widget, const QString &stem);

} // namespace testsupport

#define PELLUMBRA_REQUIRE_SCREENSHOT_FOLDER()                                                                         \
    do {                                                                                                               \
        if (testsupport::screenshotFolder().isEmpty())                                                                \
            QSKIP("set PELLUMBRA_SCREENSHOT_DIR to write the screenshots");                                          \
    } while (false)
