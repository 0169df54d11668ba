/*
 * Checks the working folder that the program keeps under the temporary folder. It covers
 * owner-only creation, how clearing treats files, folders and links, what happens when something
 * else already stands at its path, and how unsavedCopiesRemain weighs repairedNames, saveList and
 * savedCopies against the folder's files. Before each test, init points TMPDIR at one temporary
 * folder and removes the working folder, so prepareWorkFolder builds it afresh. The appstate
 * globals are shared by all tests, so tests that set them clear them again.
 */
#include "appstate.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestWorkFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createdOwnerOnly();
    void clearRemovesEveryFileKeepsFolders();
    void clearOnMissingOrEmptyFolder();
    void plantedStandIns_data();
    void plantedStandIns();
    void linkInsideIsRemovedNotFollowed();
    void startValues();
    void unsavedCopies_data();
    void unsavedCopies();

private:
    // One temporary folder serves the whole run and is shared by every test; init removes whatever
    // a test left in it.
    QTemporaryDir tmp;
    // The working folder carries the user's id: users never share it.
    QString work() const { return tmp.path() + QStringLiteral("/QLMVTZ-%1").arg(::geteuid()); }
};

// A failing QVERIFY here leaves only this helper, not the test, though the failure is still
// recorded.
static void touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestWorkFolder::init()
{
    QVERIFY(tmp.isValid());
    // QDir::tempPath follows TMPDIR on Unix, which is how work() can predict where the folder will
    // be.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QDir(work()).removeRecursively();
    // A plain file or symbolic link left at the path by plantedStandIns is not a folder, hence
    // this second removal.
    QFile::remove(work());
}

