#include "platform.h"

#include "programfolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// umask() reads the mask only by setting it, for the whole process: a file
// that another thread creates in between gets the wrong mode. So it is set
// only here, once, while the program starts and no thread of it runs yet.
const mode_t startupUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// The mask as the kernel reports it ("Umask:" in /proc/self/status, Linux 4.7
// and later), so that a change made since start-up counts; the start-up value
// where the line is missing.
mode_t currentUmask()
{
    FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return startupUmask;
    mode_t mask = startupUmask;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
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

namespace {

// Removes every entry of the open folder `folder` that another user owns.
// They could only have put it there while the folder was open to them; a
// link of theirs named like one of our files would otherwise lead a write
// elsewhere. Nothing is followed: entries are looked at and removed through
// the folder's descriptor.
void removeForeignEntries(int folder)
{
    const int listing = ::dup(folder);
    if (listing < 0)
        return;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const uid_t me = ::geteuid();
    QList<QByteArray> foreign;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != me)
            foreign.append(name);
    }
    ::closedir(dir);
    for (const QByteArray &name : std::as_const(foreign)) {
        // A folder of theirs goes only when it is empty: what is inside it is
        // theirs to remove, and we never use anything in a sub-folder.
        if (::unlinkat(folder, name.constData(), 0) != 0 && errno == EISDIR)
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    }
}

} // namespace

bool ensurePrivateFolder(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;

    // Opened without following a link, and checked and tightened through the
    // descriptor: what is checked is the folder that is changed.
    const int folder = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ok = ::fchmod(folder, S_IRWXU) == 0;
        // Once it is closed to others nothing new can appear in it; what
        // others left while it was open goes before anything is written.
        if (ok)
            removeForeignEntries(folder);
    }
    ::close(folder);
    return ok && isPrivateFolder(path);
}

bool isWritableFolder(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return false;
    const QByteArray native = nativePath(path);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(native.constData(), W_OK | X_OK) == 0;
}

QString privateRuntimeFolder(const QString &fallback)
{
    // The session's own folder is used as the system made it: a loose one is
    // passed over, not tightened, as other programs of the session share it.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/')) && isPrivateFolder(runtime))
        return runtime;
    if (!fallback.isEmpty() && ensurePrivateFolder(fallback))
        return fallback;
    return QString();
}

QString userFolderName(const QString &stem)
{
    return stem + QLatin1Char('-') + QString::number(::geteuid());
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
