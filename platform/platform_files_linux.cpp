#include "platform.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Files the program must be sure of: each check is made on the one open
// descriptor, so a path swapped between a look and a use is noticed.

namespace platform {

namespace {

bool ownedRegular(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

FileIdentity identityOf(const struct stat &st)
{
    FileIdentity id;
    id.valid = true;
    id.device = static_cast<quint64>(st.st_dev);
    id.inode = static_cast<quint64>(st.st_ino);
    return id;
}

bool sameIdentity(const FileIdentity &a, const FileIdentity &b)
{
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode;
}

} // namespace

bool readOwnedFile(const QString &path, qint64 maxBytes, QByteArray *contents,
                   FileIdentity *identity)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && ownedRegular(st) && st.st_size >= 0 && st.st_size <= maxBytes;
    QByteArray data;
    if (ok) {
        data.resize(static_cast<qsizetype>(st.st_size));
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // A file that grew or shrank while it was read is not the file stat described.
        char extra = 0;
        ok = done == data.size() && ::read(fd, &extra, 1) == 0;
    }
    ::close(fd);
    if (!ok)
        return false;
    if (contents)
        *contents = data;
    if (identity)
        *identity = identityOf(st);
    return true;
}

bool makeOwnedFileRunnable(const QString &path, const FileIdentity &identity)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && ownedRegular(st)
        && sameIdentity(identityOf(st), identity) && ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return ok;
}

int createNewFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Bounded: in a folder of our own nothing but this program puts a name
    // back between the removal and the creation.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::unlink(native.constData()) != 0 && errno != ENOENT) {
            // A folder in the way goes only when it is empty.
            if (errno != EISDIR || ::rmdir(native.constData()) != 0)
                return -1;
        }
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

FileIdentity ownedFileIdentity(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !ownedRegular(st))
        return FileIdentity();
    return identityOf(st);
}

} // namespace platform
