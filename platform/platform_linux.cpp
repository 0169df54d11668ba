#include "platform.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t currentUmask()
{
    // umask can only be read by setting it; restore at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

bool setFileHidden(const QString &path)
{
    return ::chmod(nativePath(path).constData(), S_IRUSR | S_IWUSR) == 0;
}

bool setFileNormal(const QString &path)
{
    const mode_t mode = (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) & ~currentUmask();
    return ::chmod(nativePath(path).constData(), mode) == 0;
}

bool isPrivateFolder(const QString &path)
{
    struct stat st {};
    if (::lstat(nativePath(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool ensurePrivateFolder(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;

    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(native.constData(), S_IRWXU) != 0)
        return false;
    return isPrivateFolder(path);
}

qint64 fileSize(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0)
        return -1;
    return static_cast<qint64>(st.st_size);
}

} // namespace platform
