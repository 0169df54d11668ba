// Saving the repaired copies: real repairs, a real save run on the worker
// thread, real files in a real folder. Only ticked "Repaired" rows are
// copied, each with its own copy; copies are left readable as ordinary
// files; a name already taken gets a number, so nothing is ever replaced;
// copies that do not reach the folder are reported as such, never as success.

#include "resultsscreen.h"

#include "appstate.h"
#include "mainwindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace resultstest;

namespace {

// The folder the folder dialog answers with next; empty cancels it.
QString &dialogFolder()
{
    static QString folder;
    return folder;
}

int dialogCalls = 0;

QString answerFolderDialog(QWidget *, const QString &, const QString &)
{
    ++dialogCalls;
    return dialogFolder();
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A distinct one-page file for each size, so copies can be told apart.
QByteArray distinctPdf(int n)
{
    return makePdf({{144 + 36 * n, 144, QColor(20 * n, 80, 120)}});
}

mode_t currentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

class tst_Save : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        MainWindow::chooseFolder = answerFolderDialog;
        dialogFolder().clear();
        dialogCalls = 0;
    }

    void savesTickedRepairedRowsOnly();
    void savedTwiceIntoOneFolder_data();
    void savedTwiceIntoOneFolder();
    void cancelledDialogStartsNothing();
    void stoppedSaveShowsNoCompletion();
    void unwritableFolderIsNotSuccess_data();
    void unwritableFolderIsNotSuccess();
    void someCopiesFailed();

private:
    // Clicks Save and waits until the save run is over and its box answered.
    static bool save(ResultsScreen &screen, const QString &title = QStringLiteral("Saving Complete"))
    {
        const qsizetype before = screen.answerer.boxes.size();
        screen.button("SaveBtn")->click();
        return QTest::qWaitFor([&] {
            return screen.answerer.boxes.size() > before && screen.answerer.boxes.last().title == title
                   && screen.button("SaveBtn")->isVisible();
        }, 60000);
    }
};

void tst_Save::savesTickedRepairedRowsOnly()
{
    ResultsScreen screen;
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << screen.source(QStringLiteral("f%1.pdf").arg(i), distinctPdf(i));
    files.insert(1, screen.source(QStringLiteral("junk.pdf"), QByteArray("nothing here\n")));
    QVERIFY(screen.repair(files));
    QTreeWidget *tree = screen.results();
    QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("Junk File"));
    const QStringList names = repairedNames;
    QCOMPARE(names.size(), 5);

    // Rows: f0 ticked, junk ticked (by hand), f1 unticked, f2 and f3 ticked.
    tree->topLevelItem(1)->setCheckState(0, Qt::Checked);
    tree->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    const QString out = screen.tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    dialogFolder() = out;

    QVERIFY(save(screen));
    QCOMPARE(dialogCalls, 1);
    QCOMPARE(saveList, (QStringList{names.at(0), names.at(3), names.at(4)}));
    QCOMPARE(outputFolder, out);

    QStringList saved = QDir(out).entryList(QDir::Files, QDir::Name);
    QStringList expected{names.at(0), names.at(3), names.at(4)};
    expected.sort();
    QCOMPARE(saved, expected);
    const mode_t normal = 0666 & ~currentUmask();
    for (int row : {0, 3, 4}) {
        // Each row's copy is its own file, whole, and an ordinary file.
        const QString target = out + QLatin1Char('/') + names.at(row);
        QCOMPARE(contents(target), contents(workFilePath(names.at(row))));
        QCOMPARE(contents(target).left(5), QByteArray("%PDF-"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, normal);
        // A saved row is unticked.
        QCOMPARE(tree->topLevelItem(row)->checkState(0), Qt::Unchecked);
    }
    // Nothing of the ticked junk row was copied (its name is a placeholder),
    // so it stays ticked.
    QCOMPARE(tree->topLevelItem(1)->checkState(0), Qt::Checked);

    const shelltest::Box &box = screen.answerer.boxes.last();
    const bool folderLink = screen.folderLinks.last();
    QCOMPARE(box.text, QStringLiteral("  Selected files saved successfully."));
    QVERIFY(folderLink);
    QCOMPARE(savedFolderLink, out);

    // Back on the results screen, Save visible but disabled.
    QVERIFY(screen.button("SaveBtn")->isVisible());
    QVERIFY(!screen.button("SaveBtn")->isEnabled());
    QVERIFY(!screen.button("stopBtn")->isVisible());
    QVERIFY(!screen.widget<QProgressBar>("progressBar")->isVisible());
    QVERIFY(tree->isEnabled());
    QVERIFY(screen.widget<QCheckBox>("SelectAllChkbox")->isEnabled());
    QVERIFY(screen.button("updateBtn")->isEnabled());
}

