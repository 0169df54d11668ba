// The repair run with the real window, the real worker and the real engine:
// the repair screen, each file's status and the lists kept in step with the
// rows, stopping, the results screen and its select-all box, and Back.

#include "ui_mainwindow.h"

#include "shelltestsupport.h"

#include "dialogscale.h"
#include "pathelide.h"
#include "pdfkit.h"
#include "pdfkit_testing.h"
#include "pictureresources.h"

#include <QCheckBox>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QHeaderView>
#include <QProgressBar>
#include <QScrollArea>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace shelltest;

namespace {

QImage picture(const QString &path)
{
    return QPixmap(path).toImage();
}

QImage shown(QLabel *label)
{
    return label->pixmap().toImage();
}

} // namespace

class TestRepairRun : public QObject
{
    Q_OBJECT

public:
    static void initMain() { qputenv("QT_FONT_DPI", "96"); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void threeFilesThenBack();
    void failedCopyMidRun();
    void nothingRepaired();
    void everyFileFails_data();
    void everyFileFails();
    void noKitWorkerNoRun();
    void kitWorkerLostMidRun();
    void allRepairedSelectAll();
    void stopDuringSecondOfFour();
    void runEndsUnderOpenBox_data();
    void runEndsUnderOpenBox();
    void elidedPath_data();
    void elidedPath();
    void longPathsKeepTheirNames();
    void screenPictures_data();
    void screenPictures();
    void busyBar();
    void busyDuringLargeFile();

private:
    QString fixture(const QString &name, const QByteArray &bytes);
    void addFiles(const QStringList &paths);
    void startRun() { QTest::mouseClick(child<QPushButton>(window.get(), "RepairBtn"), Qt::LeftButton); }
    bool waitForResults(int timeoutMs = 120000);
    QStringList statuses();
    QList<Qt::CheckState> ticks();
    QList<bool> enabledRows();
    QStringList copiesInWorkFolder();

    QTreeWidget *results() { return child<QTreeWidget>(window.get(), "treeWidget_2"); }
    QTreeWidget *files() { return child<QTreeWidget>(window.get(), "treeWidget"); }
    QCheckBox *resultsBox() { return child<QCheckBox>(window.get(), "SelectAllChkbox"); }
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    QLabel *label(const char *name) { return child<QLabel>(window.get(), name); }

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<BoxAnswerer> answerer;
    // Back runs the Acrobat closer.
    CloserStandIn processes;
};

QString TestRepairRun::fixture(const QString &name, const QByteArray &bytes)
{
    const QString path = tmp->filePath(QStringLiteral("in/") + name);
    QDir().mkpath(tmp->filePath(QStringLiteral("in")));
    if (enginetest::writeFile(path, bytes).isEmpty())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestRepairRun::addFiles(const QStringList &paths)
{
    FileDialogStandIn::answer = paths;
    button("Addfilebtn")->click();
}

bool TestRepairRun::waitForResults(int timeoutMs)
{
    // The end-of-run slot shows its box in a nested loop; the flag is
    // looked at only between event passes, so the slot has returned.
    if (!QTest::qWaitFor([] { return resultsShown; }, timeoutMs))
        return false;
    recoveryThread->wait();
    return true;
}

QStringList TestRepairRun::statuses()
{
    QStringList all;
    for (int i = 0; i < results()->topLevelItemCount(); ++i)
        all << results()->topLevelItem(i)->text(1);
    return all;
}

QList<Qt::CheckState> TestRepairRun::ticks()
{
    QList<Qt::CheckState> all;
    for (int i = 0; i < results()->topLevelItemCount(); ++i)
        all << results()->topLevelItem(i)->checkState(0);
    return all;
}

QList<bool> TestRepairRun::enabledRows()
{
    QList<bool> all;
    for (int i = 0; i < results()->topLevelItemCount(); ++i)
        all << bool(results()->topLevelItem(i)->flags() & Qt::ItemIsEnabled);
    return all;
}

QStringList TestRepairRun::copiesInWorkFolder()
{
    return QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

void TestRepairRun::initTestCase()
{
    registerPictureResources();
    MainWindow::chooseFiles = &FileDialogStandIn::choose;
}

void TestRepairRun::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp->path()));
    resetShellState();
    CloserStandIn::lists = 0;
    window = std::make_unique<MainWindow>();
    QCOMPARE(dpiScale, 1.0f);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    answerer = std::make_unique<BoxAnswerer>();
}

void TestRepairRun::cleanup()
{
    if (recoveryThread) {
        // A test that failed mid-run: stop the worker before the window goes.
        stopRequested = true;
        while (recoveryThread->isRunning())
            QTest::qWait(10);
    }
    answerer.reset();
    window.reset();
    dropEngineObjects();
    pdfkit_testing::setWorkerProgram(pdfkit_testing::buildTreeWorker());
    dpiScale = 1.0f;
    tmp.reset();
}

