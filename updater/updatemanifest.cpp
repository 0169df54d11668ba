/*
 * Writes and strictly reads the signed update manifest, and checks and compares versions in the
 * four-digit form. parseManifest accepts each field only in the one form formatManifest writes
 * (UTF-8 that round-trips, digits without a leading zero, lowercase hex), so a parsed manifest
 * formats back to the same bytes. The running version is the build's PELLUMBRA_VERSION, and the
 * build stops without it, unless a test has set runningOverride.
 */
#include "updatemanifest.h"

#include "versionfile.h"

#include <QList>

#ifndef PELLUMBRA_VERSION
#error "PELLUMBRA_VERSION must be set by the build"
#endif

namespace updater {

namespace {

constexpr char kHeader[] = "Pellumbra update manifest 1";
constexpr int kShaBytes = 32;

QString runningOverride;

bool isLowerHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// "key value": the value after exactly one blank, not empty.
bool valueOf(const QByteArray &line, const char *key, QByteArray *value)
{
    const QByteArray prefix = QByteArray(key) + ' ';
    // The key must be followed by one blank and at least one more byte; a second blank stays part
    // of the value.
    if (!line.startsWith(prefix) || line.size() == prefix.size())
        return false;
    *value = line.mid(prefix.size());
    return true;
}

// Decimal digits only, no sign and no leading zero, within qint64.
bool readSize(const QByteArray &text, qint64 *size)
{
    // At most 18 digits keep the value below 10^18, so toLongLong cannot overflow; "48213" gives
    // 48213, while "048213" and "-1" are refused.
    if (text.isEmpty() || text.size() > 18 || text.startsWith('0'))
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *size = text.toLongLong();
    return *size > 0;
}

} // namespace

QByteArray formatManifest(const UpdateManifest &manifest)
{
    return QByteArray(kHeader) + '\n'
           + "product " + manifest.product.toUtf8() + '\n'
           + "version " + manifest.version.toUtf8() + '\n'
           + "installer " + manifest.installer.toUtf8() + '\n'
           + "size " + QByteArray::number(manifest.size) + '\n'
           + "sha256 " + manifest.sha256.toHex() + '\n';
}

std::optional<UpdateManifest> parseManifest(const QByteArray &text)
{
    // The last line feed is required and removed before splitting, so a blank line at the end
    // makes a seventh line and is refused; a "\r" before a line feed stays in its value, where
    // that field's check refuses it.
    if (text.size() > kMaxManifestBytes || !text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    if (lines.size() != 6 || lines.at(0) != kHeader)
        return std::nullopt;
    QByteArray product;
    QByteArray version;
    QByteArray installer;
    QByteArray size;
    QByteArray sha;
    if (!valueOf(lines.at(1), "product", &product) || !valueOf(lines.at(2), "version", &version)
        || !valueOf(lines.at(3), "installer", &installer) || !valueOf(lines.at(4), "size", &size)
        || !valueOf(lines.at(5), "sha256", &sha))
        return std::nullopt;

    UpdateManifest manifest;
    manifest.product = QString::fromUtf8(product);
    manifest.version = QString::fromUtf8(version);
    manifest.installer = QString::fromUtf8(installer);
    // Text that does not come back as the same bytes is not a name at all.
    if (manifest.installer.toUtf8() != installer || manifest.product.toUtf8() != product)
        return std::nullopt;
    if (manifest.product != QLatin1String(kProductName) || !isVersionText(manifest.version)
        || !isPlainFileName(manifest.installer) || !readSize(size, &manifest.size)
        || sha.size() != 2 * kShaBytes || !isLowerHex(sha))
        return std::nullopt;
    // The 64 checked digits give exactly the 32 bytes.
    manifest.sha256 = QByteArray::fromHex(sha);
    return manifest;
}

bool isVersionText(const QString &version)
{
    if (version.size() != 7)
        return false;
    for (int i = 0; i < 7; ++i) {
        const QChar c = version.at(i);
        if (i % 2 == 1 ? c != QLatin1Char('.') : (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    return true;
}

int compareVersions(const QString &a, const QString &b)
{
    for (const int position : {0, 2, 4, 6}) {
        const int difference = versionDigit(a, position) - versionDigit(b, position);
        if (difference != 0)
            return difference;
    }
    return 0;
}

QString runningVersion()
{
    // An empty override means none is set.
    return runningOverride.isEmpty() ? QStringLiteral(PELLUMBRA_VERSION) : runningOverride;
}

void setRunningVersionForTesting(const QString &version)
{
    runningOverride = version;
}

} // namespace updater
