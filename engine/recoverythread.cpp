#include "recoverythread.h"

#include "appstate.h"
#include "pdfrepair.h"
#include "platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

RecoveryThread::RecoveryThread()
{
    saveMode = false;
}

RecoveryThread::~RecoveryThread()
{
    // The end-of-run signals arrive before run() has returned.
    wait();
}

void RecoveryThread::run()
{
    if (window)
        connect(this, SIGNAL(AbortProcess()), window, SLOT(OnProcessAborted()));

    // Lives on this thread: it ticks whenever the engine lets events run.
    auto busyTimer = std::make_unique<QTimer>();
    busyTimer->setInterval(10);
    if (window)
        connect(busyTimer.get(), SIGNAL(timeout()), window, SLOT(showProgressBar()));

    bool stopped = false;
    if (!saveMode) {
        if (window) {
            connect(this, SIGNAL(CreatePreview()), window, SLOT(ShowPreview()));
            connect(this, SIGNAL(update(int)), window, SLOT(updatetree(int)), Qt::BlockingQueuedConnection);
        }
        busyTimer->start();
        repairRun();
        busyTimer->stop();
        busyTimer.reset();
        // Read once: a stop confirmed right now must not bring both endings.
        stopped = stopRequested;
        handOverState();
        if (!stopped)
            emit CreatePreview();
    } else {
        if (window)
            connect(this, SIGNAL(update(int)), window, SLOT(updatetree(int)), Qt::BlockingQueuedConnection);
        busyTimer->start();
        saveRun();
        stopped = stopRequested;
        handOverState();
        emit ShowSummary(true);
        busyTimer->stop();
        busyTimer.reset();
    }

    if (stopped)
        emit AbortProcess();
}

void RecoveryThread::repairRun()
{
    // Every queued file is reported, also after a stop: its row then ends
    // "Aborted" without being repaired.
    for (int i = 0; i < repairQueue.size(); ++i) {
        junkFile = false;
        encryptedFile = false;
        failedFile = false;
        if (!stopRequested && pdfRepair)
            pdfRepair->RepairFile(repairQueue.at(i));
        handOverState();
        emit update(i);
        handOverState();
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
}

void RecoveryThread::saveRun()
{
    savedCopies.clear();
    for (int i = 0; i < saveList.size() && !stopRequested; ++i) {
        const QString name = saveList.at(i);
        const QString source = workFilePath(name);
        QString target = outputFolder + QLatin1Char('/') + name;
        if (QFile::exists(target)) {
            // A copy of that name is already there: stamp it anew.
            QString fileName = QFileInfo(source).fileName();
            fileName = fileName.left(fileName.lastIndexOf(QLatin1Char('_')));
            target = outputFolder + QLatin1Char('/') + fileName + QLatin1Char('_') + RepairStamp() + QLatin1String(".pdf");
        }
        // QFile::copy never overwrites: a target that exists even under the
        // new stamp, or a folder that cannot be written, fails the copy.
        const bool copied = QFile::copy(source, target);
        if (copied)
            platform::setFileNormal(target);
        savedCopies.append(copied);
        const int row = static_cast<int>(repairedNames.indexOf(name));
        handOverState();
        emit update(row);
        handOverState();
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
}