void TestRepairRun::threeFilesThenBack()
{
    const QString kit = fixture(QStringLiteral("kit.pdf"), enginetest::plainDocument(2));
    const QString junk = fixture(QStringLiteral("junk.pdf"), QByteArray("Not a PDF at all.\n").repeated(40));
    const QString own = fixture(QStringLiteral("own.pdf"), ownPathDocument(3));
    addFiles({kit, junk, own});
    // Left over from an earlier run: the repair start empties the folder.
    QVERIFY(!enginetest::writeFile(workFilePath(QStringLiteral("Repaired_old_x.pdf")), "old").isEmpty());

    startRun();

    // The repair screen, before the worker's first report reaches the window.
    QCOMPARE(repairQueue, (QStringList{kit, junk, own}));
    QCOMPARE(selectedFiles, (QStringList{kit, junk, own}));
    QVERIFY(repairScreenActive && repairArmed && !stopRequested && !saveMode);
    QCOMPARE(outputFolder, workFolder);
    QVERIFY(!QFile::exists(workFilePath(QStringLiteral("Repaired_old_x.pdf"))));
    QCOMPARE(statuses(), (QStringList{"Repairing", "Queued", "Queued"}));
    QCOMPARE(results()->topLevelItem(0)->text(0), QDir::toNativeSeparators(kit));
    QCOMPARE(results()->topLevelItem(2)->toolTip(0), QDir::toNativeSeparators(own));
    QCOMPARE(results()->topLevelItem(2)->toolTip(1), QDir::toNativeSeparators(own));
    QCOMPARE(results()->topLevelItem(1)->textAlignment(1), int(Qt::AlignHCenter));
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Checked, Qt::Checked}));
    QCOMPARE(enabledRows(), (QList<bool>{false, false, false}));
    QCOMPARE(results()->columnWidth(0), 200);
    QVERIFY(results()->isVisible() && !results()->isEnabled());
    QVERIFY(!results()->header()->isEnabled());
    QVERIFY(!files()->isVisible());
    QVERIFY(resultsBox()->isVisible() && !resultsBox()->isEnabled());
    QCOMPARE(resultsBox()->checkState(), Qt::Checked);
    QVERIFY(button("stopBtn")->isVisible());
    QVERIFY(button("BackBtn")->isVisible() && !button("BackBtn")->isEnabled());
    QVERIFY(!button("RepairBtn")->isVisible() && !button("selectBtn")->isVisible());
    QVERIFY(!button("updateBtn")->isEnabled());
    QVERIFY(child<QProgressBar>(window.get(), "progressBar")->isVisible());
    QCOMPARE(child<QProgressBar>(window.get(), "progressBar")->maximum(), 1000);
    QCOMPARE(label("FilecountLbl")->text(), QStringLiteral("Repairing file 1 of 3"));
    QVERIFY(label("PrvimageLbl")->isVisible());
    QCOMPARE(button("MenuButton")->geometry(), QRect(44, 38, 20, 20));
    QCOMPARE(child<QWidget>(window.get(), "widget_2")->geometry(), QRect(70, 33, 200, 40));
    QCOMPARE(shown(label("interfaceImg")), picture(QStringLiteral(":/Images/interface -1.png")));
    QCOMPARE(shown(label("PrvimageLbl")), picture(QStringLiteral(":/Images/preview.png")));

    // While file k is repaired the counter names file k.
    QStringList counterAtTurn;
    connect(results(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem *item, int column) {
        if (column == 1 && item->text(1) == QLatin1String("Repairing"))
            counterAtTurn << label("FilecountLbl")->text();
    });

    // A drop while the worker runs is ignored.
    const QString late = fixture(QStringLiteral("late.pdf"), enginetest::plainDocument(1));
    dragAndDrop(window.get(), results()->viewport(), urlData({late}));
    QCOMPARE(files()->topLevelItemCount(), 3);

    QVERIFY(waitForResults());
    QCOMPARE(answerer->titles(), QStringList{"Repair Complete"});
    QCOMPARE(answerer->texts(), QStringList{"     Repair process completed."});
    QCOMPARE(counterAtTurn, (QStringList{"Repairing file 2 of 3", "Repairing file 3 of 3"}));
    QCOMPARE(label("FilecountLbl")->text(), QStringLiteral("Repairing file 3 of 3"));

    QCOMPARE(statuses(), (QStringList{"Repaired", "Junk File", "Repaired"}));
    QCOMPARE(pageCounts, (QList<int>{2, 0, 3}));
    QCOMPARE(repairedNames.size(), 3);
    QVERIFY(repairedNames[0].startsWith("Repaired_kit_"));
    QCOMPARE(repairedNames[1], QDir::tempPath());
    QVERIFY(repairedNames[2].startsWith("Repaired_own_"));
    QCOMPARE(copiesInWorkFolder(), (QStringList{repairedNames[0], repairedNames[2]}));
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    QCOMPARE(enabledRows(), (QList<bool>{true, false, true}));
    QCOMPARE(resultsBox()->checkState(), Qt::PartiallyChecked);
    QVERIFY(resultsBox()->isEnabled());
    QCOMPARE(repairedCount, 2);
    QCOMPARE(checkedCount, 2);
    QVERIFY(resultsShown);
    QVERIFY(button("SaveBtn")->isVisible() && button("SaveBtn")->isEnabled());
    QVERIFY(!button("stopBtn")->isVisible());
    QVERIFY(!child<QProgressBar>(window.get(), "progressBar")->isVisible());
    QVERIFY(!label("FilecountLbl")->isVisible());
    QVERIFY(button("BackBtn")->isEnabled() && button("updateBtn")->isEnabled());
    QVERIFY(results()->isEnabled() && results()->header()->isEnabled());
    QCOMPARE(label("PrevTxtLbl")->text(), QStringLiteral("Repair process completed."));
    QCOMPARE(label("PrevTxtLbl_2")->text(),
             QStringLiteral("Click on the 'Save Repaired Files' to save all your repaired files. Click the file to preview it."));

    testsupport::saveScreenshot(window.get(), QStringLiteral("mainwindow-results"));

    // A drop on the results screen is ignored too.
    dragAndDrop(window.get(), window.get(), urlData({late}));
    QCOMPARE(files()->topLevelItemCount(), 3);

    // The select-all box with a junk row: each click moves all "Repaired"
    // rows together, and the box never claims the junk row.
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(resultsBox()->checkState(), Qt::Unchecked);
    QCOMPARE(checkedCount, 0);
    QVERIFY(!button("SaveBtn")->isEnabled());
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    QCOMPARE(resultsBox()->checkState(), Qt::PartiallyChecked);
    QCOMPARE(checkedCount, 2);
    QVERIFY(button("SaveBtn")->isEnabled());

    // Back answered No: nothing changes but the closer's turn, which comes
    // before the question.
    answerer->yes = [](const Box &) { return false; };
    button("BackBtn")->click();
    QCOMPARE(CloserStandIn::lists, 1);
    QCOMPARE(answerer->boxes.last().title, QStringLiteral("Back"));
    QCOMPARE(answerer->boxes.last().text,
             QStringLiteral("This action will clear repair results.\nDo you want to go back to previous screen?"));
    QCOMPARE(statuses(), (QStringList{"Repaired", "Junk File", "Repaired"}));
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    QCOMPARE(copiesInWorkFolder().size(), 2);
    QCOMPARE(repairedCount, 2);
    QVERIFY(resultsShown && results()->isVisible());
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(checkedCount, 0);
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(checkedCount, 2);

    // Back answered Yes: the file list again, with its rows and ticks.
    files()->topLevelItem(1)->setCheckState(0, Qt::Unchecked); // a tick of the user's, kept
    answerer->yes = [](const Box &) { return true; };
    button("BackBtn")->click();
    QCOMPARE(CloserStandIn::lists, 2);
    QVERIFY(copiesInWorkFolder().isEmpty());
    QCOMPARE(results()->topLevelItemCount(), 0);
    QVERIFY(repairedNames.isEmpty() && repairQueue.isEmpty());
    QCOMPARE(repairedCount, 0);
    QCOMPARE(checkedCount, 0);
    QVERIFY(!resultsShown && !repairScreenActive && !repairArmed);
    QVERIFY(files()->isVisible());
    QCOMPARE(files()->topLevelItemCount(), 3);
    QCOMPARE(files()->topLevelItem(1)->checkState(0), Qt::Unchecked);
    QCOMPARE(files()->topLevelItem(0)->checkState(0), Qt::Checked);
    QVERIFY(button("RepairBtn")->isVisible() && button("selectBtn")->isVisible());
    QVERIFY(child<QCheckBox>(window.get(), "SelectAllChkbox_2")->isVisible());
    QVERIFY(!resultsBox()->isVisible() && !results()->isVisible());
    QVERIFY(!button("BackBtn")->isVisible() && !button("SaveBtn")->isVisible());
    QVERIFY(!label("PrvimageLbl")->isVisible() && !label("PrevTxtLbl")->isVisible());
    QCOMPARE(label("PrevTxtLbl")->text(), QStringLiteral("Repairing Selected PDF Files"));
    QCOMPARE(button("MenuButton")->geometry(), QRect(20, 40, 20, 20));
    QCOMPARE(child<QWidget>(window.get(), "widget_2")->geometry(), QRect(45, 33, 200, 40));
    QCOMPARE(shown(label("interfaceImg")), picture(QStringLiteral(":/Images/interface -2.png")));
    QCOMPARE(child<QProgressBar>(window.get(), "progressBar")->value(), 0);

    // The same list can be repaired again at once: the ticked two.
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Repaired", "Repaired"}));
    QCOMPARE(pageCounts, (QList<int>{2, 3}));
    QCOMPARE(repairedCount, 2);
    QCOMPARE(resultsBox()->checkState(), Qt::Checked);
}

