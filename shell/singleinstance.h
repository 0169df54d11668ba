#pragma once

// Keeps a second copy of the program from running beside the first, per
// user: two users of one machine each run their own copy.
//
// The guard is a 512-byte shared memory segment whose key names a fixed
// GUID and the user's id; only its existence counts. The copy that creates
// it runs; any other copy of the same user is refused while the first lives.
// The segment is released when the guard is destroyed.
//
// On Linux the segment is a System V one, and its system key comes from the
// inode of a key file in the temporary folder (ftok). Two things follow:
// - A segment outlives a process killed with SIGKILL. When create() finds a
//   segment, take() attaches to it and detaches again: the last detach of a
//   segment that no live process holds removes it and its key file, while a
//   live first copy keeps its attachment, its segment and its key file.
// - A segment another user's copy left behind sits under the key its key
//   file's inode gave, and once that file is gone the inode, and so the key,
//   may be handed to our key file. Such a segment cannot be attached to; our
//   key file is put aside (kept, so its inode is not handed out again) and a
//   new one gives a new key. A file system that reuses freed inodes
//   lowest first meets one leftover after another, so the rounds are bounded
//   only by how many segments a system can hold at all.
// The guard uses the key file as a native key, so Qt adds no semaphore of
// its own (that would be a second object whose key could be taken alike);
// a lock file serialises copies starting together instead. Qt's object
// for a native key keeps the error of a failed create and fails every later
// call with it, so each step uses a fresh one.

#include <QSharedMemory>
#include <QString>

#include <memory>

// Fixed GUID shared by every copy of the program.
extern const char singleInstanceKey[];

// The guard's key file for the user with id `uid` in the temporary folder
// `tempFolder`.
QString singleInstanceKeyFile(const QString &tempFolder, uint uid);

class SingleInstanceGuard
{
public:
    SingleInstanceGuard();

    // True when this process now holds the guard; false for any failure,
    // most often because another copy of this user's holds it.
    bool take();

private:
    const QString keyFile;
    std::unique_ptr<QSharedMemory> memory;
};
