#include "platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestFileModes : public QObject
{
    Q_OBJECT

private slots:
    void hiddenThenNormal();
    void missingFile();
};

static mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

void TestFileModes::hiddenThenNormal()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("copy.pdf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const mode_t oldMask = ::umask(022);
    QVERIFY(platform::setFileHidden(path));
    QCOMPARE(modeOf(path), mode_t(0600));
    QVERIFY(platform::setFileNormal(path));
    QCOMPARE(modeOf(path), mode_t(0644));
    ::umask(077);
    QVERIFY(platform::setFileNormal(path));
    QCOMPARE(modeOf(path), mode_t(0600));
    ::umask(oldMask);
}

void TestFileModes::missingFile()
{
    QVERIFY(!platform::setFileHidden("/nonexistent/x.pdf"));
    QVERIFY(!platform::setFileNormal("/nonexistent/x.pdf"));
    QCOMPARE(platform::fileSize("/nonexistent/x.pdf"), qint64(-1));
}

QTEST_GUILESS_MAIN(TestFileModes)
#include "tst_filemodes.moc"
