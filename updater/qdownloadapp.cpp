#include "qdownloadapp.h"

#include "dialogscale.h"
#include "productsettings.h"
#include "qshowupdate.h"
#include "updateaddress.h"
#include "updatelimits.h"
#include "updatestate.h"
#include "versionfile.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

QDownloadApp::QDownloadApp(QWidget *parent)
    : QDialog(parent)
{
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, &QDownloadApp::transferStalled);
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    // The dialog has no close button of its own: once there is nothing more
    // to wait for, OK closes it.
    OkButton->hide();
    connect(OkButton, &QPushButton::clicked, this, &QDialog::reject);
    CreateHttp();
    CenterOnDesktop();
}

QDownloadApp::~QDownloadApp() = default;

void QDownloadApp::CreateHttp()
{
    http = new QNetworkAccessManager(this);
    StartDownload();
}

void QDownloadApp::CenterOnDesktop()
{
    updater::centerOnDesktop(this);
    if (dpiScale != 1.0f)
        DPISetting();
}

void QDownloadApp::DPISetting()
{
    // 366 high, not the form's 367: the size every scaled build has had.
    applyDialogScale(this, 491, 366,
                     {label, InfoLabel, DownLoadLabel, TimeElapsedLabel, TransferRateLabel,
                      ExeDownLoadProgressBar, DownLoadProgressLabel, OkButton});
}

void QDownloadApp::clearProgressTexts()
{
    const QString blank = QStringLiteral(" ");
    InfoLabel->setText(blank);
    DownLoadLabel->setText(blank);
    TimeElapsedLabel->setText(blank);
    TransferRateLabel->setText(blank);
    ExeDownLoadProgressBar->hide();
}

void QDownloadApp::setStatusText(const QString &text)
{
    // What is shown here may come from the server (a reason phrase, a file
    // name): it is text, never markup or a link.
    DownLoadProgressLabel->setTextFormat(Qt::PlainText);
    DownLoadProgressLabel->setText(text);
}

void QDownloadApp::offerClose()
{
    OkButton->show();
}

QString QDownloadApp::setFailureTexts(const QString &reason)
{
    clearProgressTexts();
    const QString text = tr("Failed: ") + reason;
    setStatusText(text);
    offerClose();
    return text;
}

