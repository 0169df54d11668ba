#include "platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every call of umask() in this program, the platform code's included, comes
// here and is counted before it reaches the kernel.
static std::atomic<int> umaskCalls{0};

extern "C" mode_t umask(mode_t mask) __THROW
{
    ++umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

class TestFileModes : public QObject
{
    Q_OBJECT

private slots:
    void hiddenThenNormal();
    void normalNeverSetsTheUmask();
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

void TestFileModes::normalNeverSetsTheUmask()
{
    // The umask is the whole process's: while it were set to 0 to be read, a
    // file another thread creates would get mode 0666.
    QTemporaryDir dir;
    const QString path = dir.filePath("copy.pdf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const mode_t oldMask = ::umask(027);
    umaskCalls = 0;
    QVERIFY(platform::setFileHidden(path));
    QVERIFY(platform::setFileNormal(path));
    QCOMPARE(umaskCalls.load(), 0);
    QCOMPARE(modeOf(path), mode_t(0640));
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
