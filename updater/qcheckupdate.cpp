#include "qcheckupdate.h"

#include "platform.h"
#include "productsettings.h"
#include "qshowupdate.h"
#include "textfit.h"
#include "updateaddress.h"
#include "updatelimits.h"
#include "updatestate.h"
#include "versionfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>

#include <unistd.h>

namespace {

// The version file is a few short lines; a server that sends more than this
// is not sending a version file.
constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

} // namespace

QCheckUpdate::QCheckUpdate(QWidget *parent)
    : QDialog(parent)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (reply)
            reply->abort();
    });
    setupUi(this);
    // The dialog keeps its size at every scale; its heading, in points,
    // grows with the screen's resolution.
    textfit::growLabelToFit(label);
    setModal(true);
    InitUpdatePaths();
    CreateHttp();
    parsedCount = 0;
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
}

QCheckUpdate::~QCheckUpdate() = default;

void QCheckUpdate::InitUpdatePaths()
{
    // Doubled separators, as the paths have always been written; they name
    // the same files as the single-slash paths the requests write to.
    updateInfoPath = updater::doubledUpdatePath(QStringLiteral("pvdq.txt"));
    installerPath = updater::doubledUpdatePath(QStringLiteral("pvdq.exe"));
}

void QCheckUpdate::CreateHttp()
{
    http = new QNetworkAccessManager(this);
    CheckForUpdate();
}

