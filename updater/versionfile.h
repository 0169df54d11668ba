#pragma once

// Reading the update server's version file.
//
// One entry per line: a version a.b.c.d in the first 7 characters, a blank,
// then the installer's file name. Line 1 is the newest update within the
// installed major version, line 2 the newest major release; later lines are
// ignored. Only one-digit parts compare correctly (1.10.0.0 does not fit).

#include <QString>
#include <QStringList>

class QIODevice;

namespace updater {

// At most this many lines are stored; reading stops after the last of them.
constexpr int kMaxVersionLines = 10;

// The first `kMaxVersionLines` lines of `device`, each trimmed (so Windows
// line ends and leading blanks do not matter).
QStringList readVersionLines(QIODevice *device);

// The digit at `position` of a version text: the character read as a
// decimal digit, a non-digit or missing character counting as 0.
int versionDigit(const QString &version, int position);

// The installer name of a version line: the text after its last blank. A
// line without a blank gives the line without its first character, which
// is how the server's format has always been read.
QString installerNameOf(const QString &line);

// True when `name` can be used both as a file name inside the update folder
// and as the last part of the download address: not empty, no "/" or "\",
// no "..", no control characters. The name comes from the server, so
// anything else is refused rather than cleaned up.
bool isPlainFileName(const QString &name);

} // namespace updater
