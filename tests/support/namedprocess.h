#pragma once

// A running copy of `sleep` whose executable has a given file name, so that
// the kernel's short name for it is that name (cut to 15 characters): the
// stand-in for a program the Acrobat closer looks for. Killed and collected
// when the object goes.

#include <QProcess>
#include <QString>

class NamedProcess
{
public:
    // Copies `sleep` to `name` in `folder` (unless a copy is there) and starts
    // it; `ready` once the kernel knows it under that name. `asUser` >= 0
    // starts it under that user and group id (needs root and setpriv; the
    // folder must be open to that user).
    NamedProcess(const QString &folder, const QString &name, int asUser = -1);
    ~NamedProcess();
    NamedProcess(const NamedProcess &) = delete;
    NamedProcess &operator=(const NamedProcess &) = delete;

    qint64 pid() const { return process.processId(); }

    // Whether it ends, or has ended, by SIGTERM.
    bool endsByTerm();

    // Ends it now with SIGKILL and gives the signal that ended it: SIGTERM
    // when one had been sent to it before (the kernel settles a process's
    // fatal signal when it is sent), SIGKILL when none had; 0 when it had
    // ended otherwise. Tells without waiting whether anything tried to end
    // it.
    int endNow();

    bool ready = false;

private:
    QProcess process;
};
