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
    QStringList putAside;
    const auto removeAside = qScopeGuard([&putAside] {
        for (const QString &file : std::as_const(putAside))
            QFile::remove(file);
    });

    // Removing a leftover also removes its key file, so the next try uses a
    // new file whose key may meet a further leftover: a few rounds, bounded.
    // A live copy's segment survives every round and the start is refused.
    for (int round = 0; round < 8; ++round) {
        if (memory.create(512, QSharedMemory::ReadWrite))
            return true;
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
        if (memory.error() != QSharedMemory::PermissionDenied)
            return false;
        const QString aside = memory.nativeKey() + QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(round);
        if (!QFile::rename(memory.nativeKey(), aside))
            return false;
        putAside.append(aside);
    }
    return false;
}
