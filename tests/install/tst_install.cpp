// The installation: the real `cmake --install` of this build tree into
// temporary prefixes lays out the program, its licence and help documents,
// the desktop entry with its icon and the product settings file, and the
// program then reads what was installed (the About box's links and licence,
// the help file the help command opens).
//
// Qt looks up the system settings folders once per process, so main() points
// XDG_CONFIG_DIRS at the settings folder of the one prefix that
// programReads() installs into; the other tests read the settings files they
// install directly.

#include "abtdlg.h"
#include "mainwindow.h"

#include "guitestsupport.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kVersion = QStringLiteral("3.0.0.0");
const QString kSettingsName = QStringLiteral("Korvane Data Recovery/Pellumbra.conf");

// Runs `cmake --install` of the build tree. Returns an empty string on
// success, otherwise what cmake said. It runs under a strict umask, as an
// administrator's shell may: every installed file must still be readable by
// every user, or the program of another user finds no settings. (Folders
// that CMake creates follow the umask whatever a project sets.)
QString install(const QString &prefix, const QString &destdir = QString())
{
    QProcess cmake;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (destdir.isEmpty())
        env.remove(QStringLiteral("DESTDIR"));
    else
        env.insert(QStringLiteral("DESTDIR"), destdir);
    cmake.setProcessEnvironment(env);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    const mode_t previous = ::umask(077);
    cmake.start(QStringLiteral(PELLUMBRA_CMAKE),
                {QStringLiteral("--install"), QStringLiteral(PELLUMBRA_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ::umask(previous);
    if (!cmake.waitForFinished(120000))
        return QStringLiteral("cmake --install did not end: ") + cmake.errorString();
    const QString output = QString::fromLocal8Bit(cmake.readAll());
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("cmake --install failed") : output;
    return QString();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool readableByAll(const QString &path)
{
    return QFileInfo(path).permissions() & QFileDevice::ReadOther;
}

// The key=value lines of a desktop entry's main group.
QMap<QString, QString> desktopEntry(const QString &path)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QString &line : QString::fromUtf8(contents(path)).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (inGroup && eq > 0)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1));
    }
    return keys;
}

// The program an Exec value starts, read the way a launcher reads it: first
// the string escapes of the value, then the quoting of the argument, then
// "%%" as a literal percent sign.
QString execProgram(const QString &value)
{
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            c = value.at(++i);
            if (c == QLatin1Char('s'))
                c = QLatin1Char(' ');
            else if (c == QLatin1Char('t'))
                c = QLatin1Char('\t');
        }
        unescaped += c;
    }
    QString program;
    if (unescaped.startsWith(QLatin1Char('"'))) {
        for (int i = 1; i < unescaped.size() && unescaped.at(i) != QLatin1Char('"'); ++i) {
            if (unescaped.at(i) == QLatin1Char('\\') && i + 1 < unescaped.size())
                ++i;
            program += unescaped.at(i);
        }
    } else {
        program = unescaped.section(QLatin1Char(' '), 0, 0);
    }
    return program.replace(QLatin1String("%%"), QLatin1String("%"));
}

// Output of a tool, with its exit code in *code (-1 when it did not run).
QByteArray runTool(const QString &program, const QStringList &args, int *code)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForFinished(60000);
    *code = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll();
}

// The installed program with the repair probe loaded (repairprobe.cpp),
// started through `launcher` (a command line the program's own is appended
// to) with every folder of its own under `home`.
class InstalledRun
{
public:
    InstalledRun(const QString &home, const QString &program, const QStringList &launcher = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"tmp", "xdg", "home", "runtime"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
        QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), home + QStringLiteral("/plugins"));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("repairprobe"));
        // Outside the build tree, which the program may not see.
        QDir().mkpath(home + QStringLiteral("/plugins/generic"));
        QFile::copy(QStringLiteral(PELLUMBRA_PROBE_PLUGIN), home + QStringLiteral("/plugins/generic/repairprobe.so"));
        process.setProcessEnvironment(env);
        QStringList command = launcher;
        command << program;
        process.start(command.takeFirst(), command);
    }

    ~InstalledRun()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Reads output until a line that is `line` or starts with it appears, or
    // the program ends or two minutes pass; true when it appeared.
    bool waitFor(const QString &line)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            output += QString::fromUtf8(process.readAllStandardOutput());
            for (const QString &seen : lines())
                if (seen.startsWith(line))
                    return true;
            if (process.state() == QProcess::NotRunning || clock.elapsed() > 120000)
                return false;
            process.waitForReadyRead(200);
        }
    }

    QStringList lines() const { return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    QString diagnostics()
    {
        return output + QStringLiteral("\nstderr: ") + QString::fromLocal8Bit(process.readAllStandardError());
    }

    QProcess process;

private:
    QString output;
};

