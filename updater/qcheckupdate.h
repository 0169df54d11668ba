#pragma once

// The update check: a small modal dialog with a busy bar. Building it starts
// the check: the version file named by the "UpdateLink" setting (+ ".txt")
// is fetched into the update folder, its version lines are compared with the
// installed "Version", and the dialog then either opens the offer
// (QShowUpdate) or says "No update available.". A failed check closes the
// dialog without a message.
//
// The caller runs exec(); the dialog hides itself when the check ends, which
// ends exec(). Everything runs on the GUI thread.

#include "ui_checkupdate.h"

#include <QDialog>
#include <QString>
#include <QTimer>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

class QCheckUpdate : public QDialog, public Ui::CheckUpdate
{
    Q_OBJECT

public:
    explicit QCheckUpdate(QWidget *parent);
    ~QCheckUpdate() override;

    // Sets updateInfoPath and installerPath to their first values.
    void InitUpdatePaths();
    // Creates the network client and starts the check.
    void CreateHttp();
    // Sends the request for the version file.
    void CheckForUpdate();

public slots:
    // The request finished (completely, with an error, or aborted).
    void httpRequestFinished();
    // The response header arrived: anything but status 200 ends the check.
    void readResponseHeader();

private:
    void storeReceived();
    void removeAnswer();
    void refuseUnsafeFolder();
    void showNoUpdate();

    QNetworkAccessManager *http = nullptr;
    QNetworkReply *reply = nullptr;
    bool requestAborted = false;
    QString localFile;
    bool busy = false;
    QFile *file = nullptr;
    QString line1Version;
    QString line2Version;
    int parsedCount = 0;
    bool headerSeen = false;
    // Ends a check whose answer is not complete in time.
    QTimer deadline;
};
