// Start-up and the single-instance guard, with real copies of the program.

#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {

// One running copy of `pellumbra` with the probe plugin loaded.
class Copy
{
public:
    Copy(const QString &tmp, bool answerBox, const QStringList &extraEnv = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(PELLUMBRA_PROBE_PLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("startupprobe"));
        env.insert(QStringLiteral("STARTUPPROBE_ANSWER_BOX"), answerBox ? QStringLiteral("1") : QStringLiteral("0"));
        for (const QString &assignment : extraEnv) {
            const int eq = assignment.indexOf(QLatin1Char('='));
            if (eq < 0)
                env.remove(assignment);
            else
                env.insert(assignment.left(eq), assignment.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(PELLUMBRA_EXECUTABLE), {});
    }

    // Ends a copy a failed check left running; a quit rather than a kill, so
    // that no leftover segment outlives the test.
    ~Copy()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Reads output until a line starting with `prefix` appears; returns it,
    // or an empty string when the process ends or the time runs out first.
    QString waitForLine(const QString &prefix, int ms = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            for (const QString &line : lines())
                if (line.startsWith(prefix))
                    return line;
            if (process.state() == QProcess::NotRunning) {
                collect();
                break;
            }
            process.waitForReadyRead(100);
        }
        for (const QString &line : lines())
            if (line.startsWith(prefix))
                return line;
        return QString();
    }

    QString diagnostics()
    {
        return lines().join(QLatin1Char('\n')) + QStringLiteral("\nstderr: ")
               + QString::fromLocal8Bit(process.readAllStandardError())
               + QStringLiteral("\nstate %1 error %2 exit %3").arg(process.state()).arg(process.error()).arg(process.exitCode());
    }

    QStringList lines()
    {
        collect();
        return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    bool finish(int ms = 20000) { return process.waitForFinished(ms); }

    QProcess process;

private:
    void collect() { output += QString::fromUtf8(process.readAllStandardOutput()); }
    QString output;
};

bool showsMainWindow(const QStringList &lines)
{
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("SHOW MainWindow")))
            return true;
    return false;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void secondCopyIsRefused();
    void startsAfterFirstQuits();
    void startsAfterFirstIsKilled();
    void qtScalingOffUnlessUserSetIt_data();
    void qtScalingOffUnlessUserSetIt();
};

void tst_Startup::secondCopyIsRefused()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());

    Copy first(tmp.path(), false);
    QVERIFY2(!first.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(),
             qPrintable(first.diagnostics()));

    // The first copy's working folder with a run's leftovers, and an
    // installer leftover that every start removes.
    const QString work = tmp.path() + QStringLiteral("/QLMVTZ-%1/").arg(::geteuid());
    const QString korvane = tmp.path() + QStringLiteral("/Korvane-%1").arg(::geteuid());
    writeFile(work + QStringLiteral("Repaired_a_2024-01-01 10-00-00.pdf"), "%PDF-1.4 copy");
    QFile::setPermissions(work + QStringLiteral("Repaired_a_2024-01-01 10-00-00.pdf"), QFile::ReadOwner | QFile::WriteOwner);
    writeFile(work + QStringLiteral("preview.jpeg"), "jpeg");
    QVERIFY(QDir().mkpath(work + QStringLiteral("kept")));
    QVERIFY(QDir().mkpath(korvane));
    QFile::setPermissions(korvane, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(korvane + QStringLiteral("/qlmvtz.exe"), "old installer");

    Copy second(tmp.path(), true);
    QVERIFY2(second.finish(), "the refused copy did not end after its box was answered");
    const QStringList lines = second.lines();
#ifdef PELLUMBRA_HAVE_PICTURES
    const QString windowIcon = QStringLiteral("set");
#else
    const QString windowIcon = QStringLiteral("none");
#endif
    const QString box = QStringLiteral("BOX title=Pellumbra|text=An instance of Pellumbra already running."
                                       "|icon=%1|buttons=1|windowicon=%2")
                            .arg(int(QMessageBox::Information))
                            .arg(windowIcon);
    QVERIFY2(lines.contains(box), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(!showsMainWindow(lines), qPrintable(lines.join(QLatin1Char('\n'))));
    // main returns QMessageBox::Ok (1024); an exit status keeps its low 8 bits.
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 1024 & 0xff);

    QVERIFY(QFile::exists(work + QStringLiteral("Repaired_a_2024-01-01 10-00-00.pdf")));
    QVERIFY(QFile::exists(work + QStringLiteral("preview.jpeg")));
    QVERIFY(QFileInfo(work + QStringLiteral("kept")).isDir());
    QVERIFY(!QFile::exists(korvane + QStringLiteral("/qlmvtz.exe")));

    // The first copy is unaffected and still answers.
    QCOMPARE(first.process.state(), QProcess::Running);
    first.process.write("quit\n");
    QVERIFY(first.finish());
    QCOMPARE(first.process.exitCode(), 0);
}