void TestRepairRun::failedCopyMidRun()
{
    // The second file's copy cannot be written: its turn comes while the
    // working folder is not private (so the engine writes nothing into it).
    const QString a = fixture(QStringLiteral("a.pdf"), enginetest::plainDocument(1));
    const QString b = fixture(QStringLiteral("b.pdf"), enginetest::plainDocument(2));
    const QString c = fixture(QStringLiteral("c.pdf"), ownPathDocument(4));
    addFiles({a, b, c});
    const QByteArray folder = QFile::encodeName(workFolderPath());
    // updatetree runs while the worker waits, so the folder's mode changes
    // exactly between two files.
    connect(results(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem *item, int column) {
        if (column != 1)
            return;
        const int row = results()->indexOfTopLevelItem(item);
        if (row == 0 && item->text(1) == "Repaired")
            ::chmod(folder.constData(), 0750);
        else if (row == 1 && item->text(1) != "Repairing" && item->text(1) != "Queued")
            ::chmod(folder.constData(), 0700);
    });
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Repaired", "Failed", "Repaired"}));
    QCOMPARE(pageCounts, (QList<int>{1, 0, 4}));
    QCOMPARE(repairedNames.size(), 3);
    QCOMPARE(repairedNames[1], QDir::tempPath());
    QVERIFY(repairedNames[2].startsWith("Repaired_c_"));
    QCOMPARE(copiesInWorkFolder(), (QStringList{repairedNames[0], repairedNames[2]}));
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    QCOMPARE(enabledRows(), (QList<bool>{true, false, true}));
    QCOMPARE(resultsBox()->checkState(), Qt::PartiallyChecked);
    QCOMPARE(repairedCount, 2);
}

