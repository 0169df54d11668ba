// The file list with the real window and real files: adding through the
// file dialog and by drops, the row texts, the refusals and the skipped
// files, and the select-all box above the list.

#include "ui_mainwindow.h"

#include "shelltestsupport.h"

#include "filelistrow.h"
#include "pictureresources.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QTreeWidget>

using namespace shelltest;

// Drives a real MainWindow on real files made in a fresh temporary folder per test, with the file
// dialog replaced by FileDialogStandIn and message boxes caught by BoxAnswerer, then checks the
// list rows, the select-all box, the Repair button and the boxes raised.
class TestFileList : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before the application is made, so fonts are laid out at 96 dpi on
    // every machine and row texts and screenshots come out alike.
    static void initMain() { qputenv("QT_FONT_DPI", "96"); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowTexts_data();
    void rowTexts();
    void pathSplitAndJoin_data();
    void pathSplitAndJoin();
    void dialogAddsAndShowsList();
    void dialogDuplicateAndEmptyFile();
    void refusalNames_data();
    void refusalNames();
    void namesDifferingByCaseAreTwoFiles();
    void cancelledDialogOnEmptyList();
    void dialogDropsEngineObjects();

    void dragAcceptedAnywhere_data();
    void dragAcceptedAnywhere();
    void dropTakesPathsWithPdf();
    void dropSameFileTwice();
    void dropAfterDialogIsSkipped();
    void dropOnResultsScreenIgnored();

    void rowClicksRecount();
    void selectAllBox();

    void screenshot();

private:
    // Writes `size` bytes of 'x' at `name` under the test folder and returns the full path; a size
    // of 0 gives the empty file that the refusal tests need.
    QString file(const QString &name, qint64 size);
    QString addViaDialog(const QStringList &paths);
    QTreeWidget *list() { return child<QTreeWidget>(window.get(), "treeWidget"); }
    QCheckBox *box() { return child<QCheckBox>(window.get(), "SelectAllChkbox_2"); }
    QPushButton *repair() { return child<QPushButton>(window.get(), "RepairBtn"); }

    // Remade in init for each test, so files from one test never reach the next.
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<MainWindow> window;
    // Collects the message boxes the window raises; tests read them through boxes, titles() and
    // texts().
    std::unique_ptr<BoxAnswerer> answerer;
};

QString TestFileList::file(const QString &name, qint64 size)
{
    const QString path = tmp->filePath(name);
    // Names such as "docs/in folder/Report 1.pdf" need their parent folders made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A short write would leave a file of the wrong size, and the size column checks would then
    // fail for the wrong reason, so any shortfall ends the run.
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(size, 'x')) != size)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString TestFileList::addViaDialog(const QStringList &paths)
{
    FileDialogStandIn::answer = paths;
    // Chooses the button by the list's row count: 0 rows clicks Addfilebtn, 1 or more clicks
    // selectBtn.
    child<QPushButton>(window.get(), list()->topLevelItemCount() ? "selectBtn" : "Addfilebtn")->click();
    return QString();
}

void TestFileList::initTestCase()
{
    registerPictureResources();
    MainWindow::chooseFiles = &FileDialogStandIn::choose;
}

void TestFileList::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    // Points the system temporary folder into this test's folder, so anything written there during
    // the test is removed with it.
    qputenv("TMPDIR", QFile::encodeName(tmp->path()));
    resetShellState();
    window = std::make_unique<MainWindow>();
    window->show();
    // Drags and clicks are only delivered reliably once the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    answerer = std::make_unique<BoxAnswerer>();
}

void TestFileList::cleanup()
{
    // Teardown runs in reverse order of setup, and the temporary folder goes last, after
    // everything that may still hold paths into it.
    answerer.reset();
    window.reset();
    dropEngineObjects();
    tmp.reset();
}

