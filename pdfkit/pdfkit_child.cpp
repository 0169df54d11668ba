#include "pdfkit_child.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How often a waiting call looks at the clock, its events and the cancel check.
constexpr int kPollMs = 5;
// A line longer than this is no answer of the worker's.
constexpr qsizetype kMaxLine = 4096;

} // namespace

std::unique_ptr<KitChild> KitChild::start(const QByteArray &program, const QList<QByteArray> &arguments)
{
    if (program.isEmpty() || program.contains('\0'))
        return nullptr;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;

    // Everything is made before the spawn: between its fork and exec nothing
    // may allocate. The child's end becomes its standard input and output;
    // every descriptor from 3 up is closed in the child, whether or not this
    // process marked it close-on-exec.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()) + 1);
    storage.push_back(program);
    for (const QByteArray &argument : arguments)
        storage.push_back(argument);
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with no signal blocked and every signal at its
    // default, whatever the calling thread has set.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return nullptr;
    }
    return std::unique_ptr<KitChild>(new KitChild(pid, ends[0]));
}

KitChild::KitChild(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}

KitChild::~KitChild()
{
    killAndReap();
}

void KitChild::killAndReap()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_pid <= 0)
        return;
    // SIGKILL is prompt: the wait lasts as long as the kernel takes to tear
    // the process down.
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

bool KitChild::send(const QByteArray &line)
{
    if (m_socket < 0)
        return false;
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A child that died must not end this process with SIGPIPE.
        const ssize_t n = ::send(m_socket, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

KitChild::Wait KitChild::readLine(QByteArray *line, const QDeadlineTimer &deadline, bool (*cancel)())
{
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            *line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            return Wait::Line;
        }
        if (m_socket < 0 || m_pending.size() > kMaxLine)
            break;
        pollfd ready = {m_socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kPollMs);
        if (polled > 0) {
            char buffer[512];
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_pending.append(buffer, n);
                continue;
            }
            if (n == 0 || errno != EINTR)
                break; // the child closed its output: it is ending
        }
        // The engine's thread and the GUI thread keep their timers and
        // painting going; user input waits until the call returns.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (cancel && cancel()) {
            killAndReap();
            return Wait::Cancelled;
        }
        if (deadline.hasExpired()) {
            killAndReap();
            return Wait::OutOfTime;
        }
    }
    // Ended, or answered with something that is no line of the worker's.
    // A child that is still running is killed; one that is exiting keeps the
    // status it exits with.
    ::close(m_socket);
    m_socket = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_exitStatus = reaped == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
    }
    return Wait::Ended;
}
