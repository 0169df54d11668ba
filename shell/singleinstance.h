#pragma once

// Keeps a second copy of the program from running beside the first, per
// user: two users of one machine each run their own copy.
//
// The guard is a 512-byte shared memory segment under a key made of a fixed
// GUID and the user's id; only its existence counts. The copy that creates
// it runs; any other copy of the same user is refused while the first lives.
// The segment is released when the guard is destroyed.
//
// On Linux a System V segment outlives a process killed with SIGKILL, and the
// segment's system key comes from the inode of a key file in the temporary
// folder, so a segment left by a killed copy (or one whose key file has since
// gone and whose key a new file happens to share) would refuse every later
// start. When create() finds a segment, take() therefore attaches to it and
// detaches again: the last detach of a segment that no live process holds
// removes it, while a live first copy keeps its attachment and so its
// segment. A segment found under the key that this user may not attach to
// is another user's whose system key merely equals ours; a new key file (the
// old one put aside meanwhile, so that its inode is not handed out again)
// gives a new key. The semaphore Qt locks the segment with has a key file
// of its own, and another user's semaphore under its key is met alike. Then
// it creates once more.

#include <QSharedMemory>
#include <QString>

// Fixed GUID shared by every copy of the program.
extern const char singleInstanceKey[];

// The guard's key for the user with id `uid`.
QString singleInstanceKeyFor(uint uid);

class SingleInstanceGuard
{
public:
    SingleInstanceGuard();

    // True when this process now holds the guard; false for any failure,
    // most often because another copy of this user's holds it.
    bool take();

private:
    QSharedMemory memory;
};