void TestFileList::rowTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("kib");
    // Sizes are whole KiB rounded up: 1 byte shows "1", 1024 shows "1", 1025 shows "2", 10240
    // shows "10".
    QTest::newRow("one byte is a whole unit") << qint64(1) << "1";
    QTest::newRow("exactly one unit") << qint64(1024) << "1";
    QTest::newRow("one byte over a unit") << qint64(1025) << "2";
    QTest::newRow("ten units") << qint64(10240) << "10";
}

void TestFileList::rowTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, kib);
    // A nested folder and a space in both folder and name exercise the split into name and folder
    // columns.
    const QString path = file(QStringLiteral("docs/in folder/Report 1.pdf"), bytes);
    // A fixed modification time gives a known text for column 3.
    const QDateTime modified(QDate(2019, 9, 24), QTime(14, 3, 7));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    addViaDialog({path});

    QCOMPARE(list()->topLevelItemCount(), 1);
    const QTreeWidgetItem *row = list()->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("Report 1.pdf"));
    // The folder column holds the folder in native separators, without the file name.
    QCOMPARE(row->text(1), QDir::toNativeSeparators(tmp->filePath("docs/in folder")));
    QCOMPARE(row->text(2), kib);
    QCOMPARE(row->text(3), QStringLiteral("Tue Sep 24 2019 14:03:07"));
    // Column 4 holds a time the test cannot fix in advance, so only its shape is checked: weekday,
    // month, day, year, then hh:mm:ss.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\w{3} \\w{3} \\d{1,2} \\d{4} \\d{2}:\\d{2}:\\d{2}$")).match(row->text(4)).hasMatch(),
             qPrintable(row->text(4)));
    QCOMPARE(row->checkState(0), Qt::Checked);
    QCOMPARE(row->textAlignment(2), int(Qt::AlignLeft));
    QCOMPARE(row->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled
                               | Qt::ItemIsDropEnabled);
    // Wherever the row is pointed at, the whole path.
    for (int column = 0; column < 5; ++column)
        QCOMPARE(row->toolTip(column), path);
    // The row names the file it was made from.
    QCOMPARE(filelist::sourcePath(row->text(1), row->text(0)), path);
    // selectedFiles keeps the added path in native separators, alongside the row.
    QCOMPARE(selectedFiles, QStringList{QDir::toNativeSeparators(path)});
    QVERIFY(answerer->boxes.isEmpty());
}

void TestFileList::pathSplitAndJoin_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    // Splitting takes the text after the last separator as the name, whatever its ending.
    QTest::newRow("nested folder") << "/home/ann/in box/a.pdf" << "/home/ann/in box" << "a.pdf";
    // For a file at the root the folder is "/" rather than empty, and joining it back gives
    // "/a.pdf" with no doubled separator.
    QTest::newRow("root folder keeps its separator") << "/a.pdf" << "/" << "a.pdf";
    // ".pdf" inside a folder name does not make that folder the file.
    QTest::newRow("pdf only in a folder name") << "/srv/x.pdf/notes" << "/srv/x.pdf" << "notes";
}

void TestFileList::pathSplitAndJoin()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QCOMPARE(filelist::rowFolder(path), folder);
    QCOMPARE(filelist::rowName(path), name);
    QCOMPARE(filelist::sourcePath(folder, name), path);
}

