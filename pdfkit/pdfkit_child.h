#pragma once

// One run of the kit's worker program, owned: started without a shell, its
// standard input and output one socket to this process, its error output
// this process's own; no other descriptor of this process reaches it. The
// destructor kills it (SIGKILL) and waits for it, so no child outlives its
// owner or stays unreaped. Used by pdfkit_client.cpp only.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>

#include <memory>

#include <sys/types.h>

class KitChild
{
public:
    // Starts `program` with `arguments`; null when it cannot be started (no
    // such file, not runnable, out of resources).
    static std::unique_ptr<KitChild> start(const QByteArray &program, const QList<QByteArray> &arguments);

    ~KitChild();
    KitChild(const KitChild &) = delete;
    KitChild &operator=(const KitChild &) = delete;

    // Sends one line (a line feed is added). False when the child no longer
    // reads.
    bool send(const QByteArray &line);

    enum class Wait { Line, Ended, OutOfTime, Cancelled };

    // Waits for the child's next line, at most until `deadline`. Every few milliseconds it lets the
    // calling thread's events run (user input excepted) when an application
    // exists and asks `cancel` (when set) whether to give up. On Line, *line
    // holds the line without its line feed. On Ended the child closed its
    // output and has been reaped: exitedWith() tells how it ended. On
    // OutOfTime and Cancelled the child has been killed and reaped.
    Wait readLine(QByteArray *line, const QDeadlineTimer &deadline, bool (*cancel)());

    // After Ended: the exit status of a child that exited, -1 for one a
    // signal ended.
    int exitedWith() const { return m_exitStatus; }

private:
    KitChild(pid_t pid, int socket);
    void killAndReap();

    pid_t m_pid;
    int m_socket;
    QByteArray m_pending; // bytes read after the last line
    int m_exitStatus = -1;
};