void TestRepairRun::nothingRepaired()
{
    QByteArray encrypted = ownPathDocument(2);
    encrypted.replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 40 0 R");
    addFiles({fixture(QStringLiteral("junk.pdf"), QByteArray(5000, '\x7f')), fixture(QStringLiteral("locked.pdf"), encrypted)});
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Junk File", "Encrypted"}));
    QVERIFY(!encryptedFile);
    QCOMPARE(repairedNames, (QStringList{QDir::tempPath(), QDir::tempPath()}));
    QCOMPARE(pageCounts, (QList<int>{0, 0}));
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(enabledRows(), (QList<bool>{false, false}));
    QCOMPARE(resultsBox()->checkState(), Qt::Unchecked);
    QVERIFY(!resultsBox()->isEnabled());
    QVERIFY(button("SaveBtn")->isVisible() && !button("SaveBtn")->isEnabled());
    QCOMPARE(repairedCount, 0);
    QVERIFY(copiesInWorkFolder().isEmpty());
    // Nothing repaired is no success.
    QCOMPARE(answerer->titles(), QStringList{"Repair Failed"});
}

void TestRepairRun::everyFileFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sources gone before their turn") << "gone";
    QTest::newRow("the working folder takes no copy") << "folder";
}

// A run in which no file was repaired ends with the failure picture and says
// so; it does not call itself completed or ask the user to save.
void TestRepairRun::everyFileFails()
{
    QFETCH(QString, kind);
    const QStringList paths{fixture(QStringLiteral("a.pdf"), enginetest::plainDocument(1)),
                            fixture(QStringLiteral("b.pdf"), ownPathDocument(2))};
    addFiles(paths);
    if (kind == QLatin1String("gone")) {
        for (const QString &path : paths)
            QVERIFY(QFile::remove(path));
    } else {
        // Opened to the group once the run has emptied it, so the engine
        // writes nothing into it; private again when the last file ended.
        const QByteArray folder = QFile::encodeName(workFolderPath());
        connect(results(), &QTreeWidget::itemChanged, this, [&, folder](QTreeWidgetItem *item, int column) {
            if (column != 1)
                return;
            const int row = results()->indexOfTopLevelItem(item);
            if (row == 0 && item->text(1) == QLatin1String("Repairing"))
                ::chmod(folder.constData(), 0750);
            else if (row == 1 && item->text(1) == QLatin1String("Failed"))
                ::chmod(folder.constData(), 0700);
        });
    }
    QImage picture;
    answerer->onBox = [&](const Box &) {
        picture = QApplication::activeModalWidget()->findChild<QLabel *>(QStringLiteral("image_label"))->pixmap().toImage();
    };
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Failed", "Failed"}));
    QCOMPARE(answerer->titles(), QStringList{"Repair Failed"});
    QCOMPARE(answerer->texts(), QStringList{"     No file could be repaired."});
    QCOMPARE(picture, QPixmap(QStringLiteral(":/Images/failed.png")).toImage());
    QVERIFY(picture != QPixmap(QStringLiteral(":/Images/Mark.png")).toImage());
    QCOMPARE(label("PrevTxtLbl")->text(), QStringLiteral("No file could be repaired."));
    QVERIFY2(!label("PrevTxtLbl_2")->text().contains(QStringLiteral("Save")), qPrintable(label("PrevTxtLbl_2")->text()));
    QVERIFY(!button("SaveBtn")->isEnabled() && !resultsBox()->isEnabled());
    QVERIFY(copiesInWorkFolder().isEmpty());
}