void TestFileList::dialogAddsAndShowsList()
{
    // Home screen first.
    QVERIFY(child<QWidget>(window.get(), "DragDropLbl")->isVisible());
    // Before any file is added the home screen shows the drop area, and the list is hidden.
    QVERIFY(!list()->isVisible());

    const QString a = file(QStringLiteral("a.pdf"), 10);
    const QString b = file(QStringLiteral("b.pdf"), 2000);
    addViaDialog({a, b});

    QCOMPARE(FileDialogStandIn::calls, 1);
    QCOMPARE(FileDialogStandIn::caption, QStringLiteral("Select File"));
    // The first dialog opens in the home folder.
    QCOMPARE(FileDialogStandIn::startFolder, QDir::homePath());
    QCOMPARE(FileDialogStandIn::filter, QStringLiteral("PDF File (*.pdf)"));
    QCOMPARE(list()->topLevelItemCount(), 2);
    QVERIFY(list()->isVisible());
    // Focus moves into the list once it is shown.
    QVERIFY(list()->hasFocus());
    QVERIFY(box()->isVisible());
    QCOMPARE(box()->checkState(), Qt::Checked);
    QVERIFY(child<QWidget>(window.get(), "selectBtn")->isVisible());
    QVERIFY(repair()->isVisible() && repair()->isEnabled());
    for (const char *gone : {"DragDropLbl", "Addfilebtn", "TextLbl"})
        QVERIFY2(!child<QWidget>(window.get(), gone)->isVisible(), gone);
    // selectedFiles follows the order the dialog gave the paths.
    QCOMPARE(selectedFiles, (QStringList{a, b}));
}

void TestFileList::dialogDuplicateAndEmptyFile()
{
    const QString listed = file(QStringLiteral("listed.pdf"), 100);
    addViaDialog({listed});
    const QString empty = file(QStringLiteral("empty.pdf"), 0);
    // The second pick holds one path already listed and one empty file; each problem gets its own
    // box.
    addViaDialog({listed, empty});

    // The invalid-file box comes before the skipped-files box, and neither adds a row: the count
    // stays at 1.
    QCOMPARE(answerer->titles(), (QStringList{"Invalid Files", "Skipped Files"}));
    QCOMPARE(answerer->texts(), (QStringList{"\"empty.pdf\" is not a valid PDF file for repairing\nprocess.",
                                             "Files that were already added to the list, have been skipped."}));
    QCOMPARE(list()->topLevelItemCount(), 1);
    QCOMPARE(selectedFiles.size(), 1);
}

void TestFileList::refusalNames_data()
{
    QTest::addColumn<QString>("name");
    // Kind 1 creates nothing, so the path points at no file at all.
    QTest::addColumn<int>("kind"); // 0 empty file, 1 missing, 2 a folder
    QTest::addColumn<QString>("dialogName");
    QTest::newRow("20 characters, named in full") << "abcdefghijklmnop.pdf" << 0 << "abcdefghijklmnop.pdf";
    // Names over 20 characters are cut in the dialog's message: the 21-character name becomes its
    // first 7 characters, "..." and "pdf".
    QTest::newRow("21 characters, cut to 7") << "abcdefghijklmnopq.pdf" << 0 << "abcdefg...pdf";
    QTest::newRow("missing file") << "gone.pdf" << 1 << "gone.pdf";
    QTest::newRow("a folder named like a PDF") << "folder.pdf" << 2 << "folder.pdf";
}

void TestFileList::refusalNames()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QString, dialogName);
    const QString path = tmp->filePath(name);
    if (kind == 0)
        file(name, 0);
    else if (kind == 2)
        QVERIFY(QDir().mkpath(path));

    addViaDialog({path});
    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(answerer->boxes[0].title, QStringLiteral("Invalid Files"));
    // The dialog's message breaks the line before "process.".
    QCOMPARE(answerer->boxes[0].text, "\"" + dialogName + "\" is not a valid PDF file for repairing\nprocess.");
    QCOMPARE(list()->topLevelItemCount(), 0);
    // Nothing listed: Repair stays hidden.
    QVERIFY(!repair()->isVisible());

    // A drop names the file in full, on one line, and titles its window.
    QVERIFY(dragAndDrop(window.get(), child<QWidget>(window.get(), "DragDropLbl"), urlData({path})));
    QCOMPARE(answerer->boxes.size(), 2);
    // The same refusal by drop keeps the full 21-character name and has no line break.
    QCOMPARE(answerer->boxes[1].text, "\"" + name + "\" is not a valid PDF file for repairing process.");
    QCOMPARE(answerer->boxes[1].title, QStringLiteral("Invalid Files"));
    QCOMPARE(answerer->boxes[1].windowTitle, QStringLiteral("Invalid Files"));
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(selectedFiles.isEmpty());
}

