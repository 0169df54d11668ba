#pragma once

// Shared pieces of the updater's tests: a private temporary folder per test
// (TMPDIR, which QDir::tempPath() follows), product settings in a temporary
// XDG_CONFIG_DIRS, a watcher that answers the modal boxes and dialogs the
// updater opens, and an Ed25519 key pair made with libsodium.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include <unistd.h>

class QDialog;

// XDG_CONFIG_DIRS is read once per process by QSettings, so it is set once,
// before the first settings are touched; TMPDIR is fresh for every test.
class UpdaterTestEnvironment
{
public:
    bool initProcess();
    // A new temporary folder for one test; `name` may hold blanks.
    bool initTest(const QString &name = QStringLiteral("tmp"));
    QString tempPath() const;
    // The update folder carries the user's id: users never share it.
    QString updateFolder() const { return tempPath() + QStringLiteral("/Korvane-%1").arg(::geteuid()); }
    // A file of the update folder as the updater's paths write it, with
    // doubled separators around the folder's name.
    QString doubledPath(const QString &name) const
    {
        return tempPath() + QStringLiteral("//Korvane-%1//").arg(::geteuid()) + name;
    }

    // Replaces the product settings with `values`.
    static void writeSettings(const QMap<QString, QString> &values);

private:
    QTemporaryDir m_base;
    std::unique_ptr<QTemporaryDir> m_test;
};

// Clears the updater's process-wide state, as at program start.
void resetUpdaterState();

// Watches for modal windows while the code under test runs its own loops:
// message boxes are recorded and answered with `answer` when they offer it,
// otherwise with their default (or only) button; an offer is recorded and
// answered with `offerAction`.
class ModalWatcher : public QObject
{
    Q_OBJECT

public:
    enum OfferAction { CancelOffer, AcceptOffer, EscapeOffer };

    explicit ModalWatcher(OfferAction action = CancelOffer, int timeoutMs = 20000);

    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QStringList boxTexts;
    QList<Qt::TextFormat> boxFormats;
    int offersSeen = 0;
    QString offerText;
    bool offerLinkVisible = false;
    QString offerLinkText;
    bool timedOut = false;

private:
    void poll();

    OfferAction m_action;
    QTimer m_timer;
    QDialog *m_lastOffer = nullptr;
    qint64 m_deadline = 0;
};

struct TestKeyPair {
    QByteArray publicKey;
    QByteArray secretKey;

    static TestKeyPair generate();
    QByteArray sign(const QByteArray &message) const;
    QString publicHex() const { return QString::fromLatin1(publicKey.toHex()); }
    // The private key as `openssl genpkey -algorithm ed25519` writes it.
    QByteArray pem() const;
};

// What the signing tool writes beside an installer.
struct SignedRelease {
    QByteArray manifest;
    QByteArray signature;
    QString error; // the tool's complaint when it wrote nothing
};

// Runs the project's signing tool on `installer`, saved as `name` in
// `folder`, for `version`, with `keys`.
SignedRelease signRelease(const QString &folder, const QString &name, const QByteArray &installer,
                          const QString &version, const TestKeyPair &keys);

// A shell script that writes its own path ($0) into `markerPath`.
QByteArray markerScript(const QString &markerPath);

// This process's resident memory in bytes (VmRSS), 0 when unknown.
qint64 residentBytes();