void TestRepairRun::noKitWorkerNoRun()
{
    // The component is looked for where an installation puts it; here it is
    // not there. The run does not start, and no file is judged.
    const QString kit = tmp->filePath(QStringLiteral("libexec/pellumbra/pellumbra-kit"));
    pdfkit_testing::setWorkerProgram(kit);
    QByteArray encrypted = ownPathDocument(2);
    encrypted.replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 40 0 R");
    addFiles({fixture(QStringLiteral("junk.pdf"), QByteArray(5000, '\x7f')), fixture(QStringLiteral("locked.pdf"), encrypted)});
    startRun();
    QCOMPARE(answerer->titles(), QStringList{"PDF Component"});
    const QString text = answerer->texts().constFirst();
    QVERIFY2(text.contains(QStringLiteral("missing")) && text.contains(kit), qPrintable(text));
    QVERIFY(!recoveryThread && !pdfRepair);
    QVERIFY(!repairScreenActive && !resultsShown);
    QCOMPARE(results()->topLevelItemCount(), 0);
    QVERIFY(repairQueue.isEmpty() && pageCounts.isEmpty());
    QVERIFY(files()->isVisible() && !results()->isVisible());
    QCOMPARE(files()->topLevelItemCount(), 2);
    QVERIFY(button("RepairBtn")->isVisible() && button("RepairBtn")->isEnabled());

    // Put in place, the component is found and the run starts.
    QVERIFY(QDir().mkpath(QFileInfo(kit).absolutePath()));
    QVERIFY(QFile::link(pdfkit_testing::buildTreeWorker(), kit));
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Junk File", "Encrypted"}));
}

void TestRepairRun::kitWorkerLostMidRun()
{
    // The component is there when the run starts and gone after the first
    // file: the files after it end "Failed", never as junk or encrypted.
    const QString kit = tmp->filePath(QStringLiteral("kit/pellumbra-kit"));
    QVERIFY(QDir().mkpath(QFileInfo(kit).absolutePath()));
    QVERIFY(QFile::link(pdfkit_testing::buildTreeWorker(), kit));
    pdfkit_testing::setWorkerProgram(kit);
    QByteArray encrypted = ownPathDocument(2);
    encrypted.replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 40 0 R");
    addFiles({fixture(QStringLiteral("intact.pdf"), enginetest::plainDocument(1)),
              fixture(QStringLiteral("junk.pdf"), QByteArray(5000, '\x7f')), fixture(QStringLiteral("locked.pdf"), encrypted)});
    connect(results(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem *item, int column) {
        if (column == 1 && results()->indexOfTopLevelItem(item) == 0 && item->text(1) == QLatin1String("Repaired"))
            QFile::remove(kit);
    });
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Repaired", "Failed", "Failed"}));
    QCOMPARE(pageCounts, (QList<int>{1, 0, 0}));
    // The box that ends the run says what is missing.
    QVERIFY2(answerer->titles().contains(QStringLiteral("PDF Component")), qPrintable(answerer->titles().join(", ")));
}

void TestRepairRun::allRepairedSelectAll()
{
    addFiles({fixture(QStringLiteral("one.pdf"), enginetest::plainDocument(1)),
              fixture(QStringLiteral("two.pdf"), enginetest::plainDocument(2))});
    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(statuses(), (QStringList{"Repaired", "Repaired"}));
    QCOMPARE(resultsBox()->checkState(), Qt::Checked);
    const QList<Qt::CheckState> none{Qt::Unchecked, Qt::Unchecked};
    const QList<Qt::CheckState> both{Qt::Checked, Qt::Checked};

    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(ticks(), none);
    QCOMPARE(resultsBox()->checkState(), Qt::Unchecked);
    QVERIFY(!button("SaveBtn")->isEnabled());
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(ticks(), both);
    QCOMPARE(resultsBox()->checkState(), Qt::Checked);
    QVERIFY(button("SaveBtn")->isEnabled());

    // Once it has shown the partial state the box is tri-state: a click
    // from unticked passes through partly ticked, which becomes ticked.
    resultsBox()->setCheckState(Qt::PartiallyChecked);
    resultsBox()->setCheckState(Qt::Checked);
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(resultsBox()->checkState(), Qt::Unchecked);
    QCOMPARE(ticks(), none);
    QTest::mouseClick(resultsBox(), Qt::LeftButton);
    QCOMPARE(resultsBox()->checkState(), Qt::Checked);
    QCOMPARE(ticks(), both);
    QVERIFY(button("SaveBtn")->isEnabled());
    // The counters belong to runs with failed rows; these clicks leave them.
    QCOMPARE(checkedCount, 2);
}

