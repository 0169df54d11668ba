#pragma once

// The installer download: fetches the installer named by `installerName`
// from the update server into the update folder, showing the elapsed time,
// the megabytes copied and the rate. A complete installer is run only when
// the detached Ed25519 signature published beside it (address + ".sig")
// verifies against the update key; it is then started on its own and the
// program quits so that it can be replaced. A refused, failed or unsigned
// download leaves the dialog on screen with its texts cleared and runs
// nothing; Escape is the way out.

#include "ui_downloadapp.h"

#include "platform.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QUrl>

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

private slots:
    void httpDownloadRequestFinished();
    void readResponseHeader();
    void updateDataReadProgress(qint64 done, qint64 total);
    void DPISetting();

private:
    void storeReceived();
    void clearProgressTexts();
    // "Failed: " + reason in the status label and in an information box.
    void showFailure(const QString &reason);

    // Signature check and start (qdownloadapp_launch.cpp).
    void requestSignature();
    void signatureRequestFinished();
    void storeSignature();
    void failVerification(const QString &reason);
    void launchVerified(const platform::FileIdentity &identity);

    bool requestAborted = false;
    QElapsedTimer downloadTimer;
    QNetworkAccessManager *http = nullptr;
    QFile *file = nullptr;
    QProcess *installer = nullptr;

    QNetworkReply *reply = nullptr;
    bool headerSeen = false;
    qint64 bytesReceived = 0;
    QUrl downloadUrl;
    QString localPath;
    QNetworkReply *signatureReply = nullptr;
    QByteArray signatureData;
};
