#pragma once

// State the three update dialogs share: the check writes it, the offer and
// the download read it. Values carry over from one check to the next, apart
// from the two flags (cleared by every finished check request) and
// `installerName` (reset by every parsed answer).

#include <QString>

// Where the version file is kept: the update folder (below) under the
// temporary folder, as "pvdq.txt".
extern QString updateInfoPath;
// The installer's local path: "pvdq.exe" in the same folder until an offer
// names the real installer.
extern QString installerPath;
// File name of the installer to download, taken from the version file; only
// ever a plain file name (see isPlainFileName), empty when nothing is offered.
extern QString installerName;
// The installed version ("Version" setting) as the last check read it.
extern QString installedVersion;
// Version of the newest update within the installed major version.
extern QString updateVersion;
// Version of the newest major release.
extern QString majorVersion;
extern bool minorUpdateFound;
extern bool majorUpdateFound;

namespace updater {

// The temporary folder's "Korvane-<user id>" folder, without a trailing
// separator: each user of the machine has their own. It holds only the
// version file and the installer, and is used only when it is a real folder
// of this user that no one else can enter.
QString updateFolderPath();

// `name` in the update folder, written as the updater's paths always have
// been: with a doubled separator before and after the folder's name.
QString doubledUpdatePath(const QString &name);

// The version the offer names: the major release when the check found one,
// otherwise the update within the installed major version.
QString offeredVersion();

} // namespace updater
