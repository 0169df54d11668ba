// Start-up and the single-instance guard, with real copies of the program;
// two users of one machine, where the test runs as root; and the message
// for a working folder that cannot be used.

#include "singleinstance.h"

#include "testsupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <unistd.h>

namespace {

void removeLeftoverGuard(const QString &runtimeFolder);

// One running copy of `pellumbra` with the probe plugin loaded.
class Copy
{
public:
    // `asUser` >= 0 runs the copy under that user and group id (needs root).
    Copy(const QString &tempFolder, bool answerBox, const QStringList &extraEnv = {}, int asUser = -1)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tempFolder);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tempFolder);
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
        // Where its guard lives: the runtime folder, or the private folder
        // in the temporary folder when there is none.
        runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"),
                            env.value(QStringLiteral("TMPDIR")) + QStringLiteral("/pellumbra-%1")
                                .arg(asUser >= 0 ? uint(asUser) : ::geteuid()));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        if (asUser >= 0) {
            // setpriv becomes the program (exec): its id is the program's.
            process.start(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=%1").arg(asUser), QStringLiteral("--regid=%1").arg(asUser),
                           QStringLiteral("--clear-groups"), QStringLiteral(PELLUMBRA_EXECUTABLE)});
        } else {
            process.start(QStringLiteral(PELLUMBRA_EXECUTABLE), {});
        }
    }

    // Ends a copy a failed check left running; a quit rather than a kill,
    // and a killed copy's guard removed, so that no leftover segment
    // outlives the test (its key would be free for a later key file).
    ~Copy()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
            removeLeftoverGuard(runtime);
        }
    }

    // Reads output until a line starting with `prefix` appears; returns it,
    // or an empty string when the process ends or the time runs out first.
    QString waitForLine(const QString &prefix, int ms = 60000)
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

    // The first line starting with `prefix` that holds `text`.
    QString waitForLineWith(const QString &prefix, const QString &text, int ms = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            for (const QString &line : lines())
                if (line.startsWith(prefix) && line.contains(text))
                    return line;
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(100);
        } while (timer.elapsed() < ms);
        for (const QString &line : lines())
            if (line.startsWith(prefix) && line.contains(text))
                return line;
        return QString();
    }

    // The lines so far, once the program has turned to a command sent now:
    // whatever it reported before that is in.
    QStringList linesAfterRoundTrip()
    {
        process.write("click no-such-button\n");
        waitForLine(QStringLiteral("NOTFOUND click no-such-button"));
        return lines();
    }

    // Sends a probe command and waits until the program has handled it.
    bool command(const QString &line, int ms = 60000)
    {
        process.write(line.toUtf8() + '\n');
        return !waitForLine(QStringLiteral("DONE ") + line, ms).isEmpty();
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

    bool finish(int ms = 60000) { return process.waitForFinished(ms); }

    QProcess process;

private:
    void collect() { output += QString::fromUtf8(process.readAllStandardOutput()); }
    QString runtime;
    QString output;
};

QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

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