void TestRepairRun::stopDuringSecondOfFour()
{
    const QString big = tmp->filePath(QStringLiteral("in/big.pdf"));
    QDir().mkpath(tmp->filePath(QStringLiteral("in")));
    QVERIFY(writeLargeOwnPathDocument(big, 400, 250'000)); // about 100 MB
    addFiles({fixture(QStringLiteral("first.pdf"), enginetest::plainDocument(1)), big,
              fixture(QStringLiteral("third.pdf"), enginetest::plainDocument(1)),
              fixture(QStringLiteral("fourth.pdf"), enginetest::plainDocument(1))});

    // Ticks of the busy bar after the second file's turn has come: the bar
    // moves only while the engine lets the worker's events run, that is
    // inside the second file's scan and rebuild. The clicks on Stop are made
    // from those ticks, so that they fall inside the second file.
    int ticksInSecond = 0;
    int ticksAfterNo = -1;
    bool yesClicked = false;
    bool stoppedAfterNo = true, stopShownAfterNo = false, countShownAfterNo = false;
    QStringList statusesAtYes;
    bool stoppedAfterYes = false, countShownAfterYes = true, listEnabledAfterYes = false;
    auto clickNo = [&] {
        answerer->yes = [](const Box &) { return false; };
        QTest::mouseClick(button("stopBtn"), Qt::LeftButton);
        stoppedAfterNo = stopRequested;
        stopShownAfterNo = button("stopBtn")->isVisible();
        countShownAfterNo = label("FilecountLbl")->isVisible();
        ticksAfterNo = ticksInSecond;
    };
    auto clickYes = [&] {
        statusesAtYes = statuses();
        testsupport::saveScreenshot(window.get(), QStringLiteral("mainwindow-repairing"));
        answerer->yes = [](const Box &) { return true; };
        QTest::mouseClick(button("stopBtn"), Qt::LeftButton);
        stoppedAfterYes = stopRequested;
        countShownAfterYes = label("FilecountLbl")->isVisible();
        listEnabledAfterYes = files()->isEnabled();
    };
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    connect(bar, &QProgressBar::valueChanged, this, [&] {
        if (results()->topLevelItemCount() != 4 || results()->topLevelItem(1)->text(1) != "Repairing"
            || results()->topLevelItem(0)->text(1) != "Repaired")
            return;
        ++ticksInSecond;
        if (ticksInSecond == 5)
            QTimer::singleShot(0, this, clickNo);
        else if (ticksAfterNo >= 0 && ticksInSecond >= ticksAfterNo + 3 && !yesClicked) {
            yesClicked = true;
            QTimer::singleShot(0, this, clickYes);
        }
    });
    QStringList statusesAtAbortBox;
    bool saveShownAtAbortBox = true;
    answerer->onBox = [&](const Box &box) {
        if (box.title == "Abort") {
            statusesAtAbortBox = statuses();
            saveShownAtAbortBox = button("SaveBtn")->isVisible();
        }
    };

    startRun();
    QVERIFY(waitForResults());
    QCOMPARE(answerer->titles(), (QStringList{"Stop Repair", "Stop Repair", "Abort"}));
    QCOMPARE(answerer->boxes[0].text, QStringLiteral("Do you want to stop currently running process?"));
    QCOMPARE(answerer->boxes[2].text, QStringLiteral("             Process aborted."));
    // No: the run went on.
    QVERIFY(!stoppedAfterNo && stopShownAfterNo && countShownAfterNo);
    // Yes came while the second file was still in work.
    QCOMPARE(statusesAtYes, (QStringList{"Repaired", "Repairing", "Queued", "Queued"}));
    QVERIFY(stoppedAfterYes && !countShownAfterYes && listEnabledAfterYes);
    // The box comes first, then the results screen.
    QCOMPARE(statusesAtAbortBox, (QStringList{"Repaired", "Aborted", "Aborted", "Aborted"}));
    QVERIFY(!saveShownAtAbortBox);

    QCOMPARE(statuses(), (QStringList{"Repaired", "Aborted", "Aborted", "Aborted"}));
    QCOMPARE(repairedNames.size(), 1);
    QVERIFY(repairedNames[0].startsWith("Repaired_first_"));
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(enabledRows(), (QList<bool>{true, false, false, false}));
    // A stop is no success: the heading says so, and how far the run got.
    QCOMPARE(label("PrevTxtLbl")->text(), QStringLiteral("Repair stopped: 1 of 4 files repaired."));
    QVERIFY(label("PrevTxtLbl")->sizeHint().width() <= label("PrevTxtLbl")->width());
    QVERIFY(button("SaveBtn")->isVisible() && button("SaveBtn")->isEnabled());
    QVERIFY(resultsBox()->isEnabled());
    QVERIFY(button("BackBtn")->isEnabled());
    QVERIFY(!button("stopBtn")->isVisible());
    QVERIFY(resultsShown && !kitReady);
    // A writer stopped part-way may leave its unfinished output behind; it
    // is no row's copy and goes with the next emptying of the folder.
    QVERIFY(copiesInWorkFolder().contains(repairedNames[0]));
}

void TestRepairRun::runEndsUnderOpenBox_data()
{
    QTest::addColumn<QString>("asked"); // what brings the box up during the run
    QTest::newRow("the Stop question") << "stop";
    QTest::newRow("the close button's refusal") << "closeButton";
    QTest::newRow("a close of the window, refused") << "closeWindow";
}

// A box of the run is left open while the run ends beneath it: the window
// closes it (the question as if answered No) before "Repair Complete" comes
// up, so it never stands over the finished results.
void TestRepairRun::runEndsUnderOpenBox()
{
    QFETCH(QString, asked);
    addFiles({fixture(QStringLiteral("one.pdf"), enginetest::plainDocument(1)),
              fixture(QStringLiteral("two.pdf"), enginetest::plainDocument(2))});
    QPointer<QWidget> box;
    bool boxShownAtComplete = true;
    answerer->hold = [](const Box &b) { return b.title == QLatin1String("Stop Repair") && !resultsShown; };
    answerer->onBox = [&](const Box &b) {
        if (b.title == QLatin1String("Stop Repair"))
            box = QApplication::activeModalWidget();
        else if (b.title == QLatin1String("Repair Complete"))
            boxShownAtComplete = box && box->isVisible();
    };
    startRun();
    // The box runs its own loop, in which the run goes on and ends.
    if (asked == QLatin1String("stop"))
        QTest::mouseClick(button("stopBtn"), Qt::LeftButton);
    else if (asked == QLatin1String("closeButton"))
        QTest::mouseClick(button("closeBtn"), Qt::LeftButton);
    else
        window->close();
    QVERIFY(waitForResults());
    QCOMPARE(answerer->titles(), (QStringList{"Stop Repair", "Repair Complete"}));
    if (asked == QLatin1String("stop"))
        QCOMPARE(answerer->texts().constFirst(), QStringLiteral("Do you want to stop currently running process?"));
    else
        QCOMPARE(answerer->texts().constFirst(), QStringLiteral("Stop currently running process to close application."));
    QVERIFY(box.isNull() || !box->isVisible());
    QVERIFY2(!boxShownAtComplete, "the box was still up under \"Repair Complete\"");
    // Nothing was stopped, and the window stays.
    QVERIFY(!stopRequested);
    QVERIFY(window->isVisible());
    QCOMPARE(statuses(), (QStringList{"Repaired", "Repaired"}));
    QCOMPARE(label("PrevTxtLbl")->text(), QStringLiteral("Repair process completed."));
}

void TestRepairRun::elidedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("room"); // in average characters
    QTest::addColumn<QString>("start"); // what the drawn text starts with
    QTest::addColumn<QString>("end");   // ... and ends with
    QTest::addColumn<bool>("elided");

    const QString sep = QDir::separator();
    const QString folder = sep + QStringLiteral("home") + sep + QStringLiteral("someone") + sep
                           + QStringLiteral("Scanned documents from the office printer");
    QTest::newRow("fits: as it is") << folder + sep + QStringLiteral("a.pdf") << 200 << folder << "a.pdf" << false;
    QTest::newRow("long folder: its middle goes, the name stays")
        << folder + sep + QStringLiteral("Invoice 0042.pdf") << 36 << sep + QStringLiteral("home") << sep + QStringLiteral("Invoice 0042.pdf") << true;
    QTest::newRow("name longer than the room: its own middle goes")
        << folder + sep + QStringLiteral("Annual report 2019, final version for the board.pdf") << 20 << "Annual" << "board.pdf" << true;
    QTest::newRow("no separator") << QStringLiteral("Annual report 2019, final version for the board.pdf") << 20
                                  << "Annual" << "board.pdf" << true;
}

void TestRepairRun::elidedPath()
{
    QFETCH(QString, path);
    QFETCH(int, room);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, elided);
    const QFontMetrics metrics(results()->font());
    const int width = room * metrics.averageCharWidth();
    const QString shown = PathElideDelegate::elidedPath(path, metrics, width);
    QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
    QVERIFY2(shown.startsWith(start) && shown.endsWith(end), qPrintable(shown));
    QCOMPARE(shown.contains(QChar(0x2026)), elided);
}

