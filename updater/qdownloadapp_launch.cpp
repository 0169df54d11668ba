#include "qdownloadapp.h"

#include "appstate.h"
#include "recoverythread.h"
#include "updateaddress.h"
#include "updatelimits.h"
#include "updatemanifest.h"
#include "updatesignature.h"
#include "updatestate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace {

// A signature file is 64 bytes, or a line of text; a manifest a few short
// lines. Anything much larger is neither.
constexpr qint64 kMaxCheckFileBytes = 4096;
static_assert(kMaxCheckFileBytes >= updater::kMaxManifestBytes, "a whole manifest fits");

// How often an installer that waits for a stopped run looks whether it is over.
constexpr int kRunPollMs = 100;

// A repair or save run is going on: its worker thread is running.
bool runInProgress()
{
    return recoveryThread && recoveryThread->isRunning();
}

} // namespace

void QDownloadApp::requestCheckFile(const QUrl &url)
{
    checkData.clear();
    checkStalled = false;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    checkReply = http->get(request);
    checkReply->setReadBufferSize(kMaxCheckFileBytes);
    // Small files: each must be complete within one stall window.
    restartStallWindow();
    connect(checkReply, &QNetworkReply::readyRead, this, &QDownloadApp::storeCheckFile);
    connect(checkReply, &QNetworkReply::finished, this, &QDownloadApp::checkFileFinished, Qt::QueuedConnection);
}

void QDownloadApp::storeCheckFile()
{
    if (!checkReply)
        return;
    checkData += checkReply->readAll();
    if (checkData.size() > kMaxCheckFileBytes)
        checkReply->abort();
}

void QDownloadApp::failVerification(const QString &reason)
{
    // Nothing unverified stays behind to be started by anyone later.
    QFile::remove(localPath);
    showFailure(reason);
}

void QDownloadApp::checkFileFinished()
{
    QNetworkReply *finished = qobject_cast<QNetworkReply *>(sender());
    if (!finished || finished != checkReply)
        return;
    storeCheckFile();
    const bool found = checkReply->error() == QNetworkReply::NoError
        && checkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    checkReply->deleteLater();
    checkReply = nullptr;
    stallTimer.stop();

    if (checkStalled) {
        failVerification(tr("Download timed out"));
        return;
    }
    if (manifestData.isEmpty()) {
        if (!found || checkData.isEmpty()) {
            failVerification(tr("Manifest not found"));
            return;
        }
        manifestData = checkData;
        requestCheckFile(updater::signatureUrl(downloadUrl));
        return;
    }
    if (!found) {
        failVerification(tr("Signature not found"));
        return;
    }
    verifyInstaller();
}

void QDownloadApp::verifyInstaller()
{
    const QByteArray signature = updater::decodeSignature(checkData);
    if (signature.isEmpty()) {
        failVerification(tr("Invalid signature"));
        return;
    }
    const QByteArray key = updater::updatePublicKey();
    if (key.isEmpty()) {
        failVerification(tr("No update key"));
        return;
    }
    if (!updater::verifyDetachedSignature(manifestData, signature, key)) {
        failVerification(tr("Invalid signature"));
        return;
    }
    // Signed, so written by the holder of the key: still, nothing in it is
    // taken on trust that the parser does not check.
    const std::optional<updater::UpdateManifest> manifest = updater::parseManifest(manifestData);
    if (!manifest) {
        failVerification(tr("Invalid manifest"));
        return;
    }
    if (manifest->installer != installerName) {
        failVerification(tr("The manifest is for another installer"));
        return;
    }
    // The version file is not signed: the manifest says what the installer
    // installs, and it must be what was offered and newer than this program.
    // An old installer, signed in its day, is refused however it is offered.
    if (manifest->version != updater::offeredVersion()) {
        failVerification(tr("The installer is not the version offered"));
        return;
    }
    if (updater::compareVersions(manifest->version, updater::runningVersion()) <= 0) {
        failVerification(tr("The installer is not newer than this version"));
        return;
    }

    // The bytes checked and the identity of the file they came from are taken
    // from one open descriptor; the start insists on that same file.
    QByteArray contents;
    platform::FileIdentity identity;
    if (!platform::readOwnedFile(localPath, updater::installerCapBytes(), &contents, &identity)) {
        failVerification(tr("Installer unreadable"));
        return;
    }
    const bool whole = contents.size() == manifest->size
        && QCryptographicHash::hash(contents, QCryptographicHash::Sha256) == manifest->sha256;
    contents.clear();
    if (!whole) {
        failVerification(tr("Invalid signature"));
        return;
    }
    installWhenWorkAllows(identity);
}

void QDownloadApp::installWhenWorkAllows(const platform::FileIdentity &identity)
{
    // The installer replaces the program, which then quits: repaired copies
    // that wait unsaved, or a run under way, would be lost without a word.
    if (!runInProgress() && !unsavedCopiesRemain()) {
        installAndQuit(identity);
        return;
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("Pellumbra"),
                         tr("Install the update now? Repaired files that were not saved will be lost."),
                         QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) {
        installAtQuit(identity);
        return;
    }
    if (runInProgress())
        installAfterRun(identity);
    else
        installAndQuit(identity);
}

void QDownloadApp::installAfterRun(const platform::FileIdentity &identity)
{
    // The run stops as the Stop button stops it, between files or steps.
    stopRequested = true;
    setStatusText(tr("The update starts as soon as the repair or save under way has stopped."));
    if (!runWait) {
        runWait = new QTimer(this);
        connect(runWait, &QTimer::timeout, this, [this, identity] {
            if (runInProgress())
                return;
            runWait->stop();
            installAndQuit(identity);
        });
    }
    runWait->start(kRunPollMs);
}

void QDownloadApp::installAtQuit(const platform::FileIdentity &identity)
{
    clearProgressTexts();
    setStatusText(tr("The update will be installed when you quit Pellumbra."));
    offerClose();
    // Escape may have hidden the dialog while the download went on: it
    // comes back to say so, without blocking the window behind it.
    if (!isVisible()) {
        setWindowModality(Qt::NonModal);
        show();
    }
    // However the user quits (the close button, the system's close command);
    // a program that is killed starts nothing.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this, identity] { startInstaller(identity); }, Qt::SingleShotConnection);
}

void QDownloadApp::installAndQuit(const platform::FileIdentity &identity)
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
    if (!startInstaller(identity)) {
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

bool QDownloadApp::startInstaller(const platform::FileIdentity &identity)
{
    // The run permission goes to the checked file only, and the start is
    // refused if the path now names any other file. The folder is ours alone,
    // so no other user can change it between the two.
    if (!platform::makeOwnedFileRunnable(localPath, identity))
        return false;
    const platform::FileIdentity now = platform::ownedFileIdentity(localPath);
    if (!now.valid || now.device != identity.device || now.inode != identity.inode)
        return false;
    // Its path is the program itself, one argument, no shell: blanks in the
    // temporary folder's path need no quoting.
    installer = new QProcess(this);
    installer->setProgram(localPath);
    return installer->startDetached();
}
