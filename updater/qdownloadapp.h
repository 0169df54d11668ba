#pragma once

// The installer download: fetches the installer named by `installerName`
// from the update server into the update folder, showing the elapsed time,
// the megabytes copied and the rate. A complete installer is run only when
// its manifest (address + ".manifest") is signed (address + ".sig") with
// the update key, names this installer with its size and SHA-256, and
// names as its version the version offered, which must be newer than the
// running program (updatemanifest.h). It is then started on its own and the
// program quits so that it can be replaced; when a repair or save run is
// going on or repaired copies are not saved, the user is asked first, and
// an update the user puts off is started when the program next quits. A
// refused, failed, cut-short, stalled, oversized or unsigned download
// leaves the dialog on screen with its texts cleared, says why and runs
// nothing; its OK button or Escape closes it. Limits: updatelimits.h.

#include "ui_downloadapp.h"

#include "platform.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QProcess;

class QDownloadApp : public QDialog, public Ui::DownloadUpdate
{
    Q_OBJECT

public:
    explicit QDownloadApp(QWidget *parent);
    ~QDownloadApp() override;

    // Creates the network client and starts the download.
    void CreateHttp();
    // Clears old files, opens the local file and sends the request.
    void StartDownload();
    // Centres the dialog as the offer does, then scales it.
    void CenterOnDesktop();

    // For tests: the milliseconds the labels count from the answer's header
    // on, so that the figures shown do not depend on how busy the machine is.
    void setElapsedClockForTesting(std::function<qint64()> clock) { elapsedClock = std::move(clock); }

private slots:
    void httpDownloadRequestFinished();
    void readResponseHeader();
    void updateDataReadProgress(qint64 done, qint64 total);
    void DPISetting();

private:
    void storeReceived();
    void clearProgressTexts();
    // The status label's text, shown as plain text.
    void setStatusText(const QString &text);
    // "Failed: " + reason in the status label (returned) with the other
    // texts cleared; the box shows the same text.
    QString setFailureTexts(const QString &reason);
    void showFailureBox(const QString &text);
    void showFailure(const QString &reason);
    // Ends the transfer as a failure: the reply is aborted, the partial file
    // removed and the failure shown, once.
    void abortTransfer(const QString &reason);
    void discardFile();
    void transferStalled();
    void restartStallWindow();

    // Shows the OK button, the way out of a dialog that has nothing more to do.
    void offerClose();

    // Manifest and signature check, and the start (qdownloadapp_launch.cpp).
    void requestCheckFile(const QUrl &url);
    void checkFileFinished();
    void storeCheckFile();
    void verifyInstaller();
    void failVerification(const QString &reason);
    // Starts the checked installer and quits when no work of the user's is
    // at stake; otherwise asks first.
    void installWhenWorkAllows(const platform::FileIdentity &identity);
    // Yes during a run: the run is stopped, and the installer starts once
    // it has ended.
    void installAfterRun(const platform::FileIdentity &identity);
    // No: the installer starts when the program next quits.
    void installAtQuit(const platform::FileIdentity &identity);
    void installAndQuit(const platform::FileIdentity &identity);
    // Starts the installer when `localPath` still names the checked file.
    bool startInstaller(const platform::FileIdentity &identity);

    bool requestAborted = false;
    QElapsedTimer downloadTimer;
    std::function<qint64()> elapsedClock;
    QNetworkAccessManager *http = nullptr;
    QFile *file = nullptr;
    QProcess *installer = nullptr;

    QNetworkReply *reply = nullptr;
    bool headerSeen = false;
    qint64 bytesReceived = 0;
    // Content-Length of the answer, -1 when the server gave none.
    qint64 announcedLength = -1;
    // Ends a transfer that stops making progress; windowBytes counts what
    // arrived since it was last started.
    QTimer stallTimer;
    qint64 windowBytes = 0;
    bool checkStalled = false;
    QTimer *runWait = nullptr;
    QUrl downloadUrl;
    QString localPath;
    // The manifest, then its signature: small files fetched one after the
    // other once the installer is complete.
    QNetworkReply *checkReply = nullptr;
    QByteArray checkData;
    QByteArray manifestData;
};