// The lines of `lines` that start with `prefix`.
QStringList linesStarting(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found << line;
    return found;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

public:
    // `readerPrefix`: the prefix whose settings folder XDG_CONFIG_DIRS names.
    explicit TestInstall(const QString &prefix)
        : readerPrefix(prefix)
    {
    }

private slots:
    void layout_data();
    void layout();
    void licenceDocument();
    void helpDocument();
    void desktopEntryAndIcon();
    void reinstallKeepsOtherSettings();
    void programReads();
    void repairsWithoutBuildTree();
    void missingWorkerIsReported();

private:
    QString readerPrefix;
};

void TestInstall::layout_data()
{
    // The prefix ("{tmp}" is the test's folder), whether the files go to a
    // staging folder (DESTDIR) and the settings folder the program reads.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QString>("settingsDir");

    QTest::newRow("a prefix of its own: settings under the prefix")
        << "{tmp}/inst" << false << "{tmp}/inst/etc/xdg";
    QTest::newRow("a blank and a comma in the prefix must survive the settings and desktop formats")
        << "{tmp}/Program Files, Pellumbra" << false << "{tmp}/Program Files, Pellumbra/etc/xdg";
    QTest::newRow("a trailing slash is not part of the paths written")
        << "{tmp}/inst/" << false << "{tmp}/inst/etc/xdg";
    QTest::newRow("/usr/local: settings in /etc/xdg, where the program looks by default")
        << "/usr/local" << true << "/etc/xdg";
    QTest::newRow("/usr: settings in /etc/xdg") << "/usr" << true << "/etc/xdg";
    QTest::newRow("/opt: settings under the prefix") << "/opt/pellumbra" << true << "/opt/pellumbra/etc/xdg";
}

