#pragma once

// Checking a downloaded installer before it is run.
//
// The update server publishes beside each installer its manifest
// (updatemanifest.h) and a detached Ed25519 signature of the manifest (the
// installer's address + ".sig"): the 64 signature bytes, or the same as hex
// or base64 text. It is checked against the update public key: the product
// settings' "UpdateKey" when set, otherwise the key the program was built
// with. To sign a release with the Ed25519 key release.pem (as
// `openssl genpkey -algorithm ed25519` writes it), which writes
// setup.run.manifest and setup.run.sig beside the installer:
//   pellumbra-sign-update release.pem 3.1.0.0 setup.run

#include <QByteArray>
#include <QString>

namespace updater {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

// 32 key bytes from 64 hex digits or base64 text (blanks around it ignored);
// empty for anything else.
QByteArray decodePublicKey(const QString &text);

// 64 signature bytes from the raw bytes or from 128 hex digits or base64
// text; empty for anything else.
QByteArray decodeSignature(const QByteArray &data);

// The key the program was built with (PELLUMBRA_UPDATE_PUBLIC_KEY).
QByteArray builtInPublicKey();

// The key installers are checked against. A set "UpdateKey" replaces the
// built-in key; one that cannot be decoded gives no key at all, so a wrong
// setting fails closed rather than falling back.
QByteArray updatePublicKey();

// True only when `signature` is a valid Ed25519 signature of `message`
// under `publicKey`.
bool verifyDetachedSignature(const QByteArray &message, const QByteArray &signature,
                             const QByteArray &publicKey);

} // namespace updater
