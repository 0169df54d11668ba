#pragma once

// Keeps a second copy of the program from running beside the first, per
// user: two users of one machine each run their own copy.
//
// The guard is a 512-byte shared memory segment whose key names a fixed
// GUID; only its existence counts. The copy that creates it runs; any other
// copy of the same user is refused while the first lives. The segment is
// released when the guard is destroyed.
//
// Its files (the key file and a lock file) live in a folder only this user
// can reach: $XDG_RUNTIME_DIR, or else a private "pellumbra-<user id>"
// folder in the temporary folder (platform::privateRuntimeFolder). Nothing
// another user puts in the shared temporary folder is ever looked at, so no
// file, link or lock of theirs can refuse, delay or redirect a start.
//
// On Linux the segment is a System V one, and its system key comes from the
// inode of the key file (ftok). Two things follow:
// - A segment outlives a process killed with SIGKILL. When create() finds a
//   segment of ours, take() attaches to it and detaches again: the last
//   detach of a segment that no live process holds removes it and its key
//   file, while a live first copy keeps its attachment, its segment and its
//   key file.
// - Any user may make a segment under any key, also the one our key file's
//   inode gives (a killed copy of theirs may have left one under a key its
//   freed file gave). A segment under our key that is not ours is never
//   attached to or removed: our key file is put aside (kept, so that its
//   inode is not handed out again) and a new one gives a new key. The rounds
//   are bounded by how many segments a system can hold at all.
// The guard uses the key file as a native key, so Qt adds no semaphore of
// its own (that would be a second object whose key could be taken alike);
// the lock file serialises copies starting together instead. Qt's object
// for a native key keeps the error of a failed create and fails every later
// call with it, so each step uses a fresh one.

#include <QSharedMemory>
#include <QString>

#include <memory>

// Fixed GUID shared by every copy of the program.
extern const char singleInstanceKey[];

// The guard's key file in the folder `folder`.
QString singleInstanceKeyFile(const QString &folder);

// The folder the guard uses when $XDG_RUNTIME_DIR cannot be used:
// "pellumbra-<user id>" in the temporary folder.
QString singleInstanceFallbackFolder();

class SingleInstanceGuard
{
public:
    enum class Outcome {
        // This process now holds the guard.
        Taken,
        // Another copy of this user's holds it.
        HeldElsewhere,
        // The guard could not be looked at: no private folder could be had
        // (unusableFolder() names the one tried last), or the system refused
        // the segment (errorString()). Whether another copy runs is unknown.
        Unavailable
    };

    Outcome take();

    QString unusableFolder() const { return m_unusableFolder; }
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QSharedMemory> memory;
    QString m_unusableFolder;
    QString m_error;
};