void TestWorkFolder::createdOwnerOnly()
{
    QVERIFY(prepareWorkFolder());
    QVERIFY(workFolderSafe);
    QCOMPARE(workFolderPath(), work() + "/");
    struct stat st {};
    // lstat reports on the entry itself, so a link at the path cannot pass by showing its target's
    // mode.
    QCOMPARE(::lstat(QFile::encodeName(work()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    // A second start finds the folder and leaves its contents alone.
    touch(work() + "/Repaired_a.pdf");
    QVERIFY(prepareWorkFolder());
    QVERIFY(QFile::exists(work() + "/Repaired_a.pdf"));
}

void TestWorkFolder::clearRemovesEveryFileKeepsFolders()
{
    QVERIFY(prepareWorkFolder());
    const QStringList files{"Repaired_a_Tue Sep 24 2019 14-03-07.pdf", "preview.jpeg", "preview.pdf", "pages", ".hidden"};
    for (const QString &name : files)
        touch(work() + "/" + name);
    // Hidden through the platform helper, alongside the dot file: clearing must remove hidden
    // files too.
    QVERIFY(platform::setFileHidden(work() + "/" + files.first()));
    // A subfolder and its file must survive, because clearing removes files, not folders.
    QVERIFY(QDir().mkdir(work() + "/kept"));
    touch(work() + "/kept/inner");

    clearWorkFolder();

    for (const QString &name : files)
        QVERIFY2(!QFile::exists(work() + "/" + name), qPrintable(name));
    QVERIFY(QFileInfo(work()).isDir());
    QVERIFY(QFile::exists(work() + "/kept/inner"));
}

void TestWorkFolder::clearOnMissingOrEmptyFolder()
{
    // Clearing when the folder does not exist must neither fail nor create it.
    clearWorkFolder(); // missing
    QVERIFY(!QFileInfo::exists(work()));
    QVERIFY(prepareWorkFolder());
    clearWorkFolder(); // empty
    QVERIFY(QFileInfo(work()).isDir());
}

void TestWorkFolder::plantedStandIns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to a folder holding a file") << QString("link");
    QTest::newRow("a plain file") << QString("file");
    QTest::newRow("a folder open to others") << QString("open");
}

void TestWorkFolder::plantedStandIns()
{
    QFETCH(QString, kind);
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + "/precious.pdf";
    touch(victim, "keep me");
    if (kind == "link") {
        QVERIFY(QFile::link(elsewhere.path(), work()));
    } else if (kind == "file") {
        touch(work());
    } else {
        QVERIFY(QDir().mkdir(work()));
        // 0x7777 sets every read, write and execute flag for owner, user, group and others.
        QVERIFY(QFile::setPermissions(work(), QFileDevice::Permissions(0x7777)));
    }

    const bool usable = prepareWorkFolder();
    // Cleared whatever prepareWorkFolder decided, to check that clearing leaves alone what the
    // planted entry leads to.
    clearWorkFolder();

    if (kind == "open") {
        // Our own folder with loose permissions is tightened, then used.
        QVERIFY(usable);
        QVERIFY(platform::isPrivateFolder(work()));
    } else {
        QVERIFY(!usable);
        QVERIFY(!workFolderSafe);
        // 7 bytes is the length of "keep me", so the file elsewhere is untouched.
        QCOMPARE(QFileInfo(victim).size(), qint64(7));
    }
    if (kind == "link")
        QVERIFY(QFileInfo(work()).isSymLink());
}

void TestWorkFolder::linkInsideIsRemovedNotFollowed()
{
    QVERIFY(prepareWorkFolder());
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + "/precious.pdf";
    touch(victim, "keep me");
    // Links inside the folder, one to a file and one to a folder, must themselves be removed while
    // what they point to stays.
    QVERIFY(QFile::link(victim, work() + "/Repaired_x.pdf"));
    QVERIFY(QFile::link(elsewhere.path(), work() + "/folder-link"));
    clearWorkFolder();
    QVERIFY(QFile::exists(victim));
    QVERIFY(!QFileInfo(work() + "/Repaired_x.pdf").isSymLink());
    QVERIFY(!QFileInfo(work() + "/folder-link").isSymLink());
}

void TestWorkFolder::startValues()
{
    // Holds only while the tests run before it leave these globals as they started.
    QVERIFY(repairQueue.isEmpty() && repairedNames.isEmpty() && pageCounts.isEmpty() && saveList.isEmpty());
    QVERIFY(!stopRequested && !saveMode && !junkFile && !encryptedFile && !kitReady);
    QVERIFY(!pdfRepair && !recoveryThread);
}

void TestWorkFolder::unsavedCopies_data()
{
    QTest::addColumn<QStringList>("results");    // repairedNames
    QTest::addColumn<QStringList>("inFolder");   // copies still in the working folder
    QTest::addColumn<QStringList>("saved");      // the last save run's saveList
    QTest::addColumn<QList<bool>>("reached");    // and its savedCopies
    QTest::addColumn<bool>("unsaved");

    const QString a = QStringLiteral("Repaired_a_10-00-00 01-01-2024.pdf");
    const QString b = QStringLiteral("Repaired_b_10-00-00 01-01-2024.pdf");
    QTest::newRow("no results") << QStringList() << QStringList() << QStringList() << QList<bool>() << false;
    // A result that names the temporary folder itself stands for a row without a copy and does not
    // count as unsaved.
    QTest::newRow("a row without a copy (its placeholder)")
        << QStringList{QDir::tempPath()} << QStringList() << QStringList() << QList<bool>() << false;
    QTest::newRow("a copy never saved") << QStringList{a} << QStringList{a} << QStringList() << QList<bool>() << true;
    QTest::newRow("every copy saved by the last save run")
        << QStringList{a, b} << QStringList{a, b} << QStringList{a, b} << QList<bool>{true, true} << false;
    QTest::newRow("a copy the last save run could not write")
        << QStringList{a, b} << QStringList{a, b} << QStringList{a, b} << QList<bool>{true, false} << true;
    QTest::newRow("a copy the last save run left out")
        << QStringList{a, b} << QStringList{a, b} << QStringList{a} << QList<bool>{true} << true;
    // A result whose file has left the folder does not count as unsaved.
    QTest::newRow("a copy no longer in the folder") << QStringList{a} << QStringList() << QStringList() << QList<bool>() << false;
}

void TestWorkFolder::unsavedCopies()
{
    QFETCH(QStringList, results);
    QFETCH(QStringList, inFolder);
    QFETCH(QStringList, saved);
    QFETCH(QList<bool>, reached);
    QFETCH(bool, unsaved);

    QVERIFY(prepareWorkFolder());
    for (const QString &name : inFolder)
        touch(work() + "/" + name);
    repairedNames = results;
    saveList = saved;
    savedCopies = reached;
    // Read before the globals are cleared, so a failing QCOMPARE cannot leave them set for later
    // tests.
    const bool remain = unsavedCopiesRemain();
    repairedNames.clear();
    saveList.clear();
    savedCopies.clear();
    QCOMPARE(remain, unsaved);
}

QTEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_workfolder.moc"
