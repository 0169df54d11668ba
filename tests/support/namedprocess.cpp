/*
 * Starts a copy of sleep under a chosen file name, optionally through setpriv as another user,
 * then polls /proc until the kernel shows that name. The destructor kills whatever is still
 * running. endsByTerm and endNow read how the process ended from QProcess's exit status and exit
 * code.
 */
#include "namedprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

// Ceiling for a start or an end that only a hang reaches.
constexpr int kHangMs = 30000;

} // namespace

NamedProcess::NamedProcess(const QString &folder, const QString &name, int asUser)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (!QFile::exists(path) && !QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), path))
        return;
    // Readable and executable by everyone, so that a process started as another user can run the
    // copy.
    QFile::setPermissions(path, QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeGroup
                                    | QFileDevice::ReadGroup | QFileDevice::ExeOther | QFileDevice::ReadOther);
    if (asUser >= 0) {
        process.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(asUser), QStringLiteral("--regid=%1").arg(asUser),
                       QStringLiteral("--clear-groups"), path, QStringLiteral("600")});
    } else {
        process.start(path, {QStringLiteral("600")});
    }
    if (!process.waitForStarted(kHangMs)) {
        qWarning("%s not started: %s", qPrintable(name), qPrintable(process.errorString()));
        return;
    }
    // setpriv becomes the copy under the same id: wait until it has.
    const QByteArray expected = QFile::encodeName(name).left(15);
    const QDeadlineTimer deadline(kHangMs);
    while (!deadline.hasExpired()) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid()));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == expected) {
            ready = true;
            return;
        }
        QThread::msleep(5);
    }
    qWarning("%s never showed its name", qPrintable(name));
}

NamedProcess::~NamedProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kHangMs);
    }
}

bool NamedProcess::endsByTerm()
{
    // A death by signal shows as CrashExit, with the signal number as the exit code.
    return process.waitForFinished(kHangMs) && process.exitStatus() == QProcess::CrashExit
           && process.exitCode() == SIGTERM;
}

int NamedProcess::endNow()
{
    if (process.state() != QProcess::NotRunning)
        process.kill();
    // If it is still running after the ceiling, report 0 rather than a signal.
    if (!process.waitForFinished(kHangMs) && process.state() != QProcess::NotRunning)
        return 0;
    return process.exitStatus() == QProcess::CrashExit ? process.exitCode() : 0;
}
