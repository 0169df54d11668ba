// The user's processes through /proc, ended with SIGTERM.

#include "platform.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads at most `cap` bytes of a /proc file (their sizes read as 0, so the
// file is read until its end).
QByteArray readProcFile(qint64 pid, const char *entry, qsizetype cap)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + '/' + entry;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data(cap, Qt::Uninitialized);
    qsizetype used = 0;
    while (used < cap) {
        const ssize_t got = ::read(fd, data.data() + used, size_t(cap - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += got;
    }
    ::close(fd);
    data.truncate(used);
    return data;
}

// The "Uid:" line of the status file gives real, effective, saved and file
// system owners. The owner of /proc/<pid> itself is not enough: a process that
// is not dumpable shows root there whoever runs it.
bool ownedByMe(qint64 pid)
{
    const QByteArray status = readProcFile(pid, "status", 16384);
    qsizetype at = 0;
    if (!status.startsWith("Uid:")) {
        at = status.indexOf("\nUid:");
        if (at < 0)
            return false;
        ++at;
    }
    const qsizetype end = status.indexOf('\n', at);
    const QList<QByteArray> fields = status.mid(at + 4, end < 0 ? -1 : end - at - 4).simplified().split(' ');
    if (fields.size() < 2)
        return false;
    bool realOk = false;
    bool effectiveOk = false;
    const qulonglong real = fields.at(0).toULongLong(&realOk);
    const qulonglong effective = fields.at(1).toULongLong(&effectiveOk);
    const qulonglong me = ::geteuid();
    return realOk && effectiveOk && real == me && effective == me;
}

bool validPid(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX;
}

QString shortName(qint64 pid)
{
    // comm holds at most 15 characters and a line break.
    QByteArray comm = readProcFile(pid, "comm", 64);
    if (comm.endsWith('\n'))
        comm.chop(1);
    return QString::fromLocal8Bit(comm);
}

// A process that has ended but whose parent has not yet collected it (a
// zombie, state Z) or that is being torn down (X; x on older kernels) keeps
// its id, owner and name, but there is nothing left to end. The state is the
// first field after the name, which is in parentheses and may itself hold
// blanks and parentheses: it is read after the last ')'.
bool isRunning(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat", 4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

} // namespace

QList<qint64> ownProcessIds()
{
    QList<qint64> ids;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return ids;
    while (const dirent *entry = ::readdir(proc)) {
        bool isNumber = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&isNumber);
        if (isNumber && validPid(pid) && ownedByMe(pid))
            ids.append(pid);
    }
    ::closedir(proc);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString ownProcessName(qint64 pid)
{
    if (!validPid(pid) || !ownedByMe(pid))
        return QString();
    const QString name = shortName(pid);
    // The process may have ended, or changed hands through an exec of a
    // set-user-id program, while its name was read.
    return ownedByMe(pid) ? name : QString();
}

bool endOwnProcessIfNamed(qint64 pid, const QStringList &names)
{
    if (!validPid(pid))
        return false;

    // Held through a process file descriptor from here on: should the
    // process end and its id be given to another before the signal, the
    // signal fails instead of reaching the newcomer.
    const int handle = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (handle < 0 && errno != ENOSYS)
        return false;

    bool matched = false;
    if (ownedByMe(pid) && isRunning(pid)) {
        const QString name = shortName(pid);
        matched = !name.isEmpty() && names.contains(name, Qt::CaseSensitive) && ownedByMe(pid);
    }
    if (matched) {
        if (handle >= 0)
            ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0);
        else
            ::kill(pid_t(pid), SIGTERM); // kernels before 5.3
    }
    if (handle >= 0)
        ::close(handle);
    return matched;
}

} // namespace platform