// Every folder above `path` can be passed and `path` itself read by any user.
bool reachableByOthers(const QString &path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(at).constData(), &st) != 0 || !(st.st_mode & S_IROTH))
        return false;
    while (at != QLatin1String("/")) {
        at = QFileInfo(at).absolutePath();
        if (::stat(QFile::encodeName(at).constData(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

// A folder owned by `uid`, for it alone.
bool makeFolderOf(const QString &path, uint uid, mode_t mode = 0700)
{
    const QByteArray native = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chown(native.constData(), uid, uid) == 0 && ::chmod(native.constData(), mode) == 0;
}

// Names, owners and modes of what is in `folder`.
QStringList listing(const QString &folder)
{
    QStringList entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                               | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        struct stat st {};
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        entries.append(QStringLiteral("%1 %2 %3").arg(info.fileName()).arg(st.st_uid).arg(st.st_mode, 0, 8));
    }
    return entries;
}

// Two users of one machine sharing one temporary folder, as /tmp is shared.
// Each has a home and a runtime folder of their own. Needs root.
struct SharedMachine
{
    explicit SharedMachine(const QList<uint> &users)
    {
        ok = base.isValid() && ::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0
             && QDir().mkdir(tmp()) && ::chmod(QFile::encodeName(tmp()).constData(), 01777) == 0;
        for (const uint uid : users)
            ok = ok && makeFolderOf(home(uid), uid) && makeFolderOf(home(uid) + QStringLiteral("/runtime"), uid);
    }
    QString tmp() const { return base.path() + QStringLiteral("/tmp"); }
    QString home(uint uid) const { return base.path() + QStringLiteral("/home-%1").arg(uid); }
    QString workFolder(uint uid) const { return tmp() + QStringLiteral("/QLMVTZ-%1").arg(uid); }
    QString runtime(uint uid) const { return home(uid) + QStringLiteral("/runtime"); }
    QStringList environment(uint uid) const
    {
        return {QStringLiteral("HOME=") + home(uid), QStringLiteral("XDG_RUNTIME_DIR=") + runtime(uid),
                QStringLiteral("XDG_CONFIG_HOME=") + home(uid) + QStringLiteral("/.config"),
                QStringLiteral("XDG_CACHE_HOME=") + home(uid) + QStringLiteral("/.cache")};
    }

    QTemporaryDir base;
    bool ok = false;
};

// The user ids the two-user tests run as: ids no account has (below 2^31, as
// Copy takes an int), drawn anew for each run, so that this test running at
// the same time in another suite on the same machine (as root, too) starts
// its copies as other users, whose guards never meet these.
const uint kUserA = 1'000'000'000u + 2 * QRandomGenerator::system()->bounded(500'000'000u);
const uint kUserB = kUserA + 1;

QString whyNoOtherUsers()
{
    if (::geteuid() != 0)
        return QStringLiteral("running copies as other users needs root (setpriv)");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");
    if (!reachableByOthers(QStringLiteral(PELLUMBRA_EXECUTABLE)))
        return QStringLiteral("other users cannot reach the built program (a folder above it is closed to them)");
    return QString();
}

// Removes the guard segment a killed copy left under its runtime folder's key.
void removeLeftoverGuard(const QString &runtimeFolder)
{
    QSharedMemory leftover;
    leftover.setNativeKey(singleInstanceKeyFile(runtimeFolder));
    if (leftover.attach())
        leftover.detach(); // the last detach removes it
}

// A segment of user `uid` under the key `key`, made by a child that takes
// that user's ids: 0 made, 2 the key is taken, 1 failed.
int makeSegmentAs(uint uid, key_t key, int mode = 0600)
{
    const pid_t maker = ::fork();
    if (maker == 0) {
        const bool user = ::setgid(uid) == 0 && ::setuid(uid) == 0;
        const int id = user ? ::shmget(key, 512, IPC_CREAT | IPC_EXCL | mode) : -1;
        ::_exit(!user ? 1 : id >= 0 ? 0 : errno == EEXIST ? 2 : 1);
    }
    int status = 0;
    if (::waitpid(maker, &status, 0) != maker)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The guard's key file under the old scheme: a name in the shared temporary
// folder that anyone could work out and take first.
QString oldKeyFile(const QString &tmp, uint uid)
{
    return tmp + QStringLiteral("/pellumbra-%1-%2.key").arg(QLatin1String(singleInstanceKey)).arg(uid);
}

// Gives `path` (a link as a link) to user `uid`.
bool giveTo(const QString &path, uint uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

// The names in a folder that anything opened, read, wrote, changed, made,
// removed or moved while the watch was on.
class FolderWatch
{
public:
    explicit FolderWatch(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_ALL_EVENTS) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    QSet<QString> touched()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    m_names.insert(QFile::decodeName(event->name));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_names;
    }

private:
    int m_fd;
    QSet<QString> m_names;
};

// Owner, creator, attachments and last attach time of the segment under `key`.
struct SegmentState
{
    bool exists = false;
    uid_t owner = 0;
    shmatt_t attached = 0;
    time_t lastAttach = 0;
};

SegmentState segmentUnder(key_t key)
{
    SegmentState state;
    const int id = ::shmget(key, 0, 0);
    struct shmid_ds info {};
    if (id >= 0 && ::shmctl(id, IPC_STAT, &info) == 0) {
        state.exists = true;
        state.owner = info.shm_perm.uid;
        state.attached = info.shm_nattch;
        state.lastAttach = info.shm_atime;
    }
    return state;
}

// The running PDF kit worker that process `parent` started, 0 when there is none.
pid_t kitWorkerOf(pid_t parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == "pellumbra-kit" && fields.size() > 1
            && fields.at(1).toInt() == parent && fields.at(0) != "Z")
            return pid;
    }
    return 0;
}

// Waits until process `pid` (not a child of this one) has ended, at most `ms`
// milliseconds: true when it did. It is held through a process descriptor,
// which is readable once the process has ended, whoever collects it.
bool waitForEnd(int pidfd, int ms)
{
    pollfd ended = {pidfd, POLLIN, 0};
    int polled;
    while ((polled = ::poll(&ended, 1, ms)) < 0 && errno == EINTR) {
    }
    return polled > 0;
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
    void unusableWorkingFolder();
    void twoUsersEachRunTheirOwn();
    void othersObjectUnderOurKey_data();
    void othersObjectUnderOurKey();
    void plantedAtOldNames_data();
    void plantedAtOldNames();
    void plantedAtPrivateFolderName_data();
    void plantedAtPrivateFolderName();
    void unusableTemporaryFolder_data();
    void unusableTemporaryFolder();
    void killedProgramTakesItsWorker();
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
    QVERIFY(linesStartingWith(next.linesAfterRoundTrip(), QStringLiteral("BOX")).isEmpty());
    next.process.write("quit\n");
    QVERIFY(next.finish());
}

void tst_Startup::startsAfterFirstIsKilled()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString work = tmp.path() + QStringLiteral("/QLMVTZ-%1/").arg(::geteuid());
    {
        Copy first(tmp.path(), true);
        QVERIFY2(!first.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(first.diagnostics()));
        // What a run leaves in the working folder, hidden copies included.
        for (const QString &name : {QStringLiteral("Repaired_a_10-00-00 01-01-2024.pdf"), QStringLiteral("preview.pdf"),
                                   QStringLiteral("preview.jpeg"), QStringLiteral("pages")}) {
            writeFile(work + name, "left by the killed copy");
            QVERIFY(QFile::setPermissions(work + name, QFile::ReadOwner | QFile::WriteOwner));
        }
        ::kill(pid_t(first.process.processId()), SIGKILL);
        QVERIFY(first.finish());
        QCOMPARE(first.process.exitStatus(), QProcess::CrashExit);
    }

    // The killed copy's segment is still there: the case the guard must
    // survive. (A failed create leaves the segment alone.)
    {
        QSharedMemory leftover;
        leftover.setNativeKey(singleInstanceKeyFile(tmp.path()));
        QVERIFY(!leftover.create(512));
        QCOMPARE(leftover.error(), QSharedMemory::AlreadyExists);
    }

    Copy next(tmp.path(), true);
    QVERIFY2(!next.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(),
             qPrintable(next.diagnostics()));
    QVERIFY(linesStartingWith(next.linesAfterRoundTrip(), QStringLiteral("BOX")).isEmpty());
    // The killed copy's results are gone with it: the next start empties its folder.
    QCOMPARE(QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());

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

void tst_Startup::unusableWorkingFolder()
{
    // A link stands where this user's working folder goes.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    const QString folder = tmp.path() + QStringLiteral("/QLMVTZ-%1").arg(::geteuid());
    QVERIFY(QFile::link(elsewhere, folder));

    Copy copy(tmp.path(), true);
    QVERIFY2(!copy.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(copy.diagnostics()));
    // The box wraps its text at blanks: the words are compared, not the breaks.
    const QString box =
        copy.waitForLine(QStringLiteral("DIALOG StopDialog")).replace(QStringLiteral("\\n"), QStringLiteral(" ")).simplified();
    // A title, the folder, and what the user can do about it.
    QVERIFY2(box.section(QStringLiteral("labels="), 1).split(QLatin1Char('|')).contains(QStringLiteral("Working Folder")),
             qPrintable(box));
    QVERIFY2(box.contains(folder), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("Remove it if it is yours")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("TMPDIR")), qPrintable(box));
    copy.process.write("quit\n");
    QVERIFY2(copy.finish(), qPrintable(copy.diagnostics()));
    QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

void tst_Startup::twoUsersEachRunTheirOwn()
{
    const QString why = whyNoOtherUsers();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SharedMachine machine({kUserA, kUserB});
    QVERIFY(machine.ok);

    // Both users run the program at the same time, each with a window.
    Copy a(machine.tmp(), false, machine.environment(kUserA), int(kUserA));
    QVERIFY2(!a.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(a.diagnostics()));
    Copy b(machine.tmp(), false, machine.environment(kUserB), int(kUserB));
    QVERIFY2(!b.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(b.diagnostics()));
    QCOMPARE(a.process.state(), QProcess::Running);
    QVERIFY(linesStartingWith(a.lines() + b.lines(), QStringLiteral("BOX")).isEmpty());
    QVERIFY(linesStartingWith(a.lines() + b.lines(), QStringLiteral("DIALOG")).isEmpty());

    // A's copy dies with a repaired copy in its folder, leaving the folder
    // and its guard behind.
    const QString folderA = machine.workFolder(kUserA);
    writeFile(folderA + QStringLiteral("/Repaired_left_10-00-00 01-01-2024.pdf"), "%PDF-1.4 A's copy");
    QVERIFY(::chown(QFile::encodeName(folderA + QStringLiteral("/Repaired_left_10-00-00 01-01-2024.pdf")).constData(),
                    kUserA, kUserA) == 0);
    const QStringList folderBefore = listing(folderA);
    QCOMPARE(folderBefore.size(), 1);
    ::kill(pid_t(a.process.processId()), SIGKILL);
    QVERIFY(a.finish());
    const auto cleanup = qScopeGuard([&] { removeLeftoverGuard(machine.runtime(kUserA)); });
    {
        QSharedMemory guardA;
        guardA.setNativeKey(singleInstanceKeyFile(machine.runtime(kUserA)));
        QVERIFY(!guardA.create(512));
        QCOMPARE(guardA.error(), QSharedMemory::AlreadyExists);
    }
    b.process.write("quit\n");
    QVERIFY(b.finish());

    // B starts again and repairs, previews and saves a file, with no
    // message but the two that say it is done.
    const QString input = machine.home(kUserB) + QStringLiteral("/damaged.pdf");
    PELLUMBRA_REQUIRE_CORPUS(QStringLiteral("damaged-public/append-page-content-damaged.pdf"));
    QVERIFY(QFile::copy(testsupport::corpusPath(QStringLiteral("damaged-public/append-page-content-damaged.pdf")), input));
    QVERIFY(::chown(QFile::encodeName(input).constData(), kUserB, kUserB) == 0);
    QVERIFY(::chmod(QFile::encodeName(input).constData(), 0600) == 0);
    const QString saved = machine.home(kUserB) + QStringLiteral("/saved");
    QVERIFY(makeFolderOf(saved, kUserB));
    Copy again(machine.tmp(), true, machine.environment(kUserB) << QStringLiteral("STARTUPPROBE_FOLDER=") + saved,
               int(kUserB));
    QVERIFY2(!again.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(again.diagnostics()));
    QVERIFY2(again.command(QStringLiteral("drop ") + input), qPrintable(again.diagnostics()));
    QVERIFY2(again.command(QStringLiteral("click RepairBtn")), qPrintable(again.diagnostics()));
    QVERIFY2(!again.waitForLineWith(QStringLiteral("DIALOG StopDialog"), QStringLiteral("Repair process completed."), 120000)
                  .isEmpty(),
             qPrintable(again.diagnostics()));
    QVERIFY2(again.command(QStringLiteral("row treeWidget_2 0")), qPrintable(again.diagnostics()));
    QVERIFY(QFileInfo(machine.workFolder(kUserB) + QStringLiteral("/preview.jpeg")).size() > 0);
    QVERIFY2(again.command(QStringLiteral("click SaveBtn")), qPrintable(again.diagnostics()));
    QVERIFY2(!again.waitForLineWith(QStringLiteral("DIALOG StopDialog"), QStringLiteral("saved successfully"), 60000)
                  .isEmpty(),
             qPrintable(again.diagnostics()));
    const QStringList copies = QDir(saved).entryList({QStringLiteral("Repaired_damaged_*.pdf")}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    again.process.write("quit\n");
    QVERIFY(again.finish());

    const QStringList lines = again.lines();
    QVERIFY2(linesStartingWith(lines, QStringLiteral("BOX")).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(linesStartingWith(lines, QStringLiteral("DIALOG StopDialog")).size(), 2);
    // B's own folder, for B alone; A's, as A left it.
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(machine.workFolder(kUserB)).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(kUserB));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(listing(folderA), folderBefore);
    QCOMPARE(::lstat(QFile::encodeName(folderA).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(kUserA));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void tst_Startup::othersObjectUnderOurKey_data()
{
    QTest::addColumn<bool>("underOurFile");
    QTest::addColumn<int>("leftovers");
    QTest::addColumn<int>("mode");
    // The key our key file gives is taken.
    QTest::newRow("under our key file") << true << 1 << 0600;
    // One we could attach to, and whose removal the system would refuse us:
    // attached to, it would stay and look like a copy of ours running.
    QTest::newRow("under our key file, open to everyone") << true << 1 << 0666;
    // Killed copies whose key files are gone: a file system that hands out
    // freed inodes again gives our key files their keys, one after another.
    QTest::newRow("under freed key files") << false << 40 << 0600;
}

void tst_Startup::othersObjectUnderOurKey()
{
    // The guard's system key comes from its key file's inode, so another
    // user's segment can sit under the very key this user's file gives,
    // left by a killed copy of that user's.
    QFETCH(bool, underOurFile);
    QFETCH(int, leftovers);
    QFETCH(int, mode);
    const QString why = whyNoOtherUsers();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SharedMachine machine({kUserB});
    QVERIFY(machine.ok);

    // User A's segments, each under the key of a file in the shared folder.
    // A key some object on this machine holds already is skipped; its file
    // is kept until the end, or the next one could get its inode again.
    QTemporaryDir spare(machine.tmp() + QStringLiteral("/spare-XXXXXX"));
    QVERIFY(spare.isValid());
    QList<key_t> keys;
    const auto cleanup = qScopeGuard([&keys] {
        for (const key_t key : std::as_const(keys)) {
            const int id = ::shmget(key, 0, 0);
            if (id >= 0)
                ::shmctl(id, IPC_RMID, nullptr);
        }
    });
    const QString keyFile = singleInstanceKeyFile(machine.runtime(kUserB));
    QStringList keyFiles;
    for (int attempt = 0; keys.size() < leftovers && attempt < leftovers + 64; ++attempt) {
        const QString file = underOurFile ? keyFile : machine.tmp() + QStringLiteral("/gone-%1.key").arg(attempt);
        if (QFile::exists(file))
            QVERIFY(QFile::rename(file, spare.path() + QStringLiteral("/taken-%1").arg(attempt)));
        writeFile(file, QByteArray());
        QVERIFY(::chown(QFile::encodeName(file).constData(), kUserB, kUserB) == 0);
        const key_t key = ::ftok(QFile::encodeName(file).constData(), 'Q');
        QVERIFY(key != -1);
        const int made = makeSegmentAs(kUserA, key, mode);
        QVERIFY2(made != 1, "no segment of the other user could be made");
        if (made == 0) {
            keys.append(key);
            keyFiles.append(file);
        }
    }
    QCOMPARE(keys.size(), leftovers);
    if (!underOurFile) {
        // ext4 hands out a freed inode again at once only within the second
        // it was freed in (then not for a while): freed at the start of a
        // second, the inodes meet the copy's key files, one after another.
        // A busy machine may oversleep the moment; the test holds without it.
        const QDeadlineTimer giveUp(5000);
        while (QDateTime::currentMSecsSinceEpoch() % 1000 > 20 && !giveUp.hasExpired())
            QThread::msleep(5);
        for (const QString &file : std::as_const(keyFiles))
            QVERIFY(QFile::remove(file));
    }

    Copy b(machine.tmp(), true, machine.environment(kUserB), int(kUserB));
    QVERIFY2(!b.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(b.diagnostics()));
    QVERIFY(linesStartingWith(b.linesAfterRoundTrip(), QStringLiteral("BOX")).isEmpty());
    // The other user's segments are left alone, never attached to.
    for (const key_t key : std::as_const(keys)) {
        const SegmentState left = segmentUnder(key);
        QVERIFY(left.exists);
        QCOMPARE(left.owner, uid_t(kUserA));
        QCOMPARE(left.lastAttach, time_t(0));
    }
    // And B's copy still refuses a second of B's.
    Copy second(machine.tmp(), true, machine.environment(kUserB), int(kUserB));
    QVERIFY(second.finish());
    QVERIFY(!second.waitForLine(QStringLiteral("BOX title=Pellumbra")).isEmpty());
    QVERIFY(!showsMainWindow(second.lines()));
    b.process.write("quit\n");
    QVERIFY(b.finish());
}

void tst_Startup::plantedAtOldNames_data()
{
    QTest::addColumn<QString>("atKey");   // what the other user puts at the old key file's name
    QTest::addColumn<QString>("atLock");  // and at its lock file's name
    QTest::addColumn<QString>("runtime"); // the runtime folder B starts with: own, unset, theirs

    QTest::newRow("a dangling link at the key file's name") << "link" << "" << "own";
    QTest::newRow("a regular file at the key file's name") << "file" << "" << "own";
    QTest::newRow("a segment open to everyone under that file's key") << "segment" << "" << "own";
    QTest::newRow("a lock file of a live process") << "" << "lock" << "own";
    QTest::newRow("segment and lock, no runtime folder") << "segment" << "lock" << "unset";
    QTest::newRow("link and lock, the other user's runtime folder named") << "link" << "lock" << "theirs";
}

void tst_Startup::plantedAtOldNames()
{
    // Another user plants objects where the guard's files used to be, in the
    // shared temporary folder: a start never looks at them, so they can
    // neither refuse nor delay it, nor make it write or read anything.
    QFETCH(QString, atKey);
    QFETCH(QString, atLock);
    QFETCH(QString, runtime);
    const QString why = whyNoOtherUsers();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SharedMachine machine({kUserA, kUserB});
    QVERIFY(machine.ok);

    const QString keyName = oldKeyFile(machine.tmp(), kUserB);
    const QString lockName = keyName + QStringLiteral(".lock");
    // Where a followed link would have B write a file of A's choosing.
    const QString target = machine.home(kUserB) + QStringLiteral("/planted-target");
    key_t plantedKey = -1;
    const auto removeSegment = qScopeGuard([&plantedKey] {
        const int id = plantedKey == -1 ? -1 : ::shmget(plantedKey, 0, 0);
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
    });
    if (atKey == QLatin1String("link")) {
        QVERIFY(QFile::link(target, keyName));
        QVERIFY(giveTo(keyName, kUserA));
    } else if (!atKey.isEmpty()) {
        writeFile(keyName, "A's file");
        QVERIFY(giveTo(keyName, kUserA));
        QVERIFY(::chmod(QFile::encodeName(keyName).constData(), 0644) == 0);
    }
    if (atKey == QLatin1String("segment")) {
        plantedKey = ::ftok(QFile::encodeName(keyName).constData(), 'Q');
        QVERIFY(plantedKey != -1);
        QCOMPARE(makeSegmentAs(kUserA, plantedKey, 0666), 0);
    }
    if (atLock == QLatin1String("lock")) {
        // As QLockFile writes it, naming this test, which lives on.
        writeFile(lockName, QByteArray::number(::getpid()) + "\npellumbra\n" + QSysInfo::machineHostName().toUtf8() + '\n');
        QVERIFY(giveTo(lockName, kUserA));
    }

    QStringList environment = machine.environment(kUserB);
    QString guardFolder = machine.runtime(kUserB);
    if (runtime != QLatin1String("own")) {
        environment.removeIf([](const QString &e) { return e.startsWith(QLatin1String("XDG_RUNTIME_DIR=")); });
        environment << (runtime == QLatin1String("unset") ? QStringLiteral("XDG_RUNTIME_DIR")
                                                          : QStringLiteral("XDG_RUNTIME_DIR=") + machine.runtime(kUserA));
        guardFolder = machine.tmp() + QStringLiteral("/pellumbra-%1").arg(kUserB);
    }
    const QStringList plantedBefore = listing(machine.tmp());
    FolderWatch watch(machine.tmp());
    QVERIFY(watch.isValid());

    Copy b(machine.tmp(), true, environment, int(kUserB));
    QVERIFY2(!b.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(b.diagnostics()));
    QVERIFY2(linesStartingWith(b.linesAfterRoundTrip(), QStringLiteral("BOX")).isEmpty(), qPrintable(b.diagnostics()));
    // The guard is B's own and holds: a second copy of B's is refused.
    Copy second(machine.tmp(), true, environment, int(kUserB));
    QVERIFY(second.finish());
    QVERIFY2(!second.waitForLine(QStringLiteral("BOX title=Pellumbra|text=An instance of Pellumbra already running."))
                  .isEmpty(),
             qPrintable(second.diagnostics()));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(singleInstanceKeyFile(guardFolder)).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(kUserB));
    QCOMPARE(::lstat(QFile::encodeName(guardFolder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    b.process.write("quit\n");
    QVERIFY(b.finish());

    // Nothing in the shared folder was opened, read, written, moved or
    // removed but B's own folders there.
    QSet<QString> touched = watch.touched();
    touched.remove(QStringLiteral("QLMVTZ-%1").arg(kUserB));
    touched.remove(QStringLiteral("pellumbra-%1").arg(kUserB));
    // Qt's own stand-in for a missing runtime folder ("runtime-" + the
    // user's name, which these ids lack), and ThreadSanitizer's scratch
    // files in a sanitizer build.
    touched.remove(QStringLiteral("runtime-"));
    touched.removeIf([](const QString &name) { return name.startsWith(QLatin1String("tsan.")); });
    QVERIFY2(touched.isEmpty(), qPrintable(touched.values().join(QLatin1Char(' '))));
    // The planted objects are as they were: names, owners, modes.
    const auto planted = [](QStringList entries) {
        entries.removeIf([](const QString &e) { return !e.contains(QLatin1String(singleInstanceKey)); });
        return entries;
    };
    QCOMPARE(planted(listing(machine.tmp())), planted(plantedBefore));
    QVERIFY(!QFileInfo::exists(target));
    if (plantedKey != -1) {
        const SegmentState left = segmentUnder(plantedKey);
        QVERIFY(left.exists);
        QCOMPARE(left.owner, uid_t(kUserA));
        QCOMPARE(left.attached, shmatt_t(0));
        QCOMPARE(left.lastAttach, time_t(0));
    }
}

void tst_Startup::plantedAtPrivateFolderName_data()
{
    QTest::addColumn<QString>("planted");

    QTest::newRow("a link to a folder open to everyone") << "link";
    QTest::newRow("the other user's folder, open to everyone") << "folder";
    QTest::newRow("a file") << "file";
}

void tst_Startup::plantedAtPrivateFolderName()
{
    // Without a runtime folder the guard's files go in a private folder in
    // the shared temporary folder, whose name another user can take first.
    // The start goes on without the guard and says why.
    QFETCH(QString, planted);
    const QString why = whyNoOtherUsers();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SharedMachine machine({kUserA, kUserB});
    QVERIFY(machine.ok);

    const QString name = machine.tmp() + QStringLiteral("/pellumbra-%1").arg(kUserB);
    const QString open = machine.tmp() + QStringLiteral("/open");
    QVERIFY(makeFolderOf(open, kUserA, 0777));
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(open, name));
        QVERIFY(giveTo(name, kUserA));
    } else if (planted == QLatin1String("folder")) {
        QVERIFY(makeFolderOf(name, kUserA, 0777));
    } else {
        writeFile(name, "A's file");
        QVERIFY(giveTo(name, kUserA));
    }
    const QStringList before = listing(machine.tmp());

    Copy b(machine.tmp(), true, machine.environment(kUserB) << QStringLiteral("XDG_RUNTIME_DIR"), int(kUserB));
    QVERIFY2(!b.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(b.diagnostics()));
    const QString box = b.waitForLine(QStringLiteral("BOX title=Pellumbra"));
    QVERIFY2(box.contains(name) && box.contains(QStringLiteral("XDG_RUNTIME_DIR")), qPrintable(b.diagnostics()));
    QVERIFY2(!box.contains(QStringLiteral("already running")), qPrintable(box));
    b.process.write("quit\n");
    QVERIFY2(b.finish(), qPrintable(b.diagnostics()));

    QVERIFY(QDir(open).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    if (planted == QLatin1String("folder"))
        QVERIFY(QDir(name).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // B's working folder is all that is new (and Qt's own runtime folder).
    QStringList after = listing(machine.tmp());
    after.removeIf([](const QString &e) {
        return e.startsWith(QStringLiteral("QLMVTZ-%1 ").arg(kUserB)) || e.startsWith(QLatin1String("runtime- "));
    });
    QCOMPARE(after, before);
}

void tst_Startup::unusableTemporaryFolder_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("TMPDIR names nothing (mistyped)") << "missing";
    QTest::newRow("TMPDIR names a file") << "file";
}

void tst_Startup::unusableTemporaryFolder()
{
    // Not another copy running: the user is told which folder is wrong, and
    // nothing is made anywhere else instead.
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString named = tmp.path() + QStringLiteral("/tmp-") + kind;
    if (kind == QLatin1String("file"))
        writeFile(named, "not a folder");
    // Qt reads a TMPDIR that names nothing as an empty path: a folder made
    // from it would land at the root of the file system.
    const QStringList atRoot{QStringLiteral("/QLMVTZ-%1").arg(::geteuid()), QStringLiteral("/Korvane-%1").arg(::geteuid()),
                             QStringLiteral("/pellumbra-%1").arg(::geteuid())};
    QList<bool> existedAtRoot;
    for (const QString &path : atRoot)
        existedAtRoot.append(QFileInfo::exists(path));

    Copy copy(tmp.path(), true, {QStringLiteral("TMPDIR=") + named});
    QVERIFY2(copy.finish(), qPrintable(copy.diagnostics()));
    const QStringList lines = copy.lines();
    const QStringList boxes = linesStartingWith(lines, QStringLiteral("BOX"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(named) && boxes.first().contains(QStringLiteral("TMPDIR")),
             qPrintable(boxes.first()));
    QVERIFY2(boxes.first().contains(QStringLiteral("|icon=%1|").arg(int(QMessageBox::Warning))), qPrintable(boxes.first()));
    QVERIFY(!showsMainWindow(lines));
    QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.process.exitCode(), 1);
    for (int i = 0; i < atRoot.size(); ++i)
        QCOMPARE(QFileInfo::exists(atRoot.at(i)), existedAtRoot.at(i));
    if (kind == QLatin1String("file"))
        QVERIFY(QFileInfo(named).isFile());
    else
        QVERIFY(!QFileInfo::exists(named));
}

void tst_Startup::killedProgramTakesItsWorker()
{
    // A file that keeps the kit's worker busy for far longer than the wait
    // below (8 GiB of zeros to stream through, minutes on a slow machine):
    // only the end of the program can end the worker in time.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is needed to write the slow file");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString slow = tmp.path() + QStringLiteral("/slow.pdf");
    QCOMPARE(QProcess::execute(python, {QStringLiteral(PELLUMBRA_SOURCE_DIR "/fuzz/kit-slow-objstm.py"), slow,
                                        QStringLiteral("8")}),
             0);
    const QString work = tmp.path() + QStringLiteral("/QLMVTZ-%1/").arg(::geteuid());

    pid_t worker = 0;
    const auto endWorker = qScopeGuard([&worker] {
        if (worker > 0)
            ::kill(worker, SIGKILL);
    });
    int handle = -1;
    const auto closeHandle = qScopeGuard([&handle] {
        if (handle >= 0)
            ::close(handle);
    });
    {
        Copy first(tmp.path(), true);
        QVERIFY2(!first.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(first.diagnostics()));
        QVERIFY2(first.command(QStringLiteral("drop ") + slow), qPrintable(first.diagnostics()));
        QVERIFY2(first.command(QStringLiteral("click RepairBtn")), qPrintable(first.diagnostics()));
        const pid_t program = pid_t(first.process.processId());
        QTRY_VERIFY_WITH_TIMEOUT((worker = kitWorkerOf(program)) != 0, 60000);
        handle = int(::syscall(SYS_pidfd_open, worker, 0));
        if (handle < 0)
            QSKIP("this kernel cannot hold a process by a descriptor (pidfd_open)");
        writeFile(work + QStringLiteral("Repaired_earlier_10-00-00 01-01-2024.pdf"), "a copy never saved");
        QVERIFY(::kill(program, SIGKILL) == 0);
        QVERIFY(first.finish());
    }
    QVERIFY2(waitForEnd(handle, 10000), "the kit's worker outlived the program");
    worker = 0;

    // The next start empties the working folder the killed copy left.
    Copy next(tmp.path(), true);
    QVERIFY2(!next.waitForLine(QStringLiteral("SHOW MainWindow")).isEmpty(), qPrintable(next.diagnostics()));
    QCOMPARE(QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    next.process.write("quit\n");
    QVERIFY(next.finish());
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
