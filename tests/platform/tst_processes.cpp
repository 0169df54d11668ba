// The user's processes through /proc and their ending, against real
// processes: copies of `sleep` under the names the program looks for. A
// process of another user is started too where the test runs as root. The
// test runs in a PID namespace of its own, so that no closer outside it ends
// its processes and it sees none but its own.

#include "platform.h"

#include "namedprocess.h"
#include "testsupport.h"
#include "zombieprocess.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

const QStringList kAcrobatNames{QStringLiteral("Acrobat.exe"), QStringLiteral("AcroRd32.exe")};

} // namespace

class tst_Processes : public QObject
{
    Q_OBJECT

public:
    static void initMain() { testsupport::enterOwnPidNamespace(); }

private slots:
    void init();
    void listsOwnProcessesInOrder();
    void names_data();
    void names();
    void endIfNamed_data();
    void endIfNamed();
    void badIds_data();
    void badIds();
    void endedProcessIsPassedOver();
    void otherUsersUntouched();

private:
    std::unique_ptr<QTemporaryDir> tmp;
};

void tst_Processes::init()
{
    PELLUMBRA_REQUIRE_OWN_PID_NAMESPACE();
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("sleep")).isEmpty())
        QSKIP("no sleep program to copy");
}

void tst_Processes::listsOwnProcessesInOrder()
{
    NamedProcess child(tmp->path(), QStringLiteral("AcroRd32.exe"));
    QVERIFY(child.ready);

    const QList<qint64> ids = platform::ownProcessIds();
    QVERIFY(ids.contains(QCoreApplication::applicationPid()));
    QVERIFY(ids.contains(child.pid()));
    QVERIFY2(std::is_sorted(ids.begin(), ids.end()), "the first found is the lowest id");
    QVERIFY(!ids.contains(0));
    if (::geteuid() != 0) {
        // Process 1 belongs to root.
        QVERIFY(!ids.contains(1));
    }
}

void tst_Processes::names_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");

    QTest::newRow("Reader") << "AcroRd32.exe" << "AcroRd32.exe";
    // The kernel keeps 15 characters; both names the program wants fit.
    QTest::newRow("long name is cut") << "AcrobatReaderDC.exe" << "AcrobatReaderDC";
    QTest::newRow("spaces") << "Acro Rd32.exe" << "Acro Rd32.exe";
}

void tst_Processes::names()
{
    QFETCH(QString, file);
    QFETCH(QString, name);

    NamedProcess child(tmp->path(), file);
    QVERIFY(child.ready);
    QCOMPARE(platform::ownProcessName(child.pid()), name);
}

void tst_Processes::endIfNamed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("ends");

    QTest::newRow("Reader") << "AcroRd32.exe" << true;
    QTest::newRow("Acrobat") << "Acrobat.exe" << true;
    QTest::newRow("Reader in lower case") << "acrord32.exe" << false;
    QTest::newRow("Acrobat in capitals") << "ACROBAT.EXE" << false;
    QTest::newRow("name cut short") << "AcroRd32.ex" << false;
    QTest::newRow("name with more after it") << "AcroRd32.exe.1" << false;
    QTest::newRow("without the suffix") << "AcroRd32" << false;
}

void tst_Processes::endIfNamed()
{
    QFETCH(QString, file);
    QFETCH(bool, ends);

    NamedProcess child(tmp->path(), file);
    QVERIFY(child.ready);
    NamedProcess bystander(tmp->path(), QStringLiteral("bystander"));
    QVERIFY(bystander.ready);

    QCOMPARE(platform::endOwnProcessIfNamed(child.pid(), kAcrobatNames), ends);
    if (ends) {
        QVERIFY2(child.endsByTerm(), "the named process ends by SIGTERM");
        // Once gone, the same id matches nothing.
        QVERIFY(!platform::endOwnProcessIfNamed(child.pid(), kAcrobatNames));
    } else {
        QCOMPARE(child.endNow(), SIGKILL);
    }
    QCOMPARE(bystander.endNow(), SIGKILL);
}

void tst_Processes::badIds_data()
{
    QTest::addColumn<qint64>("pid");

    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative: every process") << qint64(-1);
    QTest::newRow("negative: a process group") << -qint64(QCoreApplication::applicationPid());
    QTest::newRow("past the id range") << (qint64(1) << 31);
    QTest::newRow("beyond 32 bits") << (qint64(1) << 33);
}

void tst_Processes::badIds()
{
    QFETCH(qint64, pid);

    NamedProcess child(tmp->path(), QStringLiteral("AcroRd32.exe"));
    QVERIFY(child.ready);
    QVERIFY(!platform::endOwnProcessIfNamed(pid, kAcrobatNames));
    QVERIFY(platform::ownProcessName(pid).isEmpty());
    QCOMPARE(child.endNow(), SIGKILL);
}

void tst_Processes::endedProcessIsPassedOver()
{
    // Ended but not yet collected: it keeps its name, but there is nothing
    // left to end, so it is no match.
    ZombieProcess zombie("AcroRd32.exe");
    QVERIFY(zombie.ready);
    QCOMPARE(platform::ownProcessName(zombie.pid()), QStringLiteral("AcroRd32.exe"));
    QVERIFY(!platform::endOwnProcessIfNamed(zombie.pid(), kAcrobatNames));
}

void tst_Processes::otherUsersUntouched()
{
    if (::geteuid() != 0)
        QSKIP("starting another user's process needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("no setpriv");

    // The other user must reach the copy.
    QFile::setPermissions(tmp->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                           | QFileDevice::ExeOther);
    NamedProcess other(tmp->path(), QStringLiteral("AcroRd32.exe"), 65534);
    QVERIFY(other.ready);

    QVERIFY(!platform::ownProcessIds().contains(other.pid()));
    QVERIFY(platform::ownProcessName(other.pid()).isEmpty());
    QVERIFY(!platform::endOwnProcessIfNamed(other.pid(), kAcrobatNames));
    QCOMPARE(other.endNow(), SIGKILL);
}

QTEST_GUILESS_MAIN(tst_Processes)
#include "tst_processes.moc"
