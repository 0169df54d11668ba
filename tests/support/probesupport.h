#pragma once

// Shared by the Qt plugins that the start-up and installation tests load
// into the real program (which carries no test code): report lines on
// standard output, and command lines from standard input.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace probesupport {

// One line on standard output, flushed at once: the test reads it as it
// comes.
inline void report(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Reads standard input and hands each line, trimmed, to `run` from the event
// loop: a command may open a modal box, whose loop must not run inside the
// read.
class StdinCommands : public QObject
{
public:
    StdinCommands(std::function<void(const QString &)> run, QObject *parent)
        : QObject(parent), m_run(std::move(run)), m_notifier(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readLines(); });
    }

private:
    void readLines()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            return;
        }
        m_pending.append(buffer, qsizetype(n));
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            QTimer::singleShot(0, this, [this, line] { m_run(line); });
        }
    }

    std::function<void(const QString &)> m_run;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

} // namespace probesupport