void QCheckUpdate::CheckForUpdate()
{
    hide();
    busy = true;

    // The folder is shared temporary space: use it only when it is ours alone,
    // so that no one else can plant a link or read what the server sent.
    const QString folder = updater::updateFolderPath();
    if (!platform::ensurePrivateFolder(folder)) {
        busy = false;
        QMetaObject::invokeMethod(this, &QCheckUpdate::refuseUnsafeFolder, Qt::QueuedConnection);
        return;
    }

    if (QFile::exists(updateInfoPath))
        QFile::remove(updateInfoPath);

    const QUrl url = updater::versionFileUrl(updater::readProductSetting(QStringLiteral("UpdateLink")));

    localFile = folder + QLatin1Char('/') + QFileInfo(url.path()).fileName();
    delete file;
    file = new QFile(localFile, this);
    // A new file each time: nothing an earlier answer left is kept, and a
    // link standing at the name is removed, never written through.
    const int fd = platform::createNewFile(localFile);
    if (fd < 0 || !file->open(fd, QIODevice::ReadWrite | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        busy = false;
        return;
    }

    requestAborted = false;
    headerSeen = false;

    if (!updater::isUpdateAddress(url)) {
        // Not an address the updater fetches from: the check fails as a
        // request to it would.
        QMetaObject::invokeMethod(this, [this] {
            if (file)
                removeAnswer();
            hide();
        }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    // Only a 200 answer is a version file; a redirect is refused like any
    // other status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    reply = http->get(request);
    reply->setReadBufferSize(kMaxVersionFileBytes);
    // The whole answer, header included, within the deadline; a check that
    // runs out of time fails as a dropped connection does.
    deadline.start(updater::checkDeadlineMs());
    connect(reply, &QNetworkReply::metaDataChanged, this, &QCheckUpdate::readResponseHeader);
    connect(reply, &QNetworkReply::readyRead, this, &QCheckUpdate::storeReceived);
    // Queued, so that the end of a request is handled from the event loop even
    // when abort() reports it at once.
    connect(reply, &QNetworkReply::finished, this, &QCheckUpdate::httpRequestFinished, Qt::QueuedConnection);
}

void QCheckUpdate::readResponseHeader()
{
    if (!reply || headerSeen)
        return;
    headerSeen = true;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
        return;
    busy = false;
    requestAborted = true;
    reply->abort();
    // Removed here as well as when the request ends: the end is reported
    // later, and the dialog may be gone by then.
    if (file)
        removeAnswer();
    hide();
}

void QCheckUpdate::storeReceived()
{
    if (!reply)
        return;
    const QByteArray received = reply->readAll();
    if (requestAborted || !file || !file->isOpen())
        return;
    if (file->size() + received.size() > kMaxVersionFileBytes || file->write(received) != received.size())
        reply->abort();
}

void QCheckUpdate::httpRequestFinished()
{
    minorUpdateFound = false;
    majorUpdateFound = false;

    if (requestAborted && file)
        removeAnswer();

    QNetworkReply *finished = qobject_cast<QNetworkReply *>(sender());
    if (!finished || finished != reply)
        return;
    deadline.stop();
    storeReceived();
    // Qt can end a reply whose connection closed inside the body without an
    // error: an answer is whole only with every byte its header announced
    // (unless it came compressed, when the bytes kept are more).
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const bool cut = announced.isValid() && (encoding.isEmpty() || encoding == "identity") && file
                     && file->isOpen() && file->size() != announced.toLongLong();
    const bool error = reply->error() != QNetworkReply::NoError || cut;
    reply->deleteLater();
    reply = nullptr;

    if (file)
        file->close();

    if (error) {
        if (file)
            removeAnswer();
        hide();
        return;
    }

    if (!busy)
        return;

    QFile answer(localFile);
    if (!answer.open(QIODevice::ReadWrite))
        return;

    const QString version = updater::readProductSetting(QStringLiteral("Version"));
    if (version.isEmpty()) {
        hide();
        return;
    }
    installedVersion = version;

    const QStringList lines = updater::readVersionLines(&answer);
    const QString line1 = lines.value(0);
    const QString line2 = lines.value(1);

    if (parsedCount != 0)
        return;
    parsedCount = 1;

    line1Version = line1.left(7);
    line2Version = line2.left(7);
    QString line1Name;
    QString line2Name;

    // Each of positions 2, 4 and 6 is compared on its own: 1.4.1.0 counts as
    // newer than 1.5.0.0, as the server's files have always been read.
    const auto minorNewer = [](const QString &offered) {
        for (const int position : {2, 4, 6}) {
            if (updater::versionDigit(offered, position) > updater::versionDigit(installedVersion, position))
                return true;
        }
        return false;
    };

    if (!line1Version.isEmpty()) {
        if (updater::versionDigit(line1Version, 0) > updater::versionDigit(installedVersion, 0)) {
            majorUpdateFound = true;
            line2Version = line1Version;
        } else if (minorNewer(line1Version)) {
            minorUpdateFound = true;
            updateVersion = line1Version;
        }
        line1Name = updater::installerNameOf(line1);
    }

    if (!line2Version.isEmpty()) {
        if (updater::versionDigit(line2Version, 0) > updater::versionDigit(installedVersion, 0)) {
            majorUpdateFound = true;
            majorVersion = line2Version;
        } else if (minorNewer(line2Version)) {
            // A newer line 2 within the installed major version leads to line
            // 1's update.
            minorUpdateFound = true;
            updateVersion = line1Version;
        }
        line2Name = updater::installerNameOf(line2);
        if (line2Name.isEmpty())
            line2Name = line1Name;
    }

    installerName.clear();
    QString chosen;
    if (majorUpdateFound)
        chosen = line2Name;
    else if (minorUpdateFound)
        chosen = line1Name;

    // The name becomes a local file name and part of the download address:
    // a server that names anything but a plain file gets no download.
    if ((majorUpdateFound || minorUpdateFound) && updater::isPlainFileName(chosen)) {
        installerPath = updater::doubledUpdatePath(chosen);
        installerName = chosen;
        QShowUpdate *offer = new QShowUpdate(this);
        hide();
        offer->exec();
        if (file)
            file->close();
        return;
    }

    minorUpdateFound = false;
    majorUpdateFound = false;
    hide();
    showNoUpdate();
}

void QCheckUpdate::removeAnswer()
{
    // Opened from a descriptor, the file object does not know its name.
    if (file)
        file->close();
    QFile::remove(localFile);
}

void QCheckUpdate::showNoUpdate()
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Pellumbra"));
    box.setWindowIcon(QIcon(QStringLiteral(":/Images/redpdf.png")));
    box.setText(QCoreApplication::translate("QCheckUpdate", "No update available.                         "));
    box.setIconPixmap(QPixmap(QStringLiteral(":/Images/info.png")));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void QCheckUpdate::refuseUnsafeFolder()
{
    hide();
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Pellumbra"));
    box.setWindowIcon(QIcon(QStringLiteral(":/Images/redpdf.png")));
    box.setText(tr("Cannot check for updates: the folder %1 is a link or belongs to another user.")
                    .arg(QDir::toNativeSeparators(updater::updateFolderPath())));
    box.setIconPixmap(QPixmap(QStringLiteral(":/Images/info.png")));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
