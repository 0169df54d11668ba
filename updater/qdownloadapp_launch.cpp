#include "qdownloadapp.h"

#include "appstate.h"
#include "recoverythread.h"
#include "updateaddress.h"
#include "updatelimits.h"
#include "updatesignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace {

// A signature file is 64 bytes, or a line of text; anything much larger is
// not one.
constexpr qint64 kMaxSignatureBytes = 4096;

// How often a verified installer looks whether the run it waits for is over.
constexpr int kRunPollMs = 100;

// A repair or save run is going on: its worker thread is running.
bool runInProgress()
{
    return recoveryThread && recoveryThread->isRunning();
}

} // namespace

void QDownloadApp::requestSignature()
{
    signatureData.clear();
    signatureStalled = false;
    QNetworkRequest request(updater::signatureUrl(downloadUrl));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    signatureReply = http->get(request);
    signatureReply->setReadBufferSize(kMaxSignatureBytes);
    // The signature is small: it must be complete within one stall window.
    restartStallWindow();
    connect(signatureReply, &QNetworkReply::readyRead, this, &QDownloadApp::storeSignature);
    connect(signatureReply, &QNetworkReply::finished, this, &QDownloadApp::signatureRequestFinished,
            Qt::QueuedConnection);
}

void QDownloadApp::storeSignature()
{
    if (!signatureReply)
        return;
    signatureData += signatureReply->readAll();
    if (signatureData.size() > kMaxSignatureBytes)
        signatureReply->abort();
}

void QDownloadApp::failVerification(const QString &reason)
{
    // Nothing unverified stays behind to be started by anyone later.
    QFile::remove(localPath);
    showFailure(reason);
}

void QDownloadApp::signatureRequestFinished()
{
    QNetworkReply *finished = qobject_cast<QNetworkReply *>(sender());
    if (!finished || finished != signatureReply)
        return;
    const bool found = signatureReply->error() == QNetworkReply::NoError
        && signatureReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    signatureReply->deleteLater();
    signatureReply = nullptr;
    stallTimer.stop();

    if (signatureStalled) {
        failVerification(tr("Download timed out"));
        return;
    }
    if (!found) {
        failVerification(tr("Signature not found"));
        return;
    }
    const QByteArray signature = updater::decodeSignature(signatureData);
    if (signature.isEmpty()) {
        failVerification(tr("Invalid signature"));
        return;
    }
    const QByteArray key = updater::updatePublicKey();
    if (key.isEmpty()) {
        failVerification(tr("No update key"));
        return;
    }

    // The bytes checked and the identity of the file they came from are taken
    // from one open descriptor; the start below insists on that same file.
    QByteArray contents;
    platform::FileIdentity identity;
    if (!platform::readOwnedFile(localPath, updater::installerCapBytes(), &contents, &identity)) {
        failVerification(tr("Installer unreadable"));
        return;
    }
    if (!updater::verifyDetachedSignature(contents, signature, key)) {
        failVerification(tr("Invalid signature"));
        return;
    }
    contents.clear();
    launchWhenNoRun(identity);
}

void QDownloadApp::launchWhenNoRun(const platform::FileIdentity &identity)
{
    if (!runInProgress()) {
        launchVerified(identity);
        return;
    }
    // The installer replaces the program, which then quits: a repair or save
    // under way is let finish first.
    setStatusText(tr("The update starts as soon as the repair or save under way has ended."));
    // Escape may have hidden the box while the download went on: it comes
    // back to say why the program will quit, without blocking the run's own
    // controls.
    if (!isVisible()) {
        setWindowModality(Qt::NonModal);
        show();
    }
    if (!runWait) {
        runWait = new QTimer(this);
        connect(runWait, &QTimer::timeout, this, [this, identity] {
            if (runInProgress())
                return;
            runWait->stop();
            launchVerified(identity);
        });
    }
    runWait->start(kRunPollMs);
}

void QDownloadApp::launchVerified(const platform::FileIdentity &identity)
{
    const QString six = QStringLiteral("      ");
    InfoLabel->setText(six);
    DownLoadLabel->setText(six);
    InfoLabel->hide();
    DownLoadLabel->hide();
    TimeElapsedLabel->hide();
    TransferRateLabel->hide();
    ExeDownLoadProgressBar->hide();

    QThread::msleep(200);
    hide();

    // The run permission goes to the checked file only, and the start is
    // refused if the path now names any other file. The folder is ours alone,
    // so no other user can change it between the two.
    bool started = false;
    if (platform::makeOwnedFileRunnable(localPath, identity)) {
        const platform::FileIdentity now = platform::ownedFileIdentity(localPath);
        if (now.valid && now.device == identity.device && now.inode == identity.inode) {
            // Its path is the program itself, one argument, no shell: blanks in
            // the temporary folder's path need no quoting.
            installer = new QProcess(this);
            installer->setProgram(localPath);
            started = installer->startDetached();
        }
    }
    if (!started) {
        // Quitting now would leave the user with no program and no update.
        show();
        failVerification(tr("Unable to start the installer"));
        return;
    }

    QThread::msleep(200);
    // exit(), not quit(): every modal loop and the main loop end at once, and
    // no window is asked to close (the main window would ask to confirm).
    QCoreApplication::exit(0);
}