void TestFileList::namesDifferingByCaseAreTwoFiles()
{
    // Two names that differ only in case are two files here; neither is
    // "already added".
    const QString lower = file(QStringLiteral("report.pdf"), 10);
    const QString upper = file(QStringLiteral("Report.pdf"), 20);
    addViaDialog({lower});
    // "Report.pdf" is new and "lower" is already listed, so exactly one skipped-files box appears
    // and the new name is appended as the second row.
    addViaDialog({upper, lower});
    QCOMPARE(list()->topLevelItemCount(), 2);
    QCOMPARE(answerer->titles(), QStringList{"Skipped Files"});
    QCOMPARE(list()->topLevelItem(1)->text(0), QStringLiteral("Report.pdf"));
}

void TestFileList::cancelledDialogOnEmptyList()
{
    // An empty answer stands for a cancelled dialog: nothing is added, no box appears, and the
    // home screen stays.
    addViaDialog({});
    QCOMPARE(FileDialogStandIn::calls, 1);
    QVERIFY(!repair()->isVisible());
    QVERIFY(!list()->isVisible());
    QVERIFY(child<QWidget>(window.get(), "Addfilebtn")->isVisible());
    QVERIFY(answerer->boxes.isEmpty());
    QCOMPARE(box()->checkState(), Qt::Unchecked);
}

void TestFileList::dialogDropsEngineObjects()
{
    // Both engine globals are set to live objects before the add, to check that an add through the
    // dialog leaves them null.
    pdfRepair = new PdfRepair;
    recoveryThread = new RecoveryThread;
    addViaDialog({file(QStringLiteral("a.pdf"), 5)});
    QVERIFY(pdfRepair == nullptr);
    QVERIFY(recoveryThread == nullptr);
}

void TestFileList::dragAcceptedAnywhere_data()
{
    QTest::addColumn<QString>("over");
    // When true, one file is added first so that the list-screen widgets are visible as drop
    // targets.
    QTest::addColumn<bool>("listFirst"); // the list screen rather than the home screen
    QTest::newRow("home screen drop area") << "DragDropLbl" << false;
    QTest::newRow("home screen hint") << "TextLbl" << false;
    QTest::newRow("add button") << "Addfilebtn" << false;
    QTest::newRow("file list") << "treeWidget" << true;
    QTest::newRow("select-all box") << "SelectAllChkbox_2" << true;
    QTest::newRow("close button") << "closeBtn" << true;
}

void TestFileList::dragAcceptedAnywhere()
{
    QFETCH(QString, over);
    QFETCH(bool, listFirst);
    if (listFirst)
        addViaDialog({file(QStringLiteral("first.pdf"), 5)});
    // child looks widgets up by a C string name.
    auto *target = child<QWidget>(window.get(), over.toLatin1().constData());
    QVERIFY(target->isVisible());
    QWidget *under = target;
    // Scroll areas such as the list receive drops on their viewport, not on the frame.
    if (auto *view = qobject_cast<QAbstractScrollArea *>(target))
        under = view->viewport();

    auto *text = new QMimeData;
    text->setText(QStringLiteral("just text"));
    // Data without URLs is refused, so no file is taken.
    QVERIFY(!dragAndDrop(window.get(), under, text));

    const QString dropped = file(QStringLiteral("dropped.pdf"), 5);
    bool accepted = false;
    // The optional flag reports whether the drop was accepted by the window.
    QVERIFY(dragAndDrop(window.get(), under, urlData({dropped}), &accepted));
    QVERIFY(accepted);
    QCOMPARE(list()->topLevelItemCount(), listFirst ? 2 : 1);
    QCOMPARE(list()->topLevelItem(listFirst ? 1 : 0)->text(0), QStringLiteral("dropped.pdf"));
}

