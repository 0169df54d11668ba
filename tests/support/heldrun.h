#pragma once

// A repair run held at its first report, for tests of what may or may not
// happen while a run is going on.

#include "appstate.h"
#include "recoverythread.h"

#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>

// Stands in for the main window as the worker's receiver, on a thread of its
// own: its updatetree holds the worker (which waits on a blocking
// connection) until the test lets it go, so a run is going on for exactly as
// long as the test wants.
class HeldReceiver : public QObject
{
    Q_OBJECT
public:
    QSemaphore go;
    std::atomic<int> rows{0};
    std::atomic<int> previews{0};
    std::atomic<int> aborts{0};
public slots:
    void updatetree(int)
    {
        handOverState();
        go.acquire();
        ++rows;
        handOverState();
    }
    void showProgressBar() {}
    void ShowPreview()
    {
        handOverState();
        ++previews;
    }
    void OnProcessAborted()
    {
        handOverState();
        ++aborts;
    }
};

// A repair run whose worker reports to a HeldReceiver. Going out of scope
// lets the worker finish and waits for both threads, also when a check
// failed half-way.
struct HeldRun
{
    HeldRun();
    // Starts the worker on the repair queue as it stands.
    void start();
    ~HeldRun();
    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    QThread receiverThread;
    HeldReceiver *receiver = nullptr;
    // Deleted by the test's cleanup, through recoveryThread.
    RecoveryThread *worker = nullptr;
};
