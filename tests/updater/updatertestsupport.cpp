#include "updatertestsupport.h"

#include "qshowupdate.h"
#include "updatestate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>

#include <sodium.h>

bool UpdaterTestEnvironment::initProcess()
{
    if (!m_base.isValid())
        return false;
    const QString config = m_base.path() + QStringLiteral("/xdg");
    QDir().mkpath(config);
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config));
    return true;
}

bool UpdaterTestEnvironment::initTest(const QString &name)
{
    m_test.reset();
    const QString dir = m_base.path() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX");
    m_test = std::make_unique<QTemporaryDir>(dir);
    if (!m_test->isValid())
        return false;
    qputenv("TMPDIR", QFile::encodeName(m_test->path()));
    return QDir::tempPath() == m_test->path();
}

QString UpdaterTestEnvironment::tempPath() const
{
    return m_test ? m_test->path() : QString();
}

void UpdaterTestEnvironment::writeSettings(const QMap<QString, QString> &values)
{
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                       QStringLiteral("Korvane Data Recovery"), QStringLiteral("Pellumbra"));
    settings.clear();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

void resetUpdaterState()
{
    updateInfoPath.clear();
    installerPath.clear();
    installerName.clear();
    installedVersion.clear();
    updateVersion.clear();
    majorVersion.clear();
    minorUpdateFound = false;
    majorUpdateFound = false;
}

ModalWatcher::ModalWatcher(OfferAction action, int timeoutMs)
    : m_action(action)
{
    m_deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer.start(20);
}

void ModalWatcher::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (QDateTime::currentMSecsSinceEpoch() > m_deadline) {
        // Something waits for an answer no one gives: end it so the test fails
        // instead of hanging.
        timedOut = true;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        return;
    }
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        if (!box->isVisible())
            return;
        boxTexts.append(box->text());
        boxFormats.append(box->textFormat());
        QAbstractButton *button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
        if (!button)
            button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        return;
    }
    if (auto *offer = qobject_cast<QShowUpdate *>(modal)) {
        if (!offer->isVisible() || offer == m_lastOffer)
            return;
        m_lastOffer = offer;
        ++offersSeen;
        offerText = offer->textEdit->toPlainText();
        offerLinkVisible = offer->label_4->isVisibleTo(offer);
        offerLinkText = offer->label_4->text();
        switch (m_action) {
        case CancelOffer:
            offer->CancelButton->click();
            break;
        case AcceptOffer:
            offer->UpdateButton->click();
            break;
        case EscapeOffer: {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(offer, &escape);
            break;
        }
        }
    }
}

TestKeyPair TestKeyPair::generate()
{
    TestKeyPair pair;
    if (sodium_init() < 0)
        return pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

QByteArray TestKeyPair::sign(const QByteArray &message) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

QByteArray TestKeyPair::pem() const
{
    // PKCS#8 for Ed25519 (RFC 8410): a fixed prefix, then the 32-byte seed,
    // which libsodium keeps as the first half of its secret key.
    const QByteArray der = QByteArray::fromHex("302e020100300506032b657004220420") + secretKey.left(32);
    return "-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n";
}

SignedRelease signRelease(const QString &folder, const QString &name, const QByteArray &installer,
                          const QString &version, const TestKeyPair &keys)
{
    SignedRelease release;
    const QString keyPath = folder + QStringLiteral("/release.pem");
    const QString path = folder + QLatin1Char('/') + name;
    QFile key(keyPath);
    QFile file(path);
    if (!key.open(QIODevice::WriteOnly) || key.write(keys.pem()) < 0 || !file.open(QIODevice::WriteOnly)
        || file.write(installer) != installer.size()) {
        release.error = QStringLiteral("cannot write the release's files");
        return release;
    }
    key.close();
    file.close();
    QProcess tool;
    tool.start(QStringLiteral(PELLUMBRA_SIGN_TOOL), {keyPath, version, path});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        release.error = QString::fromLocal8Bit(tool.readAllStandardError());
        return release;
    }
    // The tool names the key that checks what it wrote.
    if (tool.readAllStandardOutput().trimmed() != keys.publicKey.toHex()) {
        release.error = QStringLiteral("the tool printed another public key");
        return release;
    }
    QFile manifest(path + QStringLiteral(".manifest"));
    QFile signature(path + QStringLiteral(".sig"));
    if (manifest.open(QIODevice::ReadOnly))
        release.manifest = manifest.readAll();
    if (signature.open(QIODevice::ReadOnly))
        release.signature = signature.readAll();
    return release;
}

QByteArray markerScript(const QString &markerPath)
{
    QString quoted = markerPath;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return "#!/bin/sh\nprintf '%s' \"$0\" > '" + quoted.toUtf8() + "'\n";
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}