void TestRepairRun::longPathsKeepTheirNames()
{
    // Files deep in a folder of long names: both lists draw each path with
    // its middle left out and its last part whole.
    const QString deep = QStringLiteral("in/Scanned documents from the office printer/Contracts 2019");
    QDir().mkpath(tmp->filePath(deep));
    QStringList paths;
    for (const char *name : {"Invoice 0042.pdf", "Invoice 0043.pdf"}) {
        const QString path = tmp->filePath(deep + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(!enginetest::writeFile(path, enginetest::plainDocument(1)).isEmpty());
        paths << path;
    }
    addFiles(paths);

    auto shown = [](QTreeWidget *list, int row, int column) {
        auto *delegate = qobject_cast<PathElideDelegate *>(list->itemDelegateForColumn(column));
        if (!delegate)
            return QStringLiteral("(no path delegate)");
        const QModelIndex index = list->model()->index(row, column);
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.widget = list;
        option.font = list->font();
        option.fontMetrics = list->fontMetrics();
        option.rect = list->visualRect(index);
        return delegate->displayedText(option, index);
    };
    const QChar ellipsis(0x2026);
    // The file list's folder column keeps the innermost folder.
    const QString folder = shown(files(), 0, 1);
    QVERIFY2(folder.contains(ellipsis) && folder.endsWith(QStringLiteral("/Contracts 2019")),
             qPrintable(folder));
    QVERIFY2(folder.startsWith(QDir::toNativeSeparators(tmp->path()).left(4)), qPrintable(folder));
    // The name column keeps the file's extension.
    QVERIFY(qobject_cast<PathElideDelegate *>(files()->itemDelegateForColumn(0)));

    startRun();
    QVERIFY(waitForResults());
    // The results list keeps the file name: the part that tells the rows apart.
    for (int row = 0; row < 2; ++row) {
        const QString path = shown(results(), row, 0);
        QVERIFY2(path.contains(ellipsis) && path.endsWith(QFileInfo(paths.at(row)).fileName()), qPrintable(path));
        QCOMPARE(results()->topLevelItem(row)->text(0), QDir::toNativeSeparators(paths.at(row)));
    }
}

void TestRepairRun::screenPictures_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QString>("set"); // empty: the labels keep their pictures
    QTest::addColumn<QRect>("menuOnRepair");
    QTest::newRow("1.0") << 1.0f << ":/Images/" << QRect(44, 38, 20, 20);
    QTest::newRow("1.25") << 1.25f << ":/Images/125 dpi/" << QRect(55, 47, 25, 25);
    QTest::newRow("1.5") << 1.5f << ":/Images/150 dpi/" << QRect(66, 57, 30, 30);
    QTest::newRow("1.75") << 1.75f << ":/Images/175 dpi/" << QRect(77, 66, 35, 35);
    QTest::newRow("2.0") << 2.0f << ":/Images/200 dpi/" << QRect(88, 76, 40, 40);
    QTest::newRow("1.1 has no set") << 1.1f << "" << QRect(48, 41, 22, 22);
}

