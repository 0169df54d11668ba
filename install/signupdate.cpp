// pellumbra-sign-update: signs an installer for the program's updater.
//
//   pellumbra-sign-update KEY.pem VERSION INSTALLER
//
// writes INSTALLER.manifest (product, VERSION, the installer's file name,
// size and SHA-256; updater/updatemanifest.h) and INSTALLER.sig (the 64-byte
// Ed25519 signature of the manifest) beside the installer, and prints the
// public key that checks them, as the build setting
// PELLUMBRA_UPDATE_PUBLIC_KEY and the "UpdateKey" setting take it. KEY.pem
// is an Ed25519 private key as `openssl genpkey -algorithm ed25519` writes
// it. Publish all three files side by side on the update server, and name
// the installer with VERSION in the version file: the program runs it only
// as that version, and only over an older one.

#include "updatemanifest.h"
#include "versionfile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

#include <cstdio>

namespace {

// An Ed25519 private key in PKCS#8 (RFC 8410) is this prefix and the 32-byte seed.
const QByteArray kPkcs8Prefix = QByteArray::fromHex("302e020100300506032b657004220420");
constexpr qint64 kMaxKeyFileBytes = 4096;

int fail(const QString &message)
{
    std::fprintf(stderr, "pellumbra-sign-update: %s\n", qPrintable(message));
    return 1;
}

// The seed of the key in a PEM "PRIVATE KEY" block; empty when it holds none.
QByteArray readSeed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileBytes)
        return QByteArray();
    const QByteArray text = file.readAll();
    const QByteArray begin = "-----BEGIN PRIVATE KEY-----";
    const QByteArray end = "-----END PRIVATE KEY-----";
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = text.indexOf(end);
    if (from < 0 || to < from)
        return QByteArray();
    const QByteArray body = text.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', "");
    const auto der = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!der || der.decoded.size() != kPkcs8Prefix.size() + crypto_sign_SEEDBYTES
        || !der.decoded.startsWith(kPkcs8Prefix))
        return QByteArray();
    return der.decoded.mid(kPkcs8Prefix.size());
}

bool sha256Of(QFile &file, QByteArray *digest, qint64 *size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    *digest = hash.result();
    *size = file.size();
    return true;
}

bool writeWhole(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return fail(QStringLiteral("usage: pellumbra-sign-update KEY.pem VERSION INSTALLER"));
    const QString keyPath = args.at(1);
    const QString version = args.at(2);
    const QString installerPath = args.at(3);

    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium cannot start"));
    const QByteArray seed = readSeed(keyPath);
    if (seed.isEmpty())
        return fail(QStringLiteral("%1 holds no Ed25519 private key").arg(keyPath));
    // The program reads only this form, and compares it with the version file's.
    if (!updater::isVersionText(version))
        return fail(QStringLiteral("the version must be four one-digit parts, as 3.1.0.0"));

    updater::UpdateManifest manifest;
    manifest.product = QLatin1String(updater::kProductName);
    manifest.version = version;
    manifest.installer = QFileInfo(installerPath).fileName();
    if (!updater::isPlainFileName(manifest.installer))
        return fail(QStringLiteral("the installer's name cannot be a name on the update server"));
    QFile installer(installerPath);
    if (!QFileInfo(installerPath).isFile() || !installer.open(QIODevice::ReadOnly)
        || !sha256Of(installer, &manifest.sha256, &manifest.size))
        return fail(QStringLiteral("cannot read %1").arg(installerPath));
    if (manifest.size == 0)
        return fail(QStringLiteral("%1 is empty").arg(installerPath));

    const QByteArray text = updater::formatManifest(manifest);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char *>(seed.constData()));
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(text.constData()),
                         static_cast<unsigned long long>(text.size()), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);

    if (!writeWhole(installerPath + QStringLiteral(".manifest"), text)
        || !writeWhole(installerPath + QStringLiteral(".sig"), signature))
        return fail(QStringLiteral("cannot write the manifest or the signature beside %1").arg(installerPath));
    std::printf("%s\n", QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toHex().constData());
    return 0;
}