void tst_Startup::startsAfterFirstQuits()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    {
        Copy first(tmp.path(), true);
        QVERIFY2(!first.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(first.diagnostics()));
        first.process.write("quit\n");
        QVERIFY(first.finish());
        QVERIFY(first.lines().contains(QStringLiteral("QUIT")));
    }
    Copy next(tmp.path(), true);
    QVERIFY2(!next.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(),
             qPrintable(next.diagnostics()));
    QVERIFY(next.waitForLine(QStringLiteral("BOX"), 500).isEmpty());
    next.process.write("quit\n");
    QVERIFY(next.finish());
}

void tst_Startup::startsAfterFirstIsKilled()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    {
        Copy first(tmp.path(), true);
        QVERIFY2(!first.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(first.diagnostics()));
        ::kill(pid_t(first.process.processId()), SIGKILL);
        QVERIFY(first.finish());
        QCOMPARE(first.process.exitStatus(), QProcess::CrashExit);
    }

    // The killed copy's segment is still there: the case the guard must
    // survive. (A failed create leaves the segment alone.)
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    {
        QSharedMemory leftover(singleInstanceKeyFor(::geteuid()));
        QVERIFY(!leftover.create(512));
        QCOMPARE(leftover.error(), QSharedMemory::AlreadyExists);
    }
    qputenv("TMPDIR", savedTmp);

    Copy next(tmp.path(), true);
    QVERIFY2(!next.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(),
             qPrintable(next.diagnostics()));
    QVERIFY(next.waitForLine(QStringLiteral("BOX"), 500).isEmpty());

    // And the copy that took over still refuses a further one.
    Copy third(tmp.path(), true);
    QVERIFY(third.finish());
    QVERIFY(!third.waitForLine(QStringLiteral("BOX title=Pellumbra")).isEmpty());
    QVERIFY(!showsMainWindow(third.lines()));
    next.process.write("quit\n");
    QVERIFY(next.finish());
}

void tst_Startup::qtScalingOffUnlessUserSetIt_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("highDpi");
    QTest::addColumn<QString>("window");

    // Unset: main turns Qt's scaling off, so the program's own factor sizes
    // the window and nothing scales it again.
    QTest::newRow("unset at 120 dpi") << QStringList{QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("QT_FONT_DPI=120")}
                                      << QStringLiteral("0") << QStringLiteral("SHOW MainWindow 1062x750 dpr=1 ");
    // A user's own setting is kept.
    QTest::newRow("user set 1") << QStringList{QStringLiteral("QT_ENABLE_HIGHDPI_SCALING=1"), QStringLiteral("QT_FONT_DPI=96")}
                                << QStringLiteral("1") << QStringLiteral("SHOW MainWindow 850x600 dpr=1 ");
}

void tst_Startup::qtScalingOffUnlessUserSetIt()
{
    QFETCH(QStringList, env);
    QFETCH(QString, highDpi);
    QFETCH(QString, window);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Copy copy(tmp.path(), true, env);
    const QString shown = copy.waitForLine(QStringLiteral("SHOW MainWindow"));
    QVERIFY2(shown.startsWith(window), qPrintable(shown));
    QCOMPARE(copy.waitForLine(QStringLiteral("HIGHDPI=")), QStringLiteral("HIGHDPI=") + highDpi);
    copy.process.write("quit\n");
    QVERIFY(copy.finish());
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
