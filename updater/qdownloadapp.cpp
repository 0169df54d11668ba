#include "qdownloadapp.h"

#include "dialogscale.h"
#include "productsettings.h"
#include "qshowupdate.h"
#include "updateaddress.h"
#include "updatestate.h"
#include "versionfile.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

#include <limits>

QDownloadApp::QDownloadApp(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    OkButton->hide();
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

void QDownloadApp::showFailure(const QString &reason)
{
    clearProgressTexts();
    const QString text = tr("Failed: ") + reason;
    DownLoadProgressLabel->setText(text);
    QMessageBox::information(nullptr, QString(), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QDownloadApp::StartDownload()
{
    const QString folder = updater::updateFolderPath();
    localPath = folder + QLatin1Char('/') + installerName;

    // The installer is run from this folder: it must be ours alone, so that
    // the file checked is the file started.
    if (!platform::ensurePrivateFolder(folder)) {
        clearProgressTexts();
        DownLoadProgressLabel->setText(QStringLiteral("Unable to save the file ") + localPath + QStringLiteral(" : ")
                                       + tr("the folder is a link or belongs to another user"));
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

    if (QFile::exists(localPath))
        QFile::remove(localPath);

    file = new QFile(localPath, this);
    // A new file only, readable by us alone until it has been checked.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        clearProgressTexts();
        DownLoadProgressLabel->setText(QStringLiteral("Unable to save the file ") + localPath + QStringLiteral(" : ")
                                       + file->errorString());
        delete file;
        file = nullptr;
        return;
    }

    requestAborted = false;
    headerSeen = false;
    bytesReceived = 0;
    QNetworkRequest request(downloadUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The installer's bytes as stored on the server, so that the length the
    // server gives is the length received and the bytes are those signed.
    request.setRawHeader("Accept-Encoding", "identity");
    reply = http->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &QDownloadApp::readResponseHeader);
    connect(reply, &QNetworkReply::readyRead, this, &QDownloadApp::storeReceived);
    connect(reply, &QNetworkReply::finished, this, &QDownloadApp::httpDownloadRequestFinished,
            Qt::QueuedConnection);

    InfoLabel->setText(tr("Please wait process will take few ") + tr("seconds or minutes "));
}

void QDownloadApp::readResponseHeader()
{
    if (!reply || headerSeen)
        return;
    headerSeen = true;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        downloadTimer.start();
        return;
    }
    requestAborted = true;
    QNetworkReply *refused = reply;
    showFailure(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    // The box's own loop may have seen the request end already.
    if (reply == refused)
        refused->abort();
}

void QDownloadApp::storeReceived()
{
    if (!reply)
        return;
    const QByteArray received = reply->readAll();
    if (requestAborted || !file || !file->isOpen())
        return;
    // A full disk ends the transfer as a failed one.
    if (file->write(received) != received.size()) {
        reply->abort();
        return;
    }
    // Progress is reported for every piece received, as it arrives: the
    // reply's own progress signal is held back to one per 100 ms and can miss
    // the last piece before a pause.
    bytesReceived += received.size();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    updateDataReadProgress(bytesReceived, length.isValid() ? length.toLongLong() : -1);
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
    const qint64 seconds = downloadTimer.isValid() ? downloadTimer.elapsed() / 1000 : 0;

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
    if (requestAborted && file) {
        file->close();
        file->remove();
        delete file;
        file = nullptr;
    }

    QNetworkReply *finished = qobject_cast<QNetworkReply *>(sender());
    if (!finished || finished != reply)
        return;
    const bool error = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    reply = nullptr;

    if (file)
        file->close();

    if (error) {
        if (file)
            file->remove();
        clearProgressTexts();
        return;
    }

    delete file;
    file = nullptr;
    // Complete, but not yet trusted: the signature decides whether it runs.
    requestSignature();
}
