#include "enginetestsupport.h"
#include "recoverythread.h"

#include <QFileInfo>
#include <QTest>

using namespace enginetest;

// Stands in for the main window: the slots the worker's signals reach.
class Receiver : public QObject
{
    Q_OBJECT

public:
    struct Report
    {
        int row;
        bool junk;
        bool encrypted;
        bool failed;
        bool stop;
        int counts;
    };
    QList<Report> reports;
    int ticks = 0;
    int previews = 0;
    int aborts = 0;
    QList<bool> summaries;
    int stopAfterRow = -1; // ask for a stop on the first tick after this row

public slots:
    // Reads the worker's state as the window does, at the hand-over.
    void updatetree(int row)
    {
        handOverState();
        reports.append(Report{row, junkFile, encryptedFile, failedFile, stopRequested, int(pageCounts.size())});
        handOverState();
    }
    void showProgressBar()
    {
        ++ticks;
        if (stopAfterRow >= 0 && !reports.isEmpty() && reports.last().row == stopAfterRow)
            stopRequested = true;
    }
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
    void OnProcessComplete(bool done)
    {
        handOverState();
        summaries.append(done);
    }
};

class TestRecoveryThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void repairRunReportsEveryFile();
    void stopDuringSecondOfThree();
    void saveRunCopiesAndNumbersTakenNames();
    void emptySaveList();
    void saveFailureIsRecorded();

private:
    QTemporaryDir dir;
    QString bigOwnPathFile;
    void runThread(Receiver &receiver, bool save)
    {
        auto *thread = new RecoveryThread;
        QObject::connect(thread, SIGNAL(ShowSummary(bool)), &receiver, SLOT(OnProcessComplete(bool)));
        saveMode = save;
        thread->window = &receiver;
        thread->start(QThread::InheritPriority);
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 60000);
        QCoreApplication::processEvents(); // deliver the queued end-of-run signals
        delete thread;
        QCoreApplication::processEvents();
    }
};

void TestRecoveryThread::initTestCase()
{
    QVERIFY(useTempFolder(dir));
    // About 60 MB that only the own path repairs: no cross-reference data,
    // catalog and page tree overwritten, every object header after a %%EOF.
    // Big enough that a stop lands inside its repair.
    QByteArray doc = plainDocument(1);
    const QByteArray filler = "% " + QByteArray(1000, 'x') + "\n";
    QByteArray padding;
    padding.reserve(60 * 1000 * 1000);
    for (int i = 0; i < 60000; ++i)
        padding += filler;
    doc.insert(doc.indexOf("3 0 obj"), padding);
    doc.replace("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>", "1 0 obj\n%% catalog lost %%%%%%%%%%%%%%");
    doc.replace("2 0 obj\n<< /Type /Pages", "2 0 obj\n%% page tree lost");
    doc.truncate(doc.lastIndexOf("xref"));
    doc = headersAfterEof(doc);
    bigOwnPathFile = writeFile(dir.filePath("big.pdf"), doc);
    QVERIFY(!doc.contains("/Catalog"));
}

void TestRecoveryThread::init()
{
    resetSharedState();
    clearWorkFolder();
    pdfRepair = new PdfRepair;
}

void TestRecoveryThread::cleanup()
{
    delete pdfRepair;
    pdfRepair = nullptr;
}

