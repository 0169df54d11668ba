#include "singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>

#include <unistd.h>

const char singleInstanceKey[] = "3f6c2a91-7d4e-4b8a-9c15-e2a7b06d5f38";

QString singleInstanceKeyFor(uint uid)
{
    return QLatin1String(singleInstanceKey) + QLatin1Char('-') + QString::number(uid);
}

SingleInstanceGuard::SingleInstanceGuard()
    : memory(singleInstanceKeyFor(::geteuid()))
{
}

bool SingleInstanceGuard::take()
{
    // Two copies starting together must not both clear a leftover and then
    // both create: the steps run under a lock file, which the system frees
    // with a killed holder (QLockFile takes over a stale lock). Without the
    // lock (temporary folder not writable) the steps still run.
    QLockFile lock(QDir::tempPath() + QStringLiteral("/pellumbra-") + memory.key() + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    lock.tryLock(5000);

    // A key file put aside keeps its inode until the end, so that the new
    // key file cannot be given the same inode, and so the same key, again.
    QStringList asideFiles;
    const auto removeAside = qScopeGuard([&asideFiles] {
        for (const QString &file : std::as_const(asideFiles))
            QFile::remove(file);
    });
    const auto putAside = [&asideFiles](const QString &keyFile, int round) {
        const QString aside = keyFile + QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(round);
        if (!QFile::rename(keyFile, aside))
            return false;
        asideFiles.append(aside);
        return true;
    };

    // Removing a leftover also removes its key file, so the next try uses a
    // new file whose key may meet a further leftover: a few rounds, bounded.
    // A live copy's segment survives every round and the start is refused.
    for (int round = 0; round < 8; ++round) {
        if (memory.create(512, QSharedMemory::ReadWrite))
            return true;
        if (memory.error() == QSharedMemory::PermissionDenied) {
            // Qt locks the segment with a semaphore whose key comes from a
            // key file of its own beside the segment's: another user's
            // semaphore holds that key.
            QString lockKey = memory.nativeKey();
            lockKey.replace(QStringLiteral("/qipc_sharedmemory_"), QStringLiteral("/qipc_systemsem_"));
            if (lockKey == memory.nativeKey() || !putAside(lockKey, round))
                return false;
            continue;
        }
        if (memory.error() != QSharedMemory::AlreadyExists)
            return false;
        // Either a live copy's segment or one a killed copy left behind;
        // only the second goes away here (see the header).
        if (memory.attach(QSharedMemory::ReadOnly)) {
            memory.detach();
            continue;
        }
        // Our own segments always let us attach: this one is another user's,
        // and only its key is the same as ours.
        if (memory.error() != QSharedMemory::PermissionDenied || !putAside(memory.nativeKey(), round))
            return false;
    }
    return false;
}
