#pragma once

// The worker thread of every repair run and every save run.
//
// A repair run hands each queued source to PdfRepair::RepairFile and reports
// each file's row through update(int); a save run copies the chosen repaired
// copies from the working folder into the output folder, under a number
// (" (2)", " (3)", ...) where the name is taken there. The receiver (the
// main window, or any object with the same slots) gets update(int) over a
// blocking queued connection: the worker waits until the receiver has read
// the file's outcome before it clears the flags for the next file.
//
// Receiver slots: OnProcessAborted(), showProgressBar(), ShowPreview(),
// updatetree(int). A thread object serves one run; it is waited for when
// deleted.

#include <QThread>

class RecoveryThread : public QThread
{
    Q_OBJECT

public:
    RecoveryThread();
    ~RecoveryThread() override;

    QObject *window = nullptr;

signals:
    void CreatePreview();
    void update(int row);
    void ShowSummary(bool done);
    void AbortProcess();

protected:
    void run() override;

private:
    void repairRun();
    void saveRun();
};
