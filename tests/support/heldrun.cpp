/*
 * Builds the receiver on a thread of its own and starts the worker against it. The destructor
 * releases the receiver before waiting on either thread.
 */
#include "heldrun.h"

HeldRun::HeldRun()
{
    receiver = new HeldReceiver;
    receiver->moveToThread(&receiverThread);
    QObject::connect(&receiverThread, &QThread::finished, receiver, &QObject::deleteLater);
    receiverThread.start();
}

void HeldRun::start()
{
    stopRequested = false;
    worker = new RecoveryThread;
    worker->window = receiver;
    recoveryThread = worker;
    worker->start(QThread::InheritPriority);
}

HeldRun::~HeldRun()
{
    // Releases enough permits to let every held report through, so the worker can finish and
    // wait() returns.
    receiver->go.release(1000);
    if (worker)
        worker->wait();
    receiverThread.quit();
    receiverThread.wait();
}
