#include "singleinstance.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

const char singleInstanceKey[] = "3f6c2a91-7d4e-4b8a-9c15-e2a7b06d5f38";

namespace {

// Linux's default limit on shared memory segments in the whole system
// (kernel.shmmni): no more segments than this can stand in the way.
constexpr int kMaxRounds = 4096;

// The project id Qt gives ftok for a native key.
constexpr int kKeyProject = 'Q';

enum class Owner { None, Us, Other, Unknown };

// Who holds the segment under the key `keyFile` gives. Looking needs no
// attachment: a segment of someone else's is never attached to, so that
// whatever its mode, nothing of ours is removed or written through it.
Owner segmentOwner(const QString &keyFile)
{
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), kKeyProject);
    if (key == -1)
        return Owner::Unknown;
    const int id = ::shmget(key, 0, 0);
    if (id < 0)
        return errno == ENOENT ? Owner::None : Owner::Unknown;
    struct shmid_ds info {};
    if (::shmctl(id, IPC_STAT, &info) != 0) {
        if (errno == EINVAL || errno == EIDRM)
            return Owner::None; // gone meanwhile
        // Our own segments are readable by us: one we may not look at is not ours.
        return errno == EACCES ? Owner::Other : Owner::Unknown;
    }
    const uid_t me = ::geteuid();
    return info.shm_perm.uid == me && info.shm_perm.cuid == me ? Owner::Us : Owner::Other;
}

bool ownRegularFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

QString singleInstanceKeyFile(const QString &folder)
{
    return folder + QStringLiteral("/pellumbra-%1.key").arg(QLatin1String(singleInstanceKey));
}

QString singleInstanceFallbackFolder()
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return QString();
    return temp + QLatin1Char('/') + platform::userFolderName(QStringLiteral("pellumbra"));
}

SingleInstanceGuard::Outcome SingleInstanceGuard::take()
{
    const QString fallback = singleInstanceFallbackFolder();
    const QString folder = platform::privateRuntimeFolder(fallback);
    if (folder.isEmpty()) {
        m_unusableFolder = fallback.isEmpty() ? QDir::tempPath() : fallback;
        return Outcome::Unavailable;
    }
    const QString keyFile = singleInstanceKeyFile(folder);
    const auto segment = [&keyFile] {
        auto fresh = std::make_unique<QSharedMemory>();
        fresh->setNativeKey(keyFile);
        return fresh;
    };

    // Two copies starting together must not both clear a leftover and then
    // both create: the steps run under a lock file, which the system frees
    // with a killed holder (QLockFile takes over a stale lock). Only this
    // user can hold it; without it (folder not writable) the steps still run.
    QLockFile lock(keyFile + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    lock.tryLock(5000);

    // A key file put aside keeps its inode until the end, so that the new
    // key file cannot be given the same inode, and so the same key, again.
    QStringList asideFiles;
    const auto removeAside = qScopeGuard([&asideFiles] {
        for (const QString &file : std::as_const(asideFiles))
            ::unlink(QFile::encodeName(file).constData());
    });

    for (int round = 0; round < kMaxRounds; ++round) {
        auto created = segment();
        if (created->create(512, QSharedMemory::ReadWrite)) {
            memory = std::move(created);
            return Outcome::Taken;
        }
        if (created->error() != QSharedMemory::AlreadyExists) {
            m_error = created->errorString();
            return Outcome::Unavailable;
        }
        switch (segmentOwner(keyFile)) {
        case Owner::None:
            continue; // its copy ended meanwhile
        case Owner::Unknown:
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return Outcome::Unavailable;
        case Owner::Other: {
            // Only its key is the same as ours.
            const QString aside = keyFile + QStringLiteral(".%1-%2").arg(::getpid()).arg(round);
            if (!ownRegularFile(keyFile)
                || ::rename(QFile::encodeName(keyFile).constData(), QFile::encodeName(aside).constData()) != 0) {
                m_error = QString::fromLocal8Bit(std::strerror(errno));
                return Outcome::Unavailable;
            }
            asideFiles.append(aside);
            continue;
        }
        case Owner::Us:
            break;
        }
        // Ours: a live copy's segment, or one a killed copy left. Only the
        // second goes away with our detach, taking its key file.
        auto found = segment();
        if (!found->attach(QSharedMemory::ReadOnly)) {
            if (found->error() == QSharedMemory::NotFound)
                continue;
            m_error = found->errorString();
            return Outcome::Unavailable;
        }
        found->detach();
        if (ownRegularFile(keyFile))
            return Outcome::HeldElsewhere;
    }
    m_error = QCoreApplication::translate("SingleInstanceGuard", "too many shared memory segments of other users");
    return Outcome::Unavailable;
}
