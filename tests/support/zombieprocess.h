#pragma once

// A child of the test that has ended under a given short name but is not
// collected: a zombie, which keeps its id, owner and name in /proc until its
// parent waits for it. Collected when the object goes.

#include <QByteArray>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class ZombieProcess
{
public:
    explicit ZombieProcess(const QByteArray &name)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exit.
            ::prctl(PR_SET_NAME, name.constData(), 0, 0, 0);
            ::_exit(0);
        }
        if (m_pid < 0)
            return;
        // Waits until it has ended, but leaves it uncollected.
        siginfo_t info {};
        ready = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) == 0;
    }
    ~ZombieProcess()
    {
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    ZombieProcess(const ZombieProcess &) = delete;
    ZombieProcess &operator=(const ZombieProcess &) = delete;

    qint64 pid() const { return m_pid; }
    bool ready = false;

private:
    pid_t m_pid = -1;
};