void TestFileList::dropTakesPathsWithPdf()
{
    // The path contains ".pdf" only through its folder, yet the drop takes it: 3000 bytes shows as
    // "3" KiB.
    const QString inFolder = file(QStringLiteral("archive.pdf.d/notes.txt"), 3000);
    const QString plain = file(QStringLiteral("plain.txt"), 10);
    const QString upper = file(QStringLiteral("SCAN.PDF"), 10);

    bool accepted = true;
    QVERIFY(dragAndDrop(window.get(), child<QWidget>(window.get(), "DragDropLbl"), urlData({plain}), &accepted));
    // A lone path without ".pdf" is refused and the list stays empty.
    QVERIFY(!accepted);
    QCOMPARE(list()->topLevelItemCount(), 0);

    // A web address and a relative local path are no local files to take.
    QVERIFY(dragAndDrop(window.get(), child<QWidget>(window.get(), "DragDropLbl"),
                        urlData({QStringLiteral("https://example.com/a.pdf"), QStringLiteral("file:SCAN.PDF")}), &accepted));
    QVERIFY(!accepted);
    QCOMPARE(list()->topLevelItemCount(), 0);

    QVERIFY(dragAndDrop(window.get(), child<QWidget>(window.get(), "DragDropLbl"), urlData({inFolder, plain, upper}), &accepted));
    // The last URL examined decides what the drag source is told.
    QVERIFY(accepted);
    QCOMPARE(list()->topLevelItemCount(), 2);
    QCOMPARE(list()->topLevelItem(0)->text(0), QStringLiteral("notes.txt"));
    QCOMPARE(list()->topLevelItem(0)->text(1), tmp->filePath("archive.pdf.d"));
    QCOMPARE(list()->topLevelItem(0)->text(2), QStringLiteral("3"));
    QCOMPARE(list()->topLevelItem(1)->text(0), QStringLiteral("SCAN.PDF"));
    // Dropped paths go into selectedFiles as given, in drop order, with the refused path left out.
    QCOMPARE(selectedFiles, (QStringList{inFolder, upper}));
    QVERIFY(list()->isVisible());
    QVERIFY(repair()->isVisible());
    QVERIFY(!child<QWidget>(window.get(), "DragDropLbl")->isVisible());
    QCOMPARE(box()->checkState(), Qt::Checked);
    QVERIFY(answerer->boxes.isEmpty());
}

void TestFileList::dropSameFileTwice()
{
    const QString path = file(QStringLiteral("twice.pdf"), 10);
    // The first drop lands on the home screen and the second on the list viewport; the second adds
    // nothing.
    QVERIFY(dragAndDrop(window.get(), window.get(), urlData({path})));
    QVERIFY(dragAndDrop(window.get(), list()->viewport(), urlData({path})));
    QCOMPARE(list()->topLevelItemCount(), 1);
    // Unlike a repeat through the dialog, a repeat by drop raises no skipped-files box.
    QVERIFY(answerer->boxes.isEmpty());
}

void TestFileList::dropAfterDialogIsSkipped()
{
    // With "/" as the native separator the dialog's record and the dropped
    // path are the same text.
    const QString path = file(QStringLiteral("both.pdf"), 10);
    addViaDialog({path});
    QVERIFY(dragAndDrop(window.get(), list()->viewport(), urlData({path})));
    QCOMPARE(list()->topLevelItemCount(), 1);
    QVERIFY(answerer->boxes.isEmpty());
}

void TestFileList::dropOnResultsScreenIgnored()
{
    const QString path = file(QStringLiteral("late.pdf"), 10);
    // Either flag alone makes a drop add nothing; each is set in turn and cleared before the next.
    resultsShown = true;
    dragAndDrop(window.get(), window.get(), urlData({path}));
    resultsShown = false;
    repairScreenActive = true;
    dragAndDrop(window.get(), window.get(), urlData({path}));
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(selectedFiles.isEmpty());
}