void tst_Save::savedTwiceIntoOneFolder_data()
{
    QTest::addColumn<QStringList>("sources"); // under the input folder
    QTest::addColumn<bool>("takenBefore"); // the folder holds the first copy's name already

    QTest::newRow("one name from two folders") << QStringList{"a/report.pdf", "b/report.pdf"} << false;
    // Names at the limit: the numbered copies must fit as well.
    QTest::newRow("names of 254 bytes")
        << QStringList{QString(250, QLatin1Char('n')) + ".pdf", QString(83, QChar(0x6587)) + "x.pdf"} << false;
    QTest::newRow("a file of the copy's name there before") << QStringList{"a.pdf"} << true;
}

// Every save of the same copies into one folder succeeds: a name already
// there is never replaced, the copy takes a number.
void tst_Save::savedTwiceIntoOneFolder()
{
    QFETCH(QStringList, sources);
    QFETCH(bool, takenBefore);
    ResultsScreen screen;
    QStringList files;
    for (int i = 0; i < sources.size(); ++i) {
        QVERIFY(QDir().mkpath(QFileInfo(screen.tmp.filePath("in/" + sources.at(i))).absolutePath()));
        files << screen.source(sources.at(i), distinctPdf(i));
        QVERIFY(!files.last().isEmpty());
    }
    QVERIFY(screen.repair(files));
    const QStringList names = repairedNames;
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(screen.results()->topLevelItem(i)->text(1), QStringLiteral("Repaired"));

    const QString out = screen.tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    if (takenBefore)
        QVERIFY(writeFile(out + QLatin1Char('/') + names.first(), "earlier file"));
    dialogFolder() = out;

    const auto folderNow = [&out] {
        QMap<QString, QByteArray> held;
        for (const QString &name : QDir(out).entryList(QDir::Files | QDir::Hidden))
            held.insert(name, contents(out + QLatin1Char('/') + name));
        return held;
    };
    QVERIFY(save(screen));
    const QMap<QString, QByteArray> first = folderNow();
    QCOMPARE(first.size(), int(takenBefore) + files.size());

    // Every row ticked again, as the select-all box does it, and saved again.
    QTest::mouseClick(screen.widget<QCheckBox>("SelectAllChkbox"), Qt::LeftButton);
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(screen.results()->topLevelItem(i)->checkState(0), Qt::Checked);
    QVERIFY(save(screen));
    for (const shelltest::Box &box : screen.answerer.boxes.mid(1))
        QCOMPARE(box.text, QStringLiteral("  Selected files saved successfully."));

    // Nothing there before was touched; every copy is there twice, each
    // under a name of its own that fits the file system.
    const QMap<QString, QByteArray> second = folderNow();
    QCOMPARE(second.size(), int(takenBefore) + 2 * files.size());
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        QCOMPARE(second.value(it.key()), it.value());
    QList<QByteArray> copies = second.values();
    if (takenBefore)
        QVERIFY(copies.removeOne("earlier file"));
    for (const QString &name : names)
        QCOMPARE(copies.count(contents(workFilePath(name))), 2);
    for (const QString &name : second.keys()) {
        QVERIFY2(QFile::encodeName(name).size() <= 255, qPrintable(name));
        QVERIFY2(name.startsWith(QStringLiteral("Repaired_")) && name.endsWith(QStringLiteral(".pdf")), qPrintable(name));
    }
}

void tst_Save::cancelledDialogStartsNothing()
{
    ResultsScreen screen;
    QVERIFY(screen.repair({screen.source(QStringLiteral("a.pdf"), distinctPdf(1))}));
    const qsizetype boxes = screen.answerer.boxes.size();

    screen.button("SaveBtn")->click();
    QCOMPARE(dialogCalls, 1);
    QCOMPARE(saveList, repairedNames);
    QVERIFY(outputFolder.isEmpty());
    // The repair run's worker is gone and no save worker took its place.
    QVERIFY(!recoveryThread);
    QVERIFY(!repairArmed);
    // Nothing is under way that could bring a box later.
    QCoreApplication::processEvents();
    QCOMPARE(screen.answerer.boxes.size(), boxes);
    // The screen stays as it was: Save still there, no busy bar.
    QVERIFY(screen.button("SaveBtn")->isVisible());
    QVERIFY(screen.button("SaveBtn")->isEnabled());
    QVERIFY(!screen.widget<QProgressBar>("progressBar")->isVisible());
    QVERIFY(screen.results()->topLevelItem(0)->checkState(0) == Qt::Checked);
}

