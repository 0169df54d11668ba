/*
 * Helpers any test may use: reading CI from the environment, locating the shared corpus, rerunning
 * the test program inside a PID namespace of its own, and rerunning it once per resolution to
 * collect a JSON report from each copy. enterOwnPidNamespace first probes unshare with a run of
 * true, then replaces the process with itself under unshare, marking the copy through an
 * environment variable. The reason it could not do so, or an empty string in a copy that is
 * process 1, is kept in a function-local static that whyNoOwnPidNamespace returns.
 */
#include "testsupport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

// Set in the copy that runs inside the namespace.
constexpr char kInOwnNamespace[] = "PELLUMBRA_TEST_IN_OWN_PID_NAMESPACE";

QString &pidNamespaceReason()
{
    // Stays at this reason when enterOwnPidNamespace is never called.
    static QString why = QStringLiteral("the test did not ask for one");
    return why;
}

// Runs `arguments` with nothing on its standard output or error and tells
// whether it exited with status 0.
bool runsCleanly(std::vector<QByteArray> arguments)
{
    // argv points into the QByteArrays of this by-value copy, which outlive the spawn.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a full path, as the findExecutable
    // results are.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    int status = 0;
    // Waits again when a signal interrupts waitpid.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool inCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    // The value is lower-cased first, so TRUE counts, while values such as yes do not.
    return ci == "true" || ci == "1";
}

QString corpusPath(const QString &sub)
{
    const QString corpus = QStringLiteral(PELLUMBRA_CORPUS_DIR);
    // An empty sub gives the corpus folder itself.
    return sub.isEmpty() ? corpus : corpus + QLatin1Char('/') + sub;
}

QString whyNoCorpus(const QString &sub)
{
    const QString path = corpusPath(sub);
    if (QFileInfo::exists(path))
        return QString();
    return QStringLiteral("the shared corpus is not beside the project: no %1").arg(path);
}

void enterOwnPidNamespace()
{
    QString &why = pidNamespaceReason();
    // The marker is set just before execv below, so only the restarted copy sees it.
    if (qgetenv(kInOwnNamespace) == "1") {
        // The copy started below: the first process of the new namespace.
        why = ::getpid() == 1 ? QString()
                              : QStringLiteral("started for a namespace of its own but is process %1 there").arg(::getpid());
        return;
    }
    if (::geteuid() != 0) {
        why = QStringLiteral("unshare --pid needs root");
        return;
    }
    const QByteArray unshare = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("unshare")));
    if (unshare.isEmpty()) {
        why = QStringLiteral("unshare is not installed");
        return;
    }
    // --kill-child ends the copy if unshare itself dies, and --mount-proc gives the copy a /proc
    // for the new namespace.
    const std::vector<QByteArray> options{unshare, "--pid", "--fork", "--mount-proc", "--kill-child"};
    std::vector<QByteArray> probe = options;
    probe.push_back(QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("true"))));
    // A throwaway run of true shows whether the system grants the namespace before the test
    // replaces itself.
    if (probe.back().isEmpty() || !runsCleanly(probe)) {
        why = QStringLiteral("unshare cannot make a PID namespace on this system");
        return;
    }

    // The same program with the same arguments, read back from the kernel
    // (initMain is given none).
    char self[4096];
    // readlink writes no terminating NUL, so the length is kept and used below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (length <= 0 || !cmdline.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read this program's own path and arguments");
        return;
    }
    QByteArrayList arguments = cmdline.readAll().split('\0');
    // cmdline ends with a NUL, which split leaves as an empty last entry.
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    std::vector<QByteArray> command = options;
    command.push_back("--");
    command.push_back(QByteArray(self, length));
    // Entry 0 is skipped, because the path read from /proc/self/exe takes its place.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        command.push_back(arguments.at(i));
    std::vector<char *> argv;
    for (QByteArray &argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    ::setenv(kInOwnNamespace, "1", 1);
    ::execv(argv[0], argv.data());
    ::unsetenv(kInOwnNamespace);
    // Reached only when execv failed, with the marker already removed.
    why = QStringLiteral("cannot start again under unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

QString whyNoOwnPidNamespace()
{
    return pidNamespaceReason();
}

QMap<int, QJsonObject> reportsAtDpis(const char *variable, const QList<int> &dpis, const QStringList &extra,
                                     QString *error)
{
    QMap<int, QJsonObject> reports;
    for (const int dpi : dpis) {
        // Builds a fresh environment per resolution, so one copy's settings never carry into the
        // next.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
        env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
        for (const QString &assignment : extra)
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        QProcess child;
        child.setProcessEnvironment(env);
        // Errors go to the test's own output; only standard output is read as the report.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        // A ceiling only a hang reaches; the test's own limit comes later.
        if (!child.waitForFinished(240000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            *error = QStringLiteral("the report at %1 dpi failed (exit %2)").arg(dpi).arg(child.exitCode());
            // Reports gathered at earlier resolutions are dropped along with the failure.
            return {};
        }
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(child.readAllStandardOutput(), &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            *error = QStringLiteral("the report at %1 dpi is no JSON object: %2").arg(dpi).arg(parse.errorString());
            return {};
        }
        reports.insert(dpi, doc.object());
    }
    return reports;
}

} // namespace testsupport
