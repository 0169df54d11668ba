#pragma once

// The seam between the program and the operating system. Each function is
// named for what the program wants done; the one implementation for Linux is
// platform_linux.cpp. Nothing outside this folder touches file modes, /proc or
// /etc/os-release. What needs no Qt is in programfolder.h.

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// Repaired copies wait in the working folder readable by their owner only
// (the counterpart of a hidden file); a saved copy gets the user's default
// mode. Both return false when the mode could not be changed.
bool setFileHidden(const QString &path);
bool setFileNormal(const QString &path);

// Creates `path` as a folder only its owner can enter (0700) when it does not
// exist. Returns true only when `path` is then a real folder (not a symbolic
// link) owned by this user and not open to others, so that nothing written
// into it or removed from it can reach outside. A pre-made folder with group
// or other access is tightened to 0700 when it is ours, and every entry in it
// that belongs to someone else (a link, a file or an empty folder they put
// there while it was open) is removed; a foreign folder that still holds
// entries of theirs cannot be removed and stays.
bool ensurePrivateFolder(const QString &path);

// The same check without creating anything.
bool isPrivateFolder(const QString &path);

// Whether `path` names a folder this process can make files in: an absolute
// path of an existing folder (a link to one counts, as the system's own
// temporary folder may be one) that it may enter and write.
bool isWritableFolder(const QString &path);

// A folder for this user's runtime files that no other user can reach:
// $XDG_RUNTIME_DIR when it names a real folder (not a link) owned by this
// user with no access for anyone else, which is never changed; otherwise
// `fallback` once ensurePrivateFolder has made or found it. Empty when
// neither can be used.
QString privateRuntimeFolder(const QString &fallback);

// Size of a file in bytes without opening it; -1 when it cannot be read.
qint64 fileSize(const QString &path);

// `stem` + "-" + the user's id: the name of a folder of this user's in the
// shared temporary folder, so that users never meet over one name.
QString userFolderName(const QString &stem);

// The operating system's name and version as its os-release file states them.
// readOsVersion gives PRETTY_NAME and VERSION_ID, readOsVersionFallback NAME
// and VERSION. A missing file, key or unreadable value gives empty strings.
// Quoted values are unquoted and their backslash escapes resolved as
// os-release(5) describes; only the first 64 KiB of the file are read.
struct OsVersion {
    QString name;
    QString version;
};
OsVersion readOsVersion(const QString &osReleasePath);
OsVersion readOsVersionFallback(const QString &osReleasePath);

// The system's os-release file: /etc/os-release, or /usr/lib/os-release
// where the first is missing.
QString osReleasePath();

// runningProgramFolder() of programfolder.h as a Qt path.
QString programFolder();

} // namespace platform

namespace platform {

// Which file a path named when it was looked at: two looks at the same path
// that give the same identity saw the same file, not one put in its place.
struct FileIdentity {
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
};

// Reads the whole of `path` when it is a regular file owned by this user and
// no larger than `maxBytes`; a symbolic link is not followed. Fills
// `contents` and `identity` from the one open file. Returns false otherwise.
bool readOwnedFile(const QString &path, qint64 maxBytes, QByteArray *contents,
                   FileIdentity *identity);

// Gives the owner-only run permission (0700) to the file at `path`, but only
// when it is still the file `identity` names. Returns false otherwise.
bool makeOwnedFileRunnable(const QString &path, const FileIdentity &identity);

// The identity of the regular file owned by this user at `path`, without
// following a symbolic link; invalid when there is none.
FileIdentity ownedFileIdentity(const QString &path);

// Makes a new, empty file at `path`, readable by its owner only (0600), and
// returns its open descriptor (read and write; the caller closes it), or -1.
// Whatever stands at the name is removed first, a link as a link, never what
// it points to; the file is then created exclusively, so no link is ever
// followed and no existing file is ever written into.
int createNewFile(const QString &path);

} // namespace platform

namespace platform {

// This user's running processes (real and effective owner the calling user),
// lowest id first. Other users' processes are never listed.
QList<qint64> ownProcessIds();

// The kernel's short name of process `pid` (the executable's file name, cut
// to 15 characters) when the process belongs to this user; empty otherwise.
QString ownProcessName(qint64 pid);

// Sends SIGTERM to process `pid` when it belongs to this user, is still
// running (a process that has ended but is not yet reaped, state Z or X,
// counts as gone) and its short name equals one of `names` exactly (letter
// case counts). The process is held from before its name is read, so an id
// that is reused meanwhile is never signalled. Returns true when the name
// matched, also when the process ended on its own before the signal.
bool endOwnProcessIfNamed(qint64 pid, const QStringList &names);

} // namespace platform
