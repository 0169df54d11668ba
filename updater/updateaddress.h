#pragma once

// Addresses on the update server. Only the "UpdateLink" setting names the
// server; nothing is fetched from a fixed host.

#include <QString>
#include <QUrl>

namespace updater {

// True for an http or https address that names a host: the only addresses
// the updater fetches from (a file: or other address is never opened).
bool isUpdateAddress(const QUrl &url);

// The version file's address: "UpdateLink" + ".txt", without any query or
// fragment (only the path is asked for). User name and password stay.
QUrl versionFileUrl(const QString &updateLink);

// The installer's address: the scheme, host and port of "UpdateLink" with
// the path "/upgrade/pvdq/" + `name`. `name` is taken literally, so a "%",
// "?" or "#" in it is sent encoded and stays part of the file name.
QUrl installerUrl(const QString &updateLink, const QString &name);

// The manifest published beside the installer at `installer`
// (updatemanifest.h): the same address with ".manifest" appended to its path.
QUrl manifestUrl(const QUrl &installer);

// The signature of that manifest: the installer's address with ".sig"
// appended to its path.
QUrl signatureUrl(const QUrl &installer);

} // namespace updater
