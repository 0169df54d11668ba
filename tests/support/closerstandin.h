#pragma once

// Stands in, for as long as it lives, for the system's processes as the main
// window's Acrobat closer sees them (MainWindow::listProcesses and
// endProcessIfNamed), so that a window under test never reaches a real
// process: a list of ids with short names, from which an ended one goes as a
// real process would.

#include "mainwindow.h"

#include <QList>
#include <QString>
#include <QStringList>

class CloserStandIn
{
public:
    struct Process
    {
        qint64 pid;
        QString name;
    };

    explicit CloserStandIn(const QList<Process> &running = {})
        : m_savedList(MainWindow::listProcesses), m_savedEnder(MainWindow::endProcessIfNamed)
    {
        processes = running;
        ended.clear();
        lists = 0;
        MainWindow::listProcesses = list;
        MainWindow::endProcessIfNamed = endIfNamed;
    }
    ~CloserStandIn()
    {
        MainWindow::listProcesses = m_savedList;
        MainWindow::endProcessIfNamed = m_savedEnder;
    }
    CloserStandIn(const CloserStandIn &) = delete;
    CloserStandIn &operator=(const CloserStandIn &) = delete;

    static inline QList<Process> processes;
    // The ids ended, in order.
    static inline QList<qint64> ended;
    // How often the closer asked for the list: once per run of the closer.
    static inline int lists = 0;

private:
    static QList<qint64> list()
    {
        ++lists;
        QList<qint64> ids;
        for (const Process &p : std::as_const(processes))
            ids << p.pid;
        return ids;
    }
    static bool endIfNamed(qint64 pid, const QStringList &names)
    {
        for (qsizetype i = 0; i < processes.size(); ++i) {
            if (processes.at(i).pid == pid && names.contains(processes.at(i).name, Qt::CaseSensitive)) {
                ended << pid;
                processes.removeAt(i);
                return true;
            }
        }
        return false;
    }

    MainWindow::ProcessList m_savedList;
    MainWindow::ProcessEnder m_savedEnder;
};
