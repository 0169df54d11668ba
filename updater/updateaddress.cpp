/*
 * Builds the update server's addresses from the "UpdateLink" text and tests whether an address may
 * be fetched, each function working on QUrl values alone.
 */
#include "updateaddress.h"

namespace updater {

bool isUpdateAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl versionFileUrl(const QString &updateLink)
{
    QUrl url(updateLink + QStringLiteral(".txt"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl installerUrl(const QString &updateLink, const QString &name)
{
    const QUrl link(updateLink);
    QUrl url;
    url.setScheme(link.scheme());
    url.setHost(link.host());
    // A link without a port gives -1, which leaves the new address without one.
    url.setPort(link.port());
    url.setPath(QStringLiteral("/upgrade/pvdq/") + name, QUrl::DecodedMode);
    return url;
}

namespace {

QUrl besideInstaller(const QUrl &installer, const QString &ending)
{
    QUrl url(installer);
    // The path is extended decoded and set back decoded, so ".../a%20b.run" becomes
    // ".../a%20b.run.sig" and its encoding is not applied twice.
    url.setPath(installer.path(QUrl::FullyDecoded) + ending, QUrl::DecodedMode);
    return url;
}

} // namespace

QUrl manifestUrl(const QUrl &installer)
{
    return besideInstaller(installer, QStringLiteral(".manifest"));
}

QUrl signatureUrl(const QUrl &installer)
{
    return besideInstaller(installer, QStringLiteral(".sig"));
}

} // namespace updater
