/*
 * Turns update key and signature text into raw bytes and checks Ed25519 signatures with libsodium.
 * Keys and signatures pass through one strict decoder for hex or base64 of an exact length. The
 * key is the "UpdateKey" setting when it is set, otherwise the build's
 * PELLUMBRA_UPDATE_PUBLIC_KEY, without which the build stops.
 */
#include "updatesignature.h"

#include "productsettings.h"

#include <sodium.h>

#ifndef PELLUMBRA_UPDATE_PUBLIC_KEY
#error "PELLUMBRA_UPDATE_PUBLIC_KEY must be set by the build"
#endif

namespace updater {

namespace {

bool isHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Strict decoding: hex of exactly 2 * size digits, or base64 that decodes to
// exactly `size` bytes with nothing left over.
QByteArray decodeText(const QByteArray &raw, int size)
{
    const QByteArray text = raw.trimmed();
    // Hex is tried only at its exact length, 64 digits for a key and 128 for a signature; anything
    // else goes to base64, where 44 characters give 32 bytes and 88 give 64.
    if (text.size() == 2 * size && isHex(text))
        return QByteArray::fromHex(text);
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == size)
        return decoded.decoded;
    return QByteArray();
}

} // namespace

QByteArray decodePublicKey(const QString &text)
{
    return decodeText(text.toLatin1(), kPublicKeyBytes);
}

QByteArray decodeSignature(const QByteArray &data)
{
    // Exactly 64 bytes are taken as the raw signature before any trimming or text decoding.
    if (data.size() == kSignatureBytes)
        return data;
    return decodeText(data, kSignatureBytes);
}

QByteArray builtInPublicKey()
{
    return decodePublicKey(QStringLiteral(PELLUMBRA_UPDATE_PUBLIC_KEY));
}

QByteArray updatePublicKey()
{
    const QString configured = readProductSetting(QStringLiteral("UpdateKey")).trimmed();
    if (configured.isEmpty())
        return builtInPublicKey();
    return decodePublicKey(configured);
}

bool verifyDetachedSignature(const QByteArray &message, const QByteArray &signature,
                             const QByteArray &publicKey)
{
    // Wrong sizes fail before libsodium is used, including the empty key from an "UpdateKey" that
    // cannot be decoded.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // sodium_init returns below 0 only when the library cannot start; a repeated call returns 1
    // and goes on.
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char *>(signature.constData()),
               reinterpret_cast<const unsigned char *>(message.constData()),
               static_cast<unsigned long long>(message.size()),
               reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

} // namespace updater
