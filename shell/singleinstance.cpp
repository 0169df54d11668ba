#include "singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>

#include <unistd.h>

const char singleInstanceKey[] = "3f6c2a91-7d4e-4b8a-9c15-e2a7b06d5f38";

namespace {

// Linux's default limit on shared memory segments in the whole system
// (kernel.shmmni): no more leftovers than this can stand in the way.
constexpr int kMaxRounds = 4096;

} // namespace

QString singleInstanceKeyFile(const QString &tempFolder, uint uid)
{
    return tempFolder + QStringLiteral("/pellumbra-%1-%2.key").arg(QLatin1String(singleInstanceKey)).arg(uid);
}

SingleInstanceGuard::SingleInstanceGuard()
    : keyFile(singleInstanceKeyFile(QDir::tempPath(), ::geteuid()))
{
}

bool SingleInstanceGuard::take()
{
    const auto segment = [this] {
        auto fresh = std::make_unique<QSharedMemory>();
        fresh->setNativeKey(keyFile);
        return fresh;
    };

    // Two copies starting together must not both clear a leftover and then
    // both create: the steps run under a lock file, which the system frees
    // with a killed holder (QLockFile takes over a stale lock). Without the
    // lock (temporary folder not writable) the steps still run.
    QLockFile lock(keyFile + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    lock.tryLock(5000);

    // A key file put aside keeps its inode until the end, so that the new
    // key file cannot be given the same inode, and so the same key, again.
    QStringList asideFiles;
    const auto removeAside = qScopeGuard([&asideFiles] {
        for (const QString &file : std::as_const(asideFiles))
            QFile::remove(file);
    });

    for (int round = 0; round < kMaxRounds; ++round) {
        auto created = segment();
        if (created->create(512, QSharedMemory::ReadWrite)) {
            memory = std::move(created);
            return true;
        }
        if (created->error() != QSharedMemory::AlreadyExists)
            return false;
        auto found = segment();
        if (found->attach(QSharedMemory::ReadOnly)) {
            // Ours: a live copy's segment, or one a killed copy left. Only
            // the second goes away with our detach, taking its key file.
            found->detach();
            if (QFile::exists(keyFile))
                return false;
            continue;
        }
        if (found->error() == QSharedMemory::NotFound)
            continue; // its copy ended meanwhile
        // Our own segments always let us attach: this one is another user's,
        // and only its key is the same as ours.
        if (found->error() != QSharedMemory::PermissionDenied)
            return false;
        const QString aside = keyFile + QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(round);
        if (!QFile::rename(keyFile, aside))
            return false;
        asideFiles.append(aside);
    }
    return false;
}
