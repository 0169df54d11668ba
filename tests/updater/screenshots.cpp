// Draws docs/updater-offer.png and docs/updater-download.png: the update
// offer for a minor update, and the download in progress against the loopback
// server (3,500,000 of 10,000,000 bytes after about 2.3 s). Run after
// changing the updater's forms:
//   cmake --build <build> --target updater_screenshots

#include "httptestserver.h"
#include "pictureresources.h"
#include "qdownloadapp.h"
#include "qshowupdate.h"
#include "updatestate.h"
#include "updatertestsupport.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>

namespace {

// The dialog with a plain title strip above it, since an offscreen grab has
// no window frame.
QImage framed(QWidget *dialog)
{
    // grab renders only the widget itself, without any window frame.
    const QPixmap body = dialog->grab();
    const int strip = 26;
    // The grey fill shows as a one-pixel border around the image. The light title strip fills rows
    // 1 to 25, and the grabbed dialog is drawn from row 26 down.
    QImage image(body.width() + 2, body.height() + strip + 1, QImage::Format_ARGB32);
    image.fill(QColor(190, 190, 190));
    QPainter painter(&image);
    painter.fillRect(1, 1, body.width(), strip - 1, QColor(245, 245, 245));
    painter.setPen(Qt::black);
    painter.drawText(QRect(10, 1, body.width() - 20, strip - 1), Qt::AlignVCenter, dialog->windowTitle());
    painter.drawPixmap(1, strip, body);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A missing folder argument returns 2, kept apart from the 1 used for setup or save failures.
    if (argc < 2) {
        qWarning("usage: %s <docs folder>", argv[0]);
        return 2;
    }
    registerPictureResources();
    const QString docs = QString::fromLocal8Bit(argv[1]);

    UpdaterTestEnvironment env;
    if (!env.initProcess() || !env.initTest())
        return 1;

    HttpTestServer server;
    HttpRoute installer;
    installer.body = QByteArray(3500000, 'x');
    // Declaring 10,000,000 bytes while sending 3,500,000 after 2,300 ms stalls the download
    // part-way, which gives a fixed state to grab.
    installer.declaredLength = 10000000;
    installer.sendBytes = 3500000;
    installer.bodyDelayMs = 2300;
    server.setRoute("/upgrade/pvdq/pellumbra-1.6.0.0.run", installer);
    QMap<QString, QString> settings;
    settings.insert(QStringLiteral("UpdateLink"), server.origin() + QStringLiteral("/upgrade/pvdq"));
    UpdaterTestEnvironment::writeSettings(settings);

    // These globals are set as a finished check would leave them after finding a minor update, so
    // the offer dialog has something to show.
    minorUpdateFound = true;
    updateVersion = QStringLiteral("1.6.0.0");
    installerName = QStringLiteral("pellumbra-1.6.0.0.run");
    installerPath = updater::doubledUpdatePath(installerName);
    updateInfoPath = updater::doubledUpdatePath(QStringLiteral("pvdq.txt"));

    QWidget owner;
    QShowUpdate offer(&owner);
    offer.show();
    // One pass of events lets the dialog lay itself out and paint before the grab.
    QApplication::processEvents();
    if (!framed(&offer).save(docs + QStringLiteral("/updater-offer.png")))
        return 1;
    offer.hide();

    QDownloadApp download(&owner);
    download.show();
    int result = 1;
    QTimer poll;
    // Every 50 ms the lambda checks the rate label. Once its text contains the expected figure, it
    // grabs the dialog, ends the stalled connection and quits.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!download.TransferRateLabel->text().contains(QStringLiteral("1536")))
            return;
        poll.stop();
        result = framed(&download).save(docs + QStringLiteral("/updater-download.png")) ? 0 : 1;
        // The body never completes on its own, so dropping the connection leaves nothing open at
        // quit.
        server.dropConnections();
        app.quit();
    });
    poll.start(50);
    // If the figure never appears, this fallback quits after 15 s with result still at 1.
    QTimer::singleShot(15000, &app, &QApplication::quit);
    app.exec();
    return result;
}
