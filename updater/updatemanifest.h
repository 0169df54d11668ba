#pragma once

// What a downloaded installer must be before it is run.
//
// The update server publishes beside each installer a small manifest
// (installer address + ".manifest") that names the product, the version the
// installer installs, the installer's file name, its size and its SHA-256,
// and a detached Ed25519 signature of the manifest (address + ".sig",
// updatesignature.h). The signature covers the installer through its
// SHA-256, and the version through the manifest: an installer signed for
// an older release, or offered under another version than it installs, is
// refused even though its signature is genuine. The manifest is text, one
// line each, in this order, each ending in a line feed:
//
//   Pellumbra update manifest 1
//   product Pellumbra
//   version 3.1.0.0
//   installer pellumbra-3.1.0.0.run
//   size 48213
//   sha256 <64 lowercase hex digits>
//
// pellumbra-sign-update (install/signupdate.cpp) writes both files.

#include <QByteArray>
#include <QString>

#include <optional>

namespace updater {

// The product every manifest names.
inline constexpr char kProductName[] = "Pellumbra";

// A manifest is a few short lines; anything larger is not one.
constexpr qint64 kMaxManifestBytes = 4096;

struct UpdateManifest
{
    QString product;
    QString version;
    QString installer;
    qint64 size = 0;
    QByteArray sha256; // the 32 bytes
};

// The manifest's text, exactly as it is signed.
QByteArray formatManifest(const UpdateManifest &manifest);

// The manifest `text` holds, when it is one in every detail (header, order,
// line ends, a version in the version file's form, a plain installer name, a
// size above 0, a lowercase SHA-256); nothing otherwise.
std::optional<UpdateManifest> parseManifest(const QByteArray &text);

// A version in the version file's form: four one-digit parts, "a.b.c.d".
bool isVersionText(const QString &version);

// Compares two versions in that form part by part: negative, 0 or positive
// as `a` is older than, the same as or newer than `b`.
int compareVersions(const QString &a, const QString &b);

// The version of the running program (the build's project version).
QString runningVersion();

// For tests: the running version to compare with; an empty text restores
// the build's.
void setRunningVersionForTesting(const QString &version);

} // namespace updater
