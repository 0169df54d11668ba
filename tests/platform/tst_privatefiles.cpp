// Files made in the program's private folders: whatever stands at a name is
// replaced, never written through, and what other users left in a folder of
// ours while it was open to them goes before the folder is used. Other
// users' entries are made where the test runs as root.

#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool giveAway(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

class tst_PrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createNewFile_data();
    void createNewFile();
    void createNewFileRefusesFullFolder();
    void looseFolderLosesOthersEntries();

private:
    std::unique_ptr<QTemporaryDir> tmp;
};

void tst_PrivateFiles::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
}

void tst_PrivateFiles::createNewFile_data()
{
    QTest::addColumn<QString>("standing"); // what stands at the name before

    QTest::newRow("nothing") << "none";
    QTest::newRow("an earlier file: its bytes are not kept") << "file";
    QTest::newRow("a link to a file of the user's") << "link";
    QTest::newRow("a link to a file not yet there") << "dangling";
    QTest::newRow("a second name of a file of the user's") << "hardlink";
    QTest::newRow("a pipe, which would block a writer") << "fifo";
    QTest::newRow("an empty folder") << "folder";
}

void tst_PrivateFiles::createNewFile()
{
    QFETCH(QString, standing);

    const QString victim = tmp->filePath(QStringLiteral("precious.txt"));
    const QString name = tmp->filePath(QStringLiteral("pages"));
    const QByteArray nativeName = QFile::encodeName(name);
    if (standing != QLatin1String("dangling"))
        writeFile(victim, "keep me");
    if (standing == QLatin1String("file"))
        writeFile(name, "earlier bytes");
    else if (standing == QLatin1String("link") || standing == QLatin1String("dangling"))
        QVERIFY(QFile::link(victim, name));
    else if (standing == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(victim).constData(), nativeName.constData()), 0);
    else if (standing == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(nativeName.constData(), 0600), 0);
    else if (standing == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(name));

    const int fd = platform::createNewFile(name);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "new", 3), ssize_t(3));
    struct stat st {};
    QCOMPARE(::fstat(fd, &st), 0);
    ::close(fd);

    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(st.st_nlink, nlink_t(1));
    QVERIFY(!QFileInfo(name).isSymLink());
    QCOMPARE(readFile(name), QByteArray("new"));
    if (standing == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(victim));
    else
        QCOMPARE(readFile(victim), QByteArray("keep me"));
}

void tst_PrivateFiles::createNewFileRefusesFullFolder()
{
    // A folder with something in it is not cleared to make room.
    const QString name = tmp->filePath(QStringLiteral("preview.pdf"));
    QVERIFY(QDir().mkdir(name));
    writeFile(name + QStringLiteral("/inside"), "keep me");
    QCOMPARE(platform::createNewFile(name), -1);
    QCOMPARE(readFile(name + QStringLiteral("/inside")), QByteArray("keep me"));
}

void tst_PrivateFiles::looseFolderLosesOthersEntries()
{
    if (::geteuid() != 0)
        QSKIP("entries of another user can only be made as root");

    const QString folder = tmp->filePath(QStringLiteral("QLMVTZ-0"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString victim = tmp->filePath(QStringLiteral("precious.txt"));
    writeFile(victim, "keep me");
    // Ours: kept. Theirs: a link, a file and an empty folder go; a folder of
    // theirs that holds something cannot be emptied by us and stays.
    writeFile(folder + QStringLiteral("/Repaired_a.pdf"), "copy");
    QVERIFY(QFile::link(victim, folder + QStringLiteral("/preview.pdf")));
    writeFile(folder + QStringLiteral("/pages"), "theirs");
    QVERIFY(QDir().mkdir(folder + QStringLiteral("/empty")));
    QVERIFY(QDir().mkdir(folder + QStringLiteral("/full")));
    writeFile(folder + QStringLiteral("/full/inner"), "theirs");
    QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/full")).constData(), 0700), 0);
    for (const char *name : {"/preview.pdf", "/pages", "/empty", "/full/inner", "/full"})
        QVERIFY2(giveAway(folder + QLatin1String(name)), name);

    QVERIFY(platform::ensurePrivateFolder(folder));

    QVERIFY(platform::isPrivateFolder(folder));
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList{QStringLiteral("Repaired_a.pdf"), QStringLiteral("full")}));
    QCOMPARE(readFile(victim), QByteArray("keep me"));

    // A folder already closed to others is left as it is.
    writeFile(folder + QStringLiteral("/stray"), "theirs");
    QVERIFY(giveAway(folder + QStringLiteral("/stray")));
    QVERIFY(platform::ensurePrivateFolder(folder));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/stray")));
}

QTEST_GUILESS_MAIN(tst_PrivateFiles)
#include "tst_privatefiles.moc"