void TestRepairRun::screenPictures()
{
    QFETCH(float, scale);
    QFETCH(QString, set);
    QFETCH(QRect, menuOnRepair);
    // The window was built at 1.0; the run's steps read the factor when
    // they run, which is what this test varies.
    dpiScale = scale;
    label("interfaceImg")->setPixmap(QPixmap());
    label("PrvimageLbl")->setPixmap(QPixmap());

    // An empty queue: the worker ends at once and the results screen follows.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "OnScan"));
    QCOMPARE(button("MenuButton")->geometry(), menuOnRepair);
    if (set.isEmpty()) {
        QVERIFY(label("interfaceImg")->pixmap().isNull());
        QVERIFY(label("PrvimageLbl")->pixmap().isNull());
    } else {
        QCOMPARE(shown(label("interfaceImg")), picture(set + "interface -1.png"));
        QCOMPARE(shown(label("PrvimageLbl")), picture(set + "preview.png"));
    }
    QVERIFY(waitForResults());
    QCOMPARE(answerer->titles(), QStringList{"Repair Failed"});
    QVERIFY(!resultsBox()->isEnabled() && !button("SaveBtn")->isEnabled());

    label("interfaceImg")->setPixmap(QPixmap());
    button("BackBtn")->click();
    QCOMPARE(button("MenuButton")->geometry(), scaledRect(QRect(20, 40, 20, 20), scale));
    if (set.isEmpty())
        QVERIFY(label("interfaceImg")->pixmap().isNull());
    else
        QCOMPARE(shown(label("interfaceImg")), picture(set + "interface -2.png"));
}

void TestRepairRun::busyBar()
{
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    bar->setMaximum(1000);
    for (int i = 0; i < 100; ++i)
        window->showProgressBar();
    QCOMPARE(bar->value(), 1000);
    window->showProgressBar();
    QCOMPARE(bar->value(), 0);
    window->showProgressBar();
    QCOMPARE(bar->value(), 10);
}

void TestRepairRun::busyDuringLargeFile()
{
    // A 100 MB file only the own path repairs. While the worker is in it the
    // window keeps answering: the busy bar moves through a whole run, and in
    // a second run a click on Stop in the middle of the file brings up its
    // question while the file is still in work, and Yes ends the file as
    // stopped, not repaired. (How soon the window answers is measured by
    // bench_window.)
    const QString big = tmp->filePath(QStringLiteral("big.pdf"));
    QVERIFY(writeLargeOwnPathDocument(big, 500, 200'000));
    QVERIFY(QFileInfo(big).size() > 100'000'000);
    addFiles({big});
    auto *bar = child<QProgressBar>(window.get(), "progressBar");

    // A whole run.
    int moves = 0;
    auto counting = connect(bar, &QProgressBar::valueChanged, this, [&] { ++moves; });
    startRun();
    QVERIFY(waitForResults());
    disconnect(counting);
    QCOMPARE(statuses(), QStringList{"Repaired"});
    QCOMPARE(pageCounts, QList<int>{500});
    QVERIFY2(moves >= 10, qPrintable(QStringLiteral("the busy bar moved %1 times").arg(moves)));

    // A second run, stopped from the third move of the bar: the bar moves
    // only while the engine lets events run, which it does inside the file
    // and at most once after it.
    button("BackBtn")->click();
    moves = 0;
    bool clicked = false;
    bool inFileAtQuestion = false;
    answerer->onBox = [&](const Box &box) {
        if (box.title == QLatin1String("Stop Repair"))
            inFileAtQuestion = recoveryThread->isRunning() && statuses() == QStringList{"Repairing"} && pageCounts.isEmpty();
    };
    auto clickStop = [&] { QTest::mouseClick(button("stopBtn"), Qt::LeftButton); };
    counting = connect(bar, &QProgressBar::valueChanged, this, [&] {
        if (++moves == 3 && !clicked) {
            clicked = true;
            QTimer::singleShot(0, this, clickStop);
        }
    });
    startRun();
    QVERIFY(waitForResults());
    disconnect(counting);
    QVERIFY(clicked);
    QCOMPARE(answerer->titles().mid(answerer->titles().size() - 2), (QStringList{"Stop Repair", "Abort"}));
    QVERIFY2(inFileAtQuestion, "the Stop question came only after the file was done");
    QCOMPARE(statuses(), QStringList{"Aborted"});
    QVERIFY(pageCounts.isEmpty());
    // Nothing was repaired: nothing is offered to save.
    QVERIFY2(!label("PrevTxtLbl_2")->text().contains(QStringLiteral("Save")), qPrintable(label("PrevTxtLbl_2")->text()));
}

QTEST_MAIN(TestRepairRun)
#include "tst_repairrun.moc"