void tst_Save::stoppedSaveShowsNoCompletion()
{
    ResultsScreen screen;
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << screen.source(QStringLiteral("f%1.pdf").arg(i), distinctPdf(i));
    QVERIFY(screen.repair(files));
    const QString out = screen.tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    dialogFolder() = out;

    const qsizetype before = screen.answerer.boxes.size();
    screen.button("SaveBtn")->click();
    // The worker reports each copy over a blocking connection, which waits
    // for this thread: it cannot get past its first copy before the stop.
    QVERIFY(screen.button("stopBtn")->isVisible());
    stopRequested = true;
    QVERIFY(QTest::qWaitFor([&] { return screen.answerer.titles().contains(QStringLiteral("Abort")); }, 60000));
    // The run's end comes before its Abort box: every box it brings is in.
    if (recoveryThread)
        QVERIFY(recoveryThread->wait(60000));
    QCoreApplication::processEvents();

    for (qsizetype i = before; i < screen.answerer.boxes.size(); ++i)
        QVERIFY2(screen.answerer.boxes.at(i).title != QStringLiteral("Saving Complete"),
                 qPrintable(screen.answerer.boxes.at(i).text));
    const int copied = int(QDir(out).entryList(QDir::Files).size());
    QVERIFY2(copied < files.size(), "the stop came too late to test");
    // The rows still ticked are the copies not yet saved.
    int ticked = 0;
    for (int i = 0; i < screen.results()->topLevelItemCount(); ++i)
        ticked += screen.results()->topLevelItem(i)->checkState(0) == Qt::Checked;
    QCOMPARE(ticked, int(files.size()) - copied);
}

void tst_Save::unwritableFolderIsNotSuccess_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder removed after it was chosen") << QStringLiteral("missing");
    QTest::newRow("a file where the folder should be") << QStringLiteral("file");
    QTest::newRow("folder without write permission") << QStringLiteral("readonly");
}

void tst_Save::unwritableFolderIsNotSuccess()
{
    QFETCH(QString, kind);
    ResultsScreen screen;
    QStringList files;
    for (int i = 0; i < 2; ++i)
        files << screen.source(QStringLiteral("f%1.pdf").arg(i), distinctPdf(i));
    QVERIFY(screen.repair(files));

    const QString out = screen.tmp.filePath(QStringLiteral("out"));
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(out, "not a folder"));
    } else if (kind == QLatin1String("readonly")) {
        if (geteuid() == 0)
            QSKIP("permissions do not stop the superuser");
        QVERIFY(QDir().mkdir(out));
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
    }
    dialogFolder() = out;

    QVERIFY(save(screen, QStringLiteral("Saving Failed")));
    const shelltest::Box &box = screen.answerer.boxes.last();
    const bool folderLink = screen.folderLinks.last();
    QCOMPARE(box.windowTitle, QStringLiteral("Saving Failed"));
    QCOMPARE(screen.pictures.last(), QPixmap(QStringLiteral(":/Images/failed.png")).toImage());
    QVERIFY2(!box.text.contains(QStringLiteral("saved successfully")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("2 of 2 files could not be saved")), qPrintable(box.text));
    QVERIFY2(box.text.contains(out), qPrintable(box.text));
    QVERIFY(!folderLink);
    // Nothing was saved: every row stays ticked and can be saved elsewhere.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(screen.results()->topLevelItem(i)->checkState(0), Qt::Checked);
    QCOMPARE(screen.widget<QCheckBox>("SelectAllChkbox")->checkState(), Qt::Checked);
    QVERIFY(screen.button("SaveBtn")->isEnabled());
    if (kind == QLatin1String("readonly"))
        QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_Save::someCopiesFailed()
{
    ResultsScreen screen;
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << screen.source(QStringLiteral("f%1.pdf").arg(i), distinctPdf(i));
    QVERIFY(screen.repair(files));
    // The second copy has gone from the working folder.
    QVERIFY(QFile::remove(workFilePath(repairedNames.at(1))));
    const QString out = screen.tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    dialogFolder() = out;

    QVERIFY(save(screen, QStringLiteral("Saving Failed")));
    const shelltest::Box &box = screen.answerer.boxes.last();
    const bool folderLink = screen.folderLinks.last();
    QVERIFY2(box.text.contains(QStringLiteral("1 of 3 files could not be saved")), qPrintable(box.text));
    QCOMPARE(screen.pictures.last(), QPixmap(QStringLiteral(":/Images/failed.png")).toImage());
    QVERIFY2(box.text.contains(out), qPrintable(box.text));
    // Something did reach the folder: the link to it is offered.
    QVERIFY(folderLink);
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
    QCOMPARE(screen.results()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(screen.results()->topLevelItem(1)->checkState(0), Qt::Checked);
    QCOMPARE(screen.results()->topLevelItem(2)->checkState(0), Qt::Unchecked);
    QCOMPARE(screen.widget<QCheckBox>("SelectAllChkbox")->checkState(), Qt::PartiallyChecked);
    QVERIFY(screen.button("SaveBtn")->isEnabled());
}

QTEST_MAIN(tst_Save)
#include "tst_save.moc"