void TestFileList::rowClicksRecount()
{
    addViaDialog({file(QStringLiteral("1.pdf"), 5), file(QStringLiteral("2.pdf"), 5), file(QStringLiteral("3.pdf"), 5)});
    // A click on a row's box: the toolkit flips the tick, then reports the
    // click.
    auto clickTick = [&](int i) {
        QTreeWidgetItem *row = list()->topLevelItem(i);
        row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        emit list()->itemClicked(row, 0);
    };
    clickTick(0);
    // One of three rows unticked puts the select-all box in the partial state, and Repair stays
    // enabled.
    QCOMPARE(box()->checkState(), Qt::PartiallyChecked);
    QVERIFY(repair()->isEnabled());
    clickTick(1);
    clickTick(2);
    // With all three rows unticked the box is cleared and Repair is disabled; ticking one row
    // brings both back.
    QCOMPARE(box()->checkState(), Qt::Unchecked);
    QVERIFY(!repair()->isEnabled());
    clickTick(1);
    QCOMPARE(box()->checkState(), Qt::PartiallyChecked);
    QVERIFY(repair()->isEnabled());

    // A keyboard tick reports no click: box and button keep their states.
    list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(box()->checkState(), Qt::PartiallyChecked);
    QVERIFY(repair()->isEnabled());
    // A partly ticked row does not count as unticked.
    list()->topLevelItem(0)->setCheckState(0, Qt::PartiallyChecked);
    emit list()->itemClicked(list()->topLevelItem(0), 0);
    QCOMPARE(box()->checkState(), Qt::PartiallyChecked);
    QVERIFY(repair()->isEnabled());
}

void TestFileList::selectAllBox()
{
    addViaDialog({file(QStringLiteral("1.pdf"), 5), file(QStringLiteral("2.pdf"), 5)});
    // Returns the tick state of each row, in row order.
    auto ticks = [&] {
        QList<Qt::CheckState> states;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            states << list()->topLevelItem(i)->checkState(0);
        return states;
    };
    list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // The click report makes the window recount, and with one of two rows unticked the box turns
    // partial.
    emit list()->itemClicked(list()->topLevelItem(0), 0);
    QCOMPARE(box()->checkState(), Qt::PartiallyChecked);

    // Partly ticked: a click ticks every row.
    QTest::mouseClick(box(), Qt::LeftButton);
    QCOMPARE(box()->checkState(), Qt::Checked);
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Checked}));
    QVERIFY(repair()->isEnabled());

    // From ticked, a click clears the box and unticks every row, which disables Repair.
    QTest::mouseClick(box(), Qt::LeftButton);
    QCOMPARE(box()->checkState(), Qt::Unchecked);
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked}));
    QVERIFY(!repair()->isEnabled());

    // Tri-state by now, the box passes through partly ticked, which the
    // click turns into ticked.
    QTest::mouseClick(box(), Qt::LeftButton);
    QCOMPARE(box()->checkState(), Qt::Checked);
    QCOMPARE(ticks(), (QList<Qt::CheckState>{Qt::Checked, Qt::Checked}));
    QVERIFY(repair()->isEnabled());
}

void TestFileList::screenshot()
{
    PELLUMBRA_REQUIRE_SCREENSHOT_FOLDER();
    // The sizes and the nested folder give the picture varied rows.
    addViaDialog({file(QStringLiteral("Annual report 2019.pdf"), 1834567), file(QStringLiteral("Invoice 0042.pdf"), 48211),
                  file(QStringLiteral("scans/Contract signed.pdf"), 5243001)});
    // One row is left unticked so the picture shows the box in its partial state.
    list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    emit list()->itemClicked(list()->topLevelItem(1), 0);
    // Saves a picture of the window under the name "mainwindow-filelist".
    QVERIFY(testsupport::saveScreenshot(window.get(), QStringLiteral("mainwindow-filelist")));
}

// Creates the application after calling initMain, then runs every private slot above as a test.
QTEST_MAIN(TestFileList)
#include "tst_filelist.moc"