void TestInstall::layout()
{
    QFETCH(QString, prefix);
    QFETCH(bool, staged);
    QFETCH(QString, settingsDir);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    prefix.replace(QLatin1String("{tmp}"), tmp.path());
    settingsDir.replace(QLatin1String("{tmp}"), tmp.path());
    const QString stage = staged ? tmp.filePath(QStringLiteral("stage")) : QString();
    const QString error = install(prefix, stage);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Paths as the installed program sees them, and where they are now.
    const QString finalPrefix = QDir::cleanPath(prefix);
    const QString root = stage + finalPrefix;

    const QString program = root + QStringLiteral("/bin/pellumbra");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QCOMPARE(QCryptographicHash::hash(contents(program), QCryptographicHash::Sha256),
             QCryptographicHash::hash(contents(QStringLiteral(PELLUMBRA_EXECUTABLE)), QCryptographicHash::Sha256));
    // The PDF kit's worker is a helper program, not a command, and its qpdf
    // module sits beside it, where it looks.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/bin/pellumbra-kit")));
    const QString worker = root + QStringLiteral("/" PELLUMBRA_INSTALL_LIBEXECDIR "/pellumbra/pellumbra-kit");
    QVERIFY2(QFileInfo(worker).isExecutable(), qPrintable(worker));
    QVERIFY(readableByAll(worker));
    const QString qpdfModule =
        root + QStringLiteral("/" PELLUMBRA_INSTALL_LIBEXECDIR "/pellumbra/pellumbra-kit-qpdf.so");
    QVERIFY2(QFileInfo(qpdfModule).isFile(), qPrintable(qpdfModule));

    const QStringList documents = {
        QStringLiteral("share/pellumbra/Eula.pdf"),
        QStringLiteral("share/pellumbra/help.chm"),
        QStringLiteral("share/pellumbra/help/index.html"),
        QStringLiteral("share/icons/hicolor/128x128/apps/pellumbra.png"),
        QStringLiteral("share/applications/pellumbra.desktop"),
    };
    for (const QString &document : documents) {
        const QString path = root + QLatin1Char('/') + document;
        QVERIFY2(QFileInfo(path).isFile() && QFileInfo(path).size() > 0, qPrintable(path));
        QVERIFY2(readableByAll(path), qPrintable(path));
    }

    const QMap<QString, QString> entry = desktopEntry(root + QStringLiteral("/share/applications/pellumbra.desktop"));
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Pellumbra"));
    QCOMPARE(execProgram(entry.value(QStringLiteral("Exec"))), finalPrefix + QStringLiteral("/bin/pellumbra"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("pellumbra"));

    const QString settingsFile = stage + settingsDir + QLatin1Char('/') + kSettingsName;
    QVERIFY2(QFileInfo(settingsFile).isFile(), qPrintable(settingsFile));
    QVERIFY(readableByAll(settingsFile));
    const QSettings settings(settingsFile, QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    // The installed place, never the staging folder.
    QCOMPARE(settings.value(QStringLiteral("Path")).toString(), finalPrefix + QStringLiteral("/share/pellumbra"));
    QCOMPARE(settings.value(QStringLiteral("Version")).toString(), kVersion);
    for (const auto &key : {QStringLiteral("UpdateLink"), QStringLiteral("Update")}) {
        QVERIFY2(settings.contains(key), qPrintable(key));
        QCOMPARE(settings.value(key).toString(), QString());
    }

    // The files written at install time are listed with the others, by their
    // final paths as CMake lists its own, so that an uninstall from the
    // manifest removes them too.
    const QStringList manifest = QString::fromUtf8(contents(QStringLiteral(PELLUMBRA_BUILD_DIR "/install_manifest.txt")))
                                     .split(QLatin1Char('\n'));
    QVERIFY(manifest.contains(finalPrefix + QStringLiteral("/bin/pellumbra")));
    QVERIFY(manifest.contains(finalPrefix + QStringLiteral("/" PELLUMBRA_INSTALL_LIBEXECDIR "/pellumbra/pellumbra-kit")));
    QVERIFY(manifest.contains(finalPrefix + QStringLiteral("/" PELLUMBRA_INSTALL_LIBEXECDIR "/pellumbra/pellumbra-kit-qpdf.so")));
    QVERIFY(manifest.contains(settingsDir + QLatin1Char('/') + kSettingsName));
    QVERIFY(manifest.contains(finalPrefix + QStringLiteral("/share/applications/pellumbra.desktop")));
}

void TestInstall::licenceDocument()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString error = install(tmp.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString eula = tmp.filePath(QStringLiteral("share/pellumbra/Eula.pdf"));
    QVERIFY(contents(eula).startsWith("%PDF-"));

    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    if (mutool.isEmpty())
        QSKIP("mutool (mupdf-tools) is not installed");
    int code = 0;
    const QString text = QString::fromUtf8(runTool(mutool, {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                                                            QStringLiteral("-o"), QStringLiteral("-"), eula},
                                                   &code))
                             .simplified();
    QCOMPARE(code, 0);
    QVERIFY2(text.contains(QLatin1String("Pellumbra 3.0 - End-User Licence Agreement")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Korvane Data Recovery")), qPrintable(text));
    // The last words of the source text: nothing was cut off.
    QVERIFY2(text.contains(QLatin1String("All rights reserved.")), qPrintable(text));
}

void TestInstall::helpDocument()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString error = install(tmp.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QDir pages(tmp.filePath(QStringLiteral("share/pellumbra/help")));

    // Every link between the pages lands on an installed page.
    const QStringList htmlPages = pages.entryList({QStringLiteral("*.html")}, QDir::Files);
    QVERIFY(htmlPages.size() >= 3);
    const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"#]*)"));
    for (const QString &page : htmlPages) {
        const QString html = QString::fromUtf8(contents(pages.filePath(page)));
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (!target.isEmpty())
                QVERIFY2(pages.exists(target), qPrintable(page + QStringLiteral(" -> ") + target));
        }
    }
    // The five outcomes of a file are explained.
    const QString repairing = QTextDocumentFragment::fromHtml(QString::fromUtf8(contents(pages.filePath(QStringLiteral("repairing.html")))))
                                  .toPlainText();
    for (const char *status : {"Repaired", "Junk File", "Encrypted", "Aborted", "Failed"})
        QVERIFY2(repairing.contains(QLatin1String(status)), status);

    // help.chm is a compiled help file holding exactly these pages.
    const QString chm = tmp.filePath(QStringLiteral("share/pellumbra/help.chm"));
    QVERIFY(contents(chm).startsWith("ITSF"));
    const QString extract = QStandardPaths::findExecutable(QStringLiteral("extract_chmLib"));
    if (extract.isEmpty())
        QSKIP("extract_chmLib (libchm-bin) is not installed");
    const QString out = tmp.filePath(QStringLiteral("extracted"));
    int code = 0;
    const QByteArray said = runTool(extract, {chm, out}, &code);
    QVERIFY2(code == 0, said.constData());
    const QStringList installed = pages.entryList(QDir::Files);
    for (const QString &page : installed)
        QVERIFY2(contents(out + QLatin1Char('/') + page) == contents(pages.filePath(page)), qPrintable(page));
}

void TestInstall::desktopEntryAndIcon()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString prefix = tmp.filePath(QStringLiteral("Program Files, Pellumbra"));
    const QString error = install(prefix);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QImage icon(prefix + QStringLiteral("/share/icons/hicolor/128x128/apps/pellumbra.png"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(128, 128));

    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validate.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    int code = 0;
    const QByteArray said = runTool(validate, {prefix + QStringLiteral("/share/applications/pellumbra.desktop")}, &code);
    QVERIFY2(code == 0 && said.trimmed().isEmpty(), said.constData());
}

void TestInstall::reinstallKeepsOtherSettings()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString error = install(tmp.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString settingsFile = tmp.filePath(QStringLiteral("etc/xdg/") + kSettingsName);
    {
        // An older installation elsewhere, with an update server and contact
        // links an administrator configured.
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Path"), QStringLiteral("/old/place"));
        settings.setValue(QStringLiteral("Version"), QStringLiteral("2.0.0.0"));
        settings.setValue(QStringLiteral("UpdateLink"), QStringLiteral("https://updates.example.com/pellumbra/pvdq"));
        settings.setValue(QStringLiteral("ChatName"), QStringLiteral("Live chat"));
        settings.setValue(QStringLiteral("ChatLink"), QStringLiteral("https://chat.example.com/"));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    error = install(tmp.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QSettings settings(settingsFile, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Path")).toString(), tmp.filePath(QStringLiteral("share/pellumbra")));
    QCOMPARE(settings.value(QStringLiteral("Version")).toString(), kVersion);
    QCOMPARE(settings.value(QStringLiteral("UpdateLink")).toString(),
             QStringLiteral("https://updates.example.com/pellumbra/pvdq"));
    QVERIFY(settings.contains(QStringLiteral("Update")));
    QCOMPARE(settings.value(QStringLiteral("ChatName")).toString(), QStringLiteral("Live chat"));
    QCOMPARE(settings.value(QStringLiteral("ChatLink")).toString(), QStringLiteral("https://chat.example.com/"));
}

void TestInstall::programReads()
{
    const QString error = install(readerPrefix);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString dataDir = readerPrefix + QStringLiteral("/share/pellumbra");

    // The program's own view of its settings finds the installed file.
    const QSettings product(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Korvane Data Recovery"),
                            QStringLiteral("Pellumbra"));
    QCOMPARE(product.fileName(), readerPrefix + QStringLiteral("/etc/xdg/") + kSettingsName);
    QCOMPARE(product.value(QStringLiteral("Path")).toString(), dataDir);

    // The compiled help is installed there.
    QVERIFY(contents(dataDir + QStringLiteral("/help.chm")).startsWith("ITSF"));

    UrlCatcher catcher;
    Abtdlg box(nullptr);

    // The version the box shows is the installed one.
    const QString version = product.value(QStringLiteral("Version")).toString();
    bool versionShown = false;
    for (const QLabel *label : box.findChildren<QLabel *>())
        versionShown = versionShown || label->text().trimmed() == version;
    QVERIFY2(versionShown, qPrintable(version));

    // The support link's outer target starts at the installed help file.
    QCOMPARE(helpFileUrlBase, dataDir + QStringLiteral("//help.chm//"));
    const QString ticket = box.findChild<QLabel *>(QStringLiteral("TicketLabel"))->text();
    const QRegularExpressionMatch outer = QRegularExpression(QStringLiteral("^<a href=\"([^\"]*)\">")).match(ticket);
    QVERIFY2(outer.hasMatch(), qPrintable(ticket));
    const QUrl target(QTextDocumentFragment::fromHtml(outer.captured(1)).toPlainText());
    QVERIFY(target.isLocalFile());
    const QFileInfo helpFile(QDir::cleanPath(target.toLocalFile()));
    QCOMPARE(helpFile.filePath(), dataDir + QStringLiteral("/help.chm"));
    QVERIFY(helpFile.isFile());
    QVERIFY(contents(helpFile.filePath()).startsWith("ITSF"));

    // "View User License" opens the installed licence.
    QTest::mouseClick(box.findChild<QAbstractButton *>(QStringLiteral("LicenseButton")), Qt::LeftButton);
    QCOMPARE(catcher.urls.size(), 1);
    const QFileInfo licence(catcher.urls.first().toLocalFile());
    QVERIFY2(licence.isFile(), qPrintable(catcher.urls.first().toString()));
    QCOMPARE(licence.canonicalFilePath(), QFileInfo(dataDir + QStringLiteral("/Eula.pdf")).canonicalFilePath());

    // Help on the main window opens the installed contents page.
    QTemporaryDir temp;
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    MainWindow window;
    catcher.urls.clear();
    QVERIFY(QMetaObject::invokeMethod(&window, "OnHelp"));
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(QFileInfo(catcher.urls.first().toLocalFile()).canonicalFilePath(),
             QFileInfo(dataDir + QStringLiteral("/help/index.html")).canonicalFilePath());
}

// The installed program repairs a file with its PDF kit's worker, found
// relative to the program, while the build and source trees are hidden from
// it (an empty file system over each, in a mount namespace of its own): it
// needs nothing of them.
void TestInstall::repairsWithoutBuildTree()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is not installed");
    const QStringList namespaceOf = {unshare, QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                     QStringLiteral("--mount"), QStringLiteral("/bin/sh"), QStringLiteral("-c")};
    int code = 0;
    const QByteArray said = runTool(namespaceOf.first(),
                                    namespaceOf.mid(1) + QStringList{QStringLiteral("mount -t tmpfs none \"$1\""),
                                                                     QStringLiteral("sh"), QStringLiteral(PELLUMBRA_BUILD_DIR)},
                                    &code);
    if (code != 0)
        QSKIP(qPrintable(QStringLiteral("no mount namespace of our own to hide the build tree in: ") + QString::fromLocal8Bit(said)));
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString prefix = tmp.filePath(QStringLiteral("inst"));
    const QString error = install(prefix);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString input = tmp.filePath(QStringLiteral("in/damaged.pdf"));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("in"))));
    PELLUMBRA_REQUIRE_CORPUS(QStringLiteral("damaged-public/issue-202.pdf"));
    QVERIFY(QFile::copy(testsupport::corpusPath(QStringLiteral("damaged-public/issue-202.pdf")), input));

    const QString hide = QStringLiteral(
        "mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" || exit 97; "
        "[ ! -e \"$1/CMakeCache.txt\" ] && [ ! -e \"$2/CMakeLists.txt\" ] || exit 98; "
        "shift 2; exec \"$@\"");
    InstalledRun run(tmp.filePath(QStringLiteral("run")), prefix + QStringLiteral("/bin/pellumbra"),
                     namespaceOf + QStringList{hide, QStringLiteral("sh"), QStringLiteral(PELLUMBRA_BUILD_DIR),
                                               QStringLiteral(PELLUMBRA_SOURCE_DIR)});
    QVERIFY2(run.waitFor(QStringLiteral("READY")), qPrintable(run.diagnostics()));
    run.process.write(("repair " + input + "\n").toUtf8());
    QVERIFY2(run.waitFor(QStringLiteral("ROWS-DONE")), qPrintable(run.diagnostics()));
    const QStringList lines = run.lines();
    QCOMPARE(linesStarting(lines, QStringLiteral("ROW ")), QStringList{QStringLiteral("ROW ") + input + QStringLiteral("|Repaired")});
    QVERIFY2(linesStarting(lines, QStringLiteral("BOX PDF Component")).isEmpty(), qPrintable(run.diagnostics()));

    const QDir work(tmp.filePath(QStringLiteral("run/tmp")));
    const QStringList folders = work.entryList({QStringLiteral("QLMVTZ*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QDir copies(work.filePath(folders.first()));
    const QStringList repaired = copies.entryList({QStringLiteral("Repaired_damaged_*.pdf")}, QDir::Files | QDir::Hidden);
    QCOMPARE(repaired.size(), 1);
    QVERIFY(contents(copies.filePath(repaired.first())).startsWith("%PDF-"));
}

// With the worker removed from an installed tree, Repair starts no run: the
// program says that its PDF component is missing and where it looked, no
// file is judged, and no part of MuPDF or qpdf is ever in its process.
void TestInstall::missingWorkerIsReported()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString prefix = tmp.filePath(QStringLiteral("inst"));
    const QString error = install(prefix);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(QFile::remove(prefix + QStringLiteral("/" PELLUMBRA_INSTALL_LIBEXECDIR "/pellumbra/pellumbra-kit")));
    const QString input = tmp.filePath(QStringLiteral("plain.pdf"));
    PELLUMBRA_REQUIRE_CORPUS(QStringLiteral("pristine/11-pages.pdf"));
    QVERIFY(QFile::copy(testsupport::corpusPath(QStringLiteral("pristine/11-pages.pdf")), input));

    InstalledRun run(tmp.filePath(QStringLiteral("run")), prefix + QStringLiteral("/bin/pellumbra"));
    QVERIFY2(run.waitFor(QStringLiteral("READY")), qPrintable(run.diagnostics()));
    run.process.write(("repair " + input + "\n").toUtf8());
    QVERIFY2(run.waitFor(QStringLiteral("ROWS-DONE")), qPrintable(run.diagnostics()));
    const QStringList lines = run.lines();
    const QStringList told = linesStarting(lines, QStringLiteral("BOX PDF Component|"));
    QCOMPARE(told.size(), 1);
    // The box wraps its text: the path is looked for with the breaks gone.
    const QString said = QString(told.first()).remove(QLatin1Char(' '));
    QVERIFY2(said.contains(QLatin1String("missing")), qPrintable(told.first()));
    QVERIFY2(said.contains(QString(prefix + QStringLiteral("/" PELLUMBRA_INSTALL_LIBEXECDIR "/pellumbra/pellumbra-kit")).remove(QLatin1Char(' '))),
             qPrintable(told.first()));
    QVERIFY2(linesStarting(lines, QStringLiteral("ROW ")).isEmpty(), qPrintable(run.diagnostics()));
    QCOMPARE(linesStarting(lines, QStringLiteral("BOX ")).size(), 1);
    QVERIFY2(linesStarting(lines, QStringLiteral("MAPPED ")).isEmpty(), qPrintable(run.diagnostics()));
}

int main(int argc, char **argv)
{
    // Before the application exists, so that no settings object has looked
    // up the system settings folders yet. The prefix has a blank and a comma,
    // which the settings file must carry through.
    QTemporaryDir readerDir;
    if (!readerDir.isValid())
        qFatal("no temporary folder");
    const QString prefix = readerDir.filePath(QStringLiteral("Program Files, Pellumbra"));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(prefix + QStringLiteral("/etc/xdg")));
    QApplication app(argc, argv);
    TestInstall test(prefix);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_install.moc"