void TestRecoveryThread::repairRunReportsEveryFile()
{
    repairQueue = {writeFile(dir.filePath("good.pdf"), plainDocument(2)), writeFile(dir.filePath("junk.pdf"), "not a pdf"),
                   bigOwnPathFile};
    Receiver receiver;
    runThread(receiver, false);
    QCOMPARE(receiver.reports.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(receiver.reports.at(i).row, i);
    // Each report sees its own file's flags and page count.
    QVERIFY(!receiver.reports.at(0).junk);
    QVERIFY(receiver.reports.at(1).junk);
    QVERIFY(!receiver.reports.at(2).junk && !receiver.reports.at(2).failed);
    QCOMPARE(pageCounts, (QList<int>{2, 0, 1}));
    QCOMPARE(repairedNames.size(), 2);
    QCOMPARE(receiver.previews, 1);
    QCOMPARE(receiver.aborts, 0);
    // The busy timer ticked while the large file was repaired.
    QVERIFY2(receiver.ticks > 0, qPrintable(QString::number(receiver.ticks)));
}

void TestRecoveryThread::stopDuringSecondOfThree()
{
    repairQueue = {writeFile(dir.filePath("one.pdf"), plainDocument(1)), bigOwnPathFile,
                   writeFile(dir.filePath("three.pdf"), plainDocument(3))};
    Receiver receiver;
    receiver.stopAfterRow = 0;
    runThread(receiver, false);
    QCOMPARE(receiver.reports.size(), 3);
    QVERIFY(!receiver.reports.at(0).stop);
    QVERIFY(receiver.reports.at(1).stop);
    QVERIFY(receiver.reports.at(2).stop);
    // Only the first file finished: one page count; the stopped writer (if it
    // got that far) may have entered its name, no file after it was touched.
    QCOMPARE(pageCounts, QList<int>{1});
    QCOMPARE(receiver.reports.at(2).counts, 1);
    QCOMPARE(receiver.aborts, 1);
    QCOMPARE(receiver.previews, 0);
}

void TestRecoveryThread::saveRunCopiesAndNumbersTakenNames()
{
    const QString name = "Repaired_a_Tue Sep 24 2019 14-03-07.pdf";
    writeFile(workFilePath(name), "%PDF-1.4 copy a");
    writeFile(workFilePath("Repaired_b_x.pdf"), "%PDF-1.4 copy b");
    repairedNames = {name, QDir::tempPath(), "Repaired_b_x.pdf"};
    QTemporaryDir target;
    writeFile(target.filePath(name), "already here");
    saveList = {name, "Repaired_b_x.pdf", "Repaired_missing.pdf"};
    outputFolder = target.path();

    Receiver receiver;
    runThread(receiver, true);
    QCOMPARE(receiver.reports.size(), 3);
    QCOMPARE(receiver.reports.at(0).row, 0);
    QCOMPARE(receiver.reports.at(1).row, 2);
    QCOMPARE(receiver.reports.at(2).row, -1); // not in repairedNames
    QCOMPARE(receiver.summaries, QList<bool>{true});
    QCOMPARE(receiver.previews, 0);
    QCOMPARE(savedCopies, (QList<bool>{true, true, false}));

    // The file there before stays; the copy takes the next number.
    QCOMPARE(readFile(target.filePath(name)), QByteArray("already here"));
    QCOMPARE(QDir(target.path()).entryList({"Repaired_a_*"}, QDir::Files).size(), 2);
    QCOMPARE(readFile(target.filePath("Repaired_a_Tue Sep 24 2019 14-03-07 (2).pdf")), QByteArray("%PDF-1.4 copy a"));
    // Saved copies are not hidden.
    QVERIFY(QFileInfo(target.filePath("Repaired_b_x.pdf")).permissions() & QFileDevice::ReadOther);
    outputFolder = workFolderPath();
}

void TestRecoveryThread::emptySaveList()
{
    saveList.clear();
    outputFolder = dir.path();
    Receiver receiver;
    runThread(receiver, true);
    QCOMPARE(receiver.summaries, QList<bool>{true});
    QVERIFY(receiver.reports.isEmpty());
    QCOMPARE(receiver.aborts, 0);
    outputFolder = workFolderPath();
}

void TestRecoveryThread::saveFailureIsRecorded()
{
    writeFile(workFilePath("Repaired_c_x.pdf"), "%PDF-1.4 copy c");
    repairedNames = {"Repaired_c_x.pdf"};
    saveList = repairedNames;
    outputFolder = dir.filePath("no-such-folder");
    Receiver receiver;
    runThread(receiver, true);
    QCOMPARE(savedCopies, QList<bool>{false});
    QCOMPARE(receiver.summaries, QList<bool>{true});
    outputFolder = workFolderPath();
}

QTEST_GUILESS_MAIN(TestRecoveryThread)
#include "tst_recoverythread.moc"