void QDownloadApp::showFailureBox(const QString &text)
{
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QDownloadApp::showFailure(const QString &reason)
{
    showFailureBox(setFailureTexts(reason));
}

void QDownloadApp::discardFile()
{
    if (!file)
        return;
    file->close();
    // Opened from a descriptor, the file object does not know its name.
    QFile::remove(localPath);
    delete file;
    file = nullptr;
}

void QDownloadApp::abortTransfer(const QString &reason)
{
    // Once per download: the reply's end, reported later, only tidies up.
    if (requestAborted)
        return;
    requestAborted = true;
    stallTimer.stop();
    if (reply)
        reply->abort();
    discardFile();
    // The box waits for the event loop: its own loop must not run inside a
    // signal of the reply, which may be deleted meanwhile.
    const QString text = setFailureTexts(reason);
    QMetaObject::invokeMethod(this, [this, text] { showFailureBox(text); }, Qt::QueuedConnection);
}

void QDownloadApp::transferStalled()
{
    if (reply) {
        abortTransfer(tr("Download timed out"));
    } else if (checkReply) {
        checkStalled = true;
        checkReply->abort();
    }
}

void QDownloadApp::restartStallWindow()
{
    windowBytes = 0;
    stallTimer.start(updater::stallTimeoutMs());
}

void QDownloadApp::StartDownload()
{
    const QString folder = updater::updateFolderPath();
    localPath = folder + QLatin1Char('/') + installerName;

    // The installer is run from this folder: it must be ours alone, so that
    // the file checked is the file started.
    if (!platform::ensurePrivateFolder(folder)) {
        clearProgressTexts();
        setStatusText(QStringLiteral("Unable to save the file ") + localPath + QStringLiteral(" : ")
                      + tr("the folder is a link or belongs to another user"));
        offerClose();
        return;
    }

    if (QFile::exists(installerPath))
        QFile::remove(installerPath);
    if (QFile::exists(updateInfoPath))
        QFile::remove(updateInfoPath);

    const QString link = updater::readProductSetting(QStringLiteral("UpdateLink"));
    downloadUrl = updater::installerUrl(link, installerName);
    // The check lets only plain names through; a name set any other way is
    // refused here as well, before anything is written.
    if (!updater::isPlainFileName(installerName) || !updater::isUpdateAddress(downloadUrl)) {
        QMetaObject::invokeMethod(this, [this] { showFailure(tr("No valid update address")); },
                                  Qt::QueuedConnection);
        return;
    }

    file = new QFile(localPath, this);
    // A new file only, readable by us alone until it has been checked; what
    // stood at the name is removed, a link never followed.
    const int fd = platform::createNewFile(localPath);
    if (fd < 0 || !file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const QString error = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file->errorString();
        if (fd >= 0)
            ::close(fd);
        clearProgressTexts();
        setStatusText(QStringLiteral("Unable to save the file ") + localPath + QStringLiteral(" : ") + error);
        offerClose();
        delete file;
        file = nullptr;
        return;
    }

    requestAborted = false;
    headerSeen = false;
    bytesReceived = 0;
    announcedLength = -1;
    QNetworkRequest request(downloadUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The installer's bytes as stored on the server, so that the length the
    // server gives is the length received and the bytes are those signed.
    request.setRawHeader("Accept-Encoding", "identity");
    reply = http->get(request);
    reply->setReadBufferSize(updater::kReadBufferBytes);
    restartStallWindow();
    connect(reply, &QNetworkReply::metaDataChanged, this, &QDownloadApp::readResponseHeader);
    connect(reply, &QNetworkReply::readyRead, this, &QDownloadApp::storeReceived);
    connect(reply, &QNetworkReply::finished, this, &QDownloadApp::httpDownloadRequestFinished,
            Qt::QueuedConnection);

    InfoLabel->setText(tr("Please wait process will take few ") + tr("seconds or minutes "));
}

void QDownloadApp::readResponseHeader()
{
    if (!reply || headerSeen || requestAborted)
        return;
    headerSeen = true;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        // Refused: the request ends here, with this one message.
        abortTransfer(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        announcedLength = length.toLongLong();
        if (announcedLength > updater::installerCapBytes()) {
            abortTransfer(tr("Installer too large"));
            return;
        }
    }
    downloadTimer.start();
}

void QDownloadApp::storeReceived()
{
    if (!reply)
        return;
    const QByteArray received = reply->readAll();
    if (requestAborted || !file || !file->isOpen())
        return;
    // Limits hold while the bytes arrive, not once they are all on disk.
    const qint64 total = bytesReceived + received.size();
    if (total > updater::installerCapBytes()) {
        abortTransfer(tr("Installer too large"));
        return;
    }
    if (announcedLength >= 0 && total > announcedLength) {
        abortTransfer(tr("More data than announced"));
        return;
    }
    // A full disk ends the transfer as a failed one.
    if (file->write(received) != received.size()) {
        reply->abort();
        return;
    }
    windowBytes += received.size();
    if (windowBytes >= updater::kMinProgressBytes)
        restartStallWindow();
    // Progress is reported for every piece received, as it arrives: the
    // reply's own progress signal is held back to one per 100 ms and can miss
    // the last piece before a pause.
    bytesReceived = total;
    updateDataReadProgress(bytesReceived, announcedLength);
}

void QDownloadApp::updateDataReadProgress(qint64 done, qint64 total)
{
    if (requestAborted)
        return;
    // An unknown size (-1) shows as 0: a busy bar and a total of 0.00 MB.
    if (total < 0)
        total = 0;

    // The bar counts in ints; larger sizes are shown in KiB steps.
    qint64 barDone = done;
    qint64 barTotal = total;
    while (barTotal > std::numeric_limits<int>::max() || barDone > std::numeric_limits<int>::max()) {
        barTotal /= 1024;
        barDone /= 1024;
    }
    ExeDownLoadProgressBar->reset();
    ExeDownLoadProgressBar->setMaximum(static_cast<int>(barTotal));
    ExeDownLoadProgressBar->setValue(static_cast<int>(barDone));

    const double doneMB = static_cast<double>(done) / 1048576;
    const double totalMB = static_cast<double>(total) / 1048576;
    const qint64 elapsedMs = elapsedClock ? elapsedClock() : downloadTimer.isValid() ? downloadTimer.elapsed() : 0;
    const qint64 seconds = elapsedMs / 1000;

    TimeElapsedLabel->setText(tr("Time Elapsed: ") + QString::number(seconds) + tr(" sec ") + QStringLiteral("(")
                              + QString::number(doneMB, 'f', 2) + tr(" MB of  ") + QString::number(totalMB, 'f', 2)
                              + tr(" MB copied) "));

    if (seconds != 0) {
        const qint64 rate = static_cast<qint64>(doneMB) * 1024 / seconds;
        if (rate > 0)
            TransferRateLabel->setText(tr("Transfer Rate: ") + QString::number(rate) + tr(" KB/sec "));
    }
}

void QDownloadApp::httpDownloadRequestFinished()
{
    if (requestAborted)
        discardFile();

    QNetworkReply *finished = qobject_cast<QNetworkReply *>(sender());
    if (!finished || finished != reply)
        return;
    // Whatever came with the end is stored, and counted, first.
    storeReceived();
    const bool error = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    reply = nullptr;
    stallTimer.stop();
    // Refused or stopped: said once already, and nothing more is asked for.
    if (requestAborted)
        return;

    // Qt may end a reply whose connection closed inside the body without an
    // error: a transfer is whole only with every byte its header announced.
    const bool cutShort = announcedLength >= 0 && bytesReceived != announcedLength;
    if (error || cutShort) {
        abortTransfer(headerSeen ? tr("Download incomplete") : tr("No answer from the update server"));
        return;
    }

    if (file)
        file->close();
    delete file;
    file = nullptr;
    // Complete, but not yet trusted: the signed manifest decides whether it runs.
    requestCheckFile(updater::manifestUrl(downloadUrl));
}
