#include "platform.h"

#include "programfolder.h"

#include <QFile>
#include <QFileInfo>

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

namespace {

// Value of `key` in os-release text, or a null string when absent. The last
// assignment wins, as when the file is sourced by a shell.
QString osReleaseValue(const QByteArray &text, const QByteArray &key)
{
    QString found;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || line.left(eq) != key)
            continue;
        const QByteArray raw = line.mid(eq + 1);
        QByteArray value;
        if (raw.startsWith('"')) {
            // Double quotes: backslash escapes the next character; an
            // unterminated quote keeps what was read.
            for (qsizetype i = 1; i < raw.size(); ++i) {
                const char c = raw.at(i);
                if (c == '"')
                    break;
                if (c == '\\' && i + 1 < raw.size())
                    value.append(raw.at(++i));
                else
                    value.append(c);
            }
        } else if (raw.startsWith('\'')) {
            const qsizetype end = raw.indexOf('\'', 1);
            value = raw.mid(1, end < 0 ? -1 : end - 1);
        } else {
            value = raw;
        }
        found = QString::fromUtf8(value);
    }
    return found;
}

QByteArray readOsRelease(const QString &path)
{
    // A regular file only: a FIFO or device in its place would block or
    // stream without end.
    if (!QFileInfo(path).isFile())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(64 * 1024);
}

OsVersion osVersionPair(const QString &path, const QByteArray &nameKey, const QByteArray &versionKey)
{
    const QByteArray text = readOsRelease(path);
    OsVersion v;
    v.name = osReleaseValue(text, nameKey);
    v.version = osReleaseValue(text, versionKey);
    return v;
}

} // namespace

OsVersion readOsVersion(const QString &osReleasePath)
{
    return osVersionPair(osReleasePath, "PRETTY_NAME", "VERSION_ID");
}

OsVersion readOsVersionFallback(const QString &osReleasePath)
{
    return osVersionPair(osReleasePath, "NAME", "VERSION");
}

QString osReleasePath()
{
    const QString etc = QStringLiteral("/etc/os-release");
    if (QFileInfo::exists(etc))
        return etc;
    return QStringLiteral("/usr/lib/os-release");
}

QString programFolder()
{
    return QFile::decodeName(QByteArray::fromStdString(runningProgramFolder()));
}

} // namespace platform
