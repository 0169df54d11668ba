#include "recoverythread.h"

#include "appstate.h"
#include "pdfrepair.h"
#include "platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace {

// Numbers tried for one copy before the save of it counts as failed.
constexpr int kMaxCopyNumber = 10000;

// Anything at `path`, a link that leads nowhere included.
bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Copies `source` into `folder` as `name`, or, when that name is taken, as
// "name (2)", "name (3)", ...: a copy saved before (a second save into the
// same folder, two sources of one name repaired within one second) is never
// replaced, and never makes the save fail. False when the folder takes no
// copy.
bool copyUnderFreeName(const QString &source, const QString &folder, const QString &name)
{
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        const QString target = folder + QLatin1Char('/') + (n == 1 ? name : NumberedCopyName(name, n));
        if (nameTaken(target))
            continue;
        // QFile::copy never overwrites: a name taken meanwhile fails it too.
        if (QFile::copy(source, target)) {
            platform::setFileNormal(target);
            return true;
        }
        if (!nameTaken(target))
            return false; // the folder refused it, as it would any other name
    }
    return false;
}

} // namespace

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
        if (!stopRequested && pdfRepair) {
            const qsizetype counts = pageCounts.size();
            const qsizetype names = repairedNames.size();
            try {
                pdfRepair->RepairFile(repairQueue.at(i));
            } catch (...) {
                // RepairFile ends a file failed on an exception of its own
                // steps; this holds for one its clean-up met in turn, so
                // that the run goes on with its lists in step with the rows.
                while (repairedNames.size() > names)
                    repairedNames.removeLast();
                while (pageCounts.size() > counts)
                    pageCounts.removeLast();
                pageCounts.append(0);
                junkFile = false;
                encryptedFile = false;
                failedFile = true;
            }
        }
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
        bool copied = false;
        try {
            copied = copyUnderFreeName(workFilePath(name), outputFolder, name);
        } catch (...) {
            // Out of memory for a name: this copy failed, the next may not.
        }
        savedCopies.append(copied);
        const int row = static_cast<int>(repairedNames.indexOf(name));
        handOverState();
        emit update(row);
        handOverState();
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
}
