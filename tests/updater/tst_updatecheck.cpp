// The update check against a real HTTP server on 127.0.0.1: the version
// file's comparison rules, the failures that close the check silently (a
// header without end among them), the installer names that are refused, and
// the update folder's safety.

#include "httptestserver.h"
#include "qcheckupdate.h"
#include "streamingserver.h"
#include "updatelimits.h"
#include "updatestate.h"
#include "updatertestsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslKey>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// It is compared exactly, trailing blanks included, against the text of the box the check shows
// when nothing newer is found.
const QString kNoUpdate = QStringLiteral("No update available.                         ");

} // namespace

// Each test writes settings whose UpdateLink points at a local server and runs the check dialog
// with a ModalWatcher answering whatever opens. It then inspects the updater's global state, the
// server's request log and the update folder.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void comparison_data();
    void comparison();
    void silentFailures_data();
    void silentFailures();
    void refusedInstallerNames_data();
    void refusedInstallerNames();
    void versionFileKeptInPrivateFolder();
    void plantedLinkIsNotWrittenThrough_data();
    void plantedLinkIsNotWrittenThrough();
    void linkedUpdateFolderIsNotUsed();
    void endlessHeaderEndsAtDeadline();
    void httpsAddress();

private:
    // Runs one check to its end, as the Update button does.
    void runCheck(ModalWatcher &watcher);
    QMap<QString, QString> settingsFor(const HttpTestServer &server, const QString &installed) const;

    UpdaterTestEnvironment env;
    // init builds a fresh server for every test function and data row, so routes and request logs
    // never carry over.
    std::unique_ptr<HttpTestServer> server;
};

void TestUpdateCheck::initTestCase()
{
    QVERIFY(env.initProcess());
}

void TestUpdateCheck::init()
{
    QVERIFY(env.initTest());
    // The updater's globals are cleared so values from an earlier row cannot pass a later
    // comparison.
    resetUpdaterState();
    server = std::make_unique<HttpTestServer>();
    QVERIFY(server->isListening());
}

void TestUpdateCheck::cleanup()
{
    // Destroying the server first aborts any connection still open. The limits are then set back
    // to zero, which endlessHeaderEndsAtDeadline changes.
    server.reset();
    updater::setLimitsForTesting(0, 0, 0);
}

QMap<QString, QString> TestUpdateCheck::settingsFor(const HttpTestServer &srv, const QString &installed) const
{
    QMap<QString, QString> values;
    values.insert(QStringLiteral("UpdateLink"), srv.origin() + QStringLiteral("/upgrade/pvdq"));
    // A null string leaves Version out entirely; an empty but non-null string writes it as empty.
    if (!installed.isNull())
        values.insert(QStringLiteral("Version"), installed);
    return values;
}

void TestUpdateCheck::runCheck(ModalWatcher &watcher)
{
    QWidget mainWindow;
    // The dialog is parented to the local window, so it is deleted when runCheck returns.
    auto *check = new QCheckUpdate(&mainWindow);
    // exec blocks in the dialog's event loop while the watcher acts on the boxes and offers that
    // open.
    check->exec();
    check->hide();
    // A timeout on the watcher means something stayed open.
    QVERIFY2(!watcher.timedOut, "a dialog or box stayed open");
}

void TestUpdateCheck::comparison_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QByteArray>("versionFile");
    QTest::addColumn<QString>("outcome"); // none, minor or major
    QTest::addColumn<QString>("offeredVersion");
    QTest::addColumn<QString>("name");

    QTest::newRow("newer digit at position 2") << "1.5.0.0" << QByteArray("1.6.0.0 a.exe\n")
                                               << "minor" << "1.6.0.0" << "a.exe";
    QTest::newRow("smaller at 2, greater at 4 still counts") << "1.5.0.0" << QByteArray("1.4.1.0 a.exe\n")
                                                             << "minor" << "1.4.1.0" << "a.exe";
    QTest::newRow("smaller major, greater at 2 still counts") << "2.0.0.0" << QByteArray("1.9.0.0 a.exe\n")
                                                              << "minor" << "1.9.0.0" << "a.exe";
    QTest::newRow("major release on line 2") << "1.5.0.0" << QByteArray("1.5.0.0 a.exe\n2.0.0.0 b.exe\n")
                                             << "major" << "2.0.0.0" << "b.exe";
    QTest::newRow("only line is a major release") << "1.5.0.0" << QByteArray("2.0.0.0 b.exe\n")
                                                  << "major" << "2.0.0.0" << "b.exe";
    QTest::newRow("major on line 1 wins, name from line 2")
        << "1.5.0.0" << QByteArray("2.0.0.0 a.exe\n3.0.0.0 b.exe\n") << "major" << "2.0.0.0" << "b.exe";
    QTest::newRow("newer line 2 in the same major leads to line 1")
        << "1.5.0.0" << QByteArray("1.5.0.0 a.exe\n1.7.0.0 b.exe\n") << "minor" << "1.5.0.0" << "a.exe";
    QTest::newRow("same version") << "1.5.0.0" << QByteArray("1.5.0.0 a.exe\n") << "none" << "" << "";
    QTest::newRow("Windows line ends") << "1.5.0.0" << QByteArray("1.5.0.0 a.exe\r\n2.0.0.0 b.exe\r\n")
                                       << "major" << "2.0.0.0" << "b.exe";
    QByteArray twelve = "1.5.0.0 a.exe\n1.5.0.0 b.exe\n";
    for (int i = 3; i <= 12; ++i)
        twelve += "9.9.9.9 z" + QByteArray::number(i) + ".exe\n";
    QTest::newRow("12 lines, only lines 1 and 2 count") << "1.5.0.0" << twelve << "none" << "" << "";
    // With no blank, the row expects the name ".6.0.0": the line with its first character gone.
    QTest::newRow("first line without a blank") << "1.5.0.0" << QByteArray("1.6.0.0\n")
                                                << "minor" << "1.6.0.0" << ".6.0.0";
    QTest::newRow("leading blanks on line 2") << "1.5.0.0" << QByteArray("1.5.0.0 a.exe\n    2.0.0.0 b.exe\n")
                                              << "major" << "2.0.0.0" << "b.exe";
    // "new setup.run" splits at its last blank, so the expected name is "setup.run".
    QTest::newRow("last blank separates the name") << "1.5.0.0" << QByteArray("1.6.0.0 new setup.run\n")
                                                   << "minor" << "1.6.0.0" << "setup.run";
    QTest::newRow("empty file") << "1.5.0.0" << QByteArray() << "none" << "" << "";
    // Letters are read as 0, so x.y.z.w is not newer than 1.5.0.0.
    QTest::newRow("letters count as 0") << "1.5.0.0" << QByteArray("x.y.z.w a.exe\n") << "none" << "" << "";
}

void TestUpdateCheck::comparison()
{
    QFETCH(QString, installed);
    QFETCH(QByteArray, versionFile);
    QFETCH(QString, outcome);
    QFETCH(QString, offeredVersion);
    QFETCH(QString, name);

    HttpRoute route;
    route.body = versionFile;
    server->setRoute("/upgrade/pvdq.txt", route);
    UpdaterTestEnvironment::writeSettings(settingsFor(*server, installed));

    ModalWatcher watcher(ModalWatcher::CancelOffer);
    runCheck(watcher);

    // Exactly one request is made, for the .txt beside the UpdateLink base. With CancelOffer no
    // installer is fetched.
    QCOMPARE(server->requests(), QList<QByteArray>{"/upgrade/pvdq.txt"});
    // installedVersion must hold the Version setting as it was read, or stay null when that
    // setting is absent.
    QCOMPARE(installedVersion, installed);
    if (outcome == QLatin1String("none")) {
        // No update means exactly one box with the fixed text and no offer.
        QCOMPARE(watcher.boxTexts, QStringList{kNoUpdate});
        QCOMPARE(watcher.offersSeen, 0);
        QVERIFY(installerName.isEmpty());
        QVERIFY(!minorUpdateFound && !majorUpdateFound);
        return;
    }
    // On failure the message lists every box text, joined by '|'.
    QVERIFY2(watcher.boxTexts.isEmpty(), qPrintable(watcher.boxTexts.join(QLatin1Char('|'))));
    QCOMPARE(watcher.offersSeen, 1);
    QCOMPARE(installerName, name);
    QCOMPARE(installerPath, env.doubledPath(name));
    // A major outcome is checked through majorVersion, a minor one through updateVersion, with
    // both flags checked for the minor case.
    if (outcome == QLatin1String("major")) {
        QVERIFY(majorUpdateFound);
        QCOMPARE(majorVersion, offeredVersion);
        QVERIFY(watcher.offerText.contains(offeredVersion));
    } else {
        QVERIFY(minorUpdateFound);
        QVERIFY(!majorUpdateFound);
        QCOMPARE(updateVersion, offeredVersion);
        QVERIFY(watcher.offerText.contains(offeredVersion));
    }
}

void TestUpdateCheck::silentFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fileRemoved");

    QTest::newRow("404") << "404" << true;
    QTest::newRow("redirect is refused like any status but 200") << "302" << true;
    QTest::newRow("connection dropped before an answer") << "drop" << true;
    QTest::newRow("connection dropped inside the body") << "partial" << true;
    // Without Version no comparison is made and the version file stays in the folder. This is the
    // only row where the file must remain.
    QTest::newRow("missing Version: no comparison, file kept") << "noversion" << false;
    QTest::newRow("empty UpdateLink") << "nolink" << true;
    QTest::newRow("file address is never opened") << "filelink" << true;
}

void TestUpdateCheck::silentFailures()
{
    QFETCH(QString, kind);
    QFETCH(bool, fileRemoved);

    HttpRoute route;
    // The body would be offered as a major update if it arrived whole, so any offer shows that a
    // failure was not handled.
    route.body = "2.0.0.0 b.exe\n";
    QMap<QString, QString> settings = settingsFor(*server, QStringLiteral("1.5.0.0"));
    // This is the file the check would leave in the update folder, named from the last part of
    // UpdateLink plus ".txt".
    QString localFile = env.updateFolder() + QStringLiteral("/pvdq.txt");
    if (kind == QLatin1String("404")) {
        route.status = 404;
        route.reason = "Not Found";
    } else if (kind == QLatin1String("302")) {
        route.status = 302;
        route.reason = "Found";
    } else if (kind == QLatin1String("drop")) {
        route.dropWithoutAnswer = true;
    } else if (kind == QLatin1String("partial")) {
        // A Content-Length of 1000 with only 8 bytes sent keeps the client waiting until the
        // dropper aborts the connection.
        route.declaredLength = 1000;
        route.sendBytes = 8;
        // Dropped once the request is in and the first bytes are on their
        // way (a close sends what is written before it).
        auto *dropper = new QTimer(server.get());
        // The timer is a child of the server, so capturing the raw server pointer cannot outlive
        // it.
        connect(dropper, &QTimer::timeout, server.get(), [dropper, server = server.get()] {
            if (server->requests().isEmpty())
                return;
            dropper->stop();
            server->dropConnections();
        });
        dropper->start(5);
    } else if (kind == QLatin1String("noversion")) {
        settings.remove(QStringLiteral("Version"));
    } else if (kind == QLatin1String("nolink")) {
        settings.insert(QStringLiteral("UpdateLink"), QString());
        // With an empty link the local name becomes just ".txt".
        localFile = env.updateFolder() + QStringLiteral("/.txt");
    } else if (kind == QLatin1String("filelink")) {
        QFile secret(env.tempPath() + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("2.0.0.0 b.exe\n");
        secret.close();
        // UpdateLink points at a local file holding a major update; no offer shows that it was
        // never read.
        settings.insert(QStringLiteral("UpdateLink"), QStringLiteral("file://") + env.tempPath() + QStringLiteral("/secret"));
        localFile = env.updateFolder() + QStringLiteral("/secret.txt");
    }
    server->setRoute("/upgrade/pvdq.txt", route);
    UpdaterTestEnvironment::writeSettings(settings);

    ModalWatcher watcher(ModalWatcher::CancelOffer);
    runCheck(watcher);

    QVERIFY2(watcher.boxTexts.isEmpty(), qPrintable(watcher.boxTexts.join(QLatin1Char('|'))));
    QCOMPARE(watcher.offersSeen, 0);
    QVERIFY(installerName.isEmpty());
    // fileRemoved true means the file must be gone; false means it must still be there.
    QCOMPARE(QFile::exists(localFile), !fileRemoved);
}

void TestUpdateCheck::refusedInstallerNames_data()
{
    QTest::addColumn<QByteArray>("versionFile");

    QTest::newRow("parent folder") << QByteArray("1.6.0.0 ../x\n");
    QTest::newRow("sub folder") << QByteArray("1.6.0.0 a/b\n");
    QTest::newRow("dot dot alone") << QByteArray("1.6.0.0 ..\n");
    QTest::newRow("backslash") << QByteArray("1.6.0.0 a\\b\n");
    QTest::newRow("control character") << QByteArray("1.6.0.0 a\x01" "b\n");
    QTest::newRow("major release named outside") << QByteArray("1.5.0.0 a.exe\n2.0.0.0 ../../bin/sh\n");
    // A lone "2" leaves no name at all, which must be refused like any bad name.
    QTest::newRow("empty name (a major digit and nothing else)") << QByteArray("2\n");
}

void TestUpdateCheck::refusedInstallerNames()
{
    QFETCH(QByteArray, versionFile);

    HttpRoute route;
    route.body = versionFile;
    server->setRoute("/upgrade/pvdq.txt", route);
    UpdaterTestEnvironment::writeSettings(settingsFor(*server, QStringLiteral("1.5.0.0")));

    // Were an offer shown, Next would be pressed: nothing may be downloaded.
    ModalWatcher watcher(ModalWatcher::AcceptOffer, 5000);
    runCheck(watcher);

    // A refused name ends like "no update", with the same single box and no offer.
    QCOMPARE(watcher.offersSeen, 0);
    QCOMPARE(watcher.boxTexts, QStringList{kNoUpdate});
    // Only the version file is fetched; with AcceptOffer an installer request would show up here.
    QCOMPARE(server->requests(), QList<QByteArray>{"/upgrade/pvdq.txt"});
    QVERIFY(installerName.isEmpty());
    QVERIFY(!minorUpdateFound && !majorUpdateFound);
}

void TestUpdateCheck::versionFileKeptInPrivateFolder()
{
    // A folder left open to others by some earlier program is tightened.
    QVERIFY(QDir().mkdir(env.updateFolder()));
    // These flags give mode 0705: full access for the owner, read and search for others, nothing
    // for the group.
    QVERIFY(QFile::setPermissions(env.updateFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // A longer answer from an earlier check must not leave its tail behind.
    QFile stale(env.updateFolder() + QStringLiteral("/pvdq.txt"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // The earlier content is longer than the new answer, so a write in place without truncating
    // would leave its tail.
    stale.write("1.5.0.0 a.exe\n1.5.0.0 b.exe\n9.9.9.9 long tail of an earlier answer\n");
    stale.close();

    HttpRoute route;
    route.body = "1.5.0.0 a.exe\n";
    server->setRoute("/upgrade/pvdq.txt", route);
    UpdaterTestEnvironment::writeSettings(settingsFor(*server, QStringLiteral("1.5.0.0")));

    ModalWatcher watcher;
    runCheck(watcher);

    QCOMPARE(watcher.boxTexts, QStringList{kNoUpdate});
    QCOMPARE(updateInfoPath, env.doubledPath(QStringLiteral("pvdq.txt")));
    QFile stored(env.updateFolder() + QStringLiteral("/pvdq.txt"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    // Exactly the new bytes must remain, which shows that the file was truncated or replaced.
    QCOMPARE(stored.readAll(), QByteArray("1.5.0.0 a.exe\n"));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(env.updateFolder()).constData(), &st), 0);
    // lstat inspects the folder itself, and its mode must now be 0700 instead of the 0705 set
    // above.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void TestUpdateCheck::plantedLinkIsNotWrittenThrough_data()
{
    QTest::addColumn<QString>("address"); // the file name "UpdateLink" ends in
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("othersLink");

    // A link to a file not yet there would have the server's text create it.
    QTest::newRow("dangling link of the user's own") << "pvdq" << false << false;
    // pvdq.txt is removed before each check; a version file of another name
    // is not.
    QTest::newRow("link to a file, under the address's own name") << "latest" << true << false;
    QTest::newRow("a link another user planted while the folder was open") << "pvdq" << true << true;
}

void TestUpdateCheck::plantedLinkIsNotWrittenThrough()
{
    QFETCH(QString, address);
    QFETCH(bool, targetExists);
    QFETCH(bool, othersLink);
    // Changing the link's owner needs root; the other rows run as any user.
    if (othersLink && ::geteuid() != 0)
        QSKIP("planting a link as another user needs root");

    // The user's own update folder, left open to everyone, with a link where
    // the version file goes that points at a file of the user's.
    const QString precious = env.tempPath() + QStringLiteral("/precious.txt");
    // Without targetExists the link below dangles.
    if (targetExists) {
        QFile victim(precious);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("my own words");
    }
    QVERIFY(QDir().mkdir(env.updateFolder()));
    // Mode 0777 lets anyone create entries in the folder.
    QVERIFY(::chmod(QFile::encodeName(env.updateFolder()).constData(), 0777) == 0);
    const QString link = env.updateFolder() + QLatin1Char('/') + address + QStringLiteral(".txt");
    // QFile::link makes a symbolic link at `link` that points to `precious`.
    QVERIFY(QFile::link(precious, link));
    const QString stray = env.updateFolder() + QStringLiteral("/stray");
    if (othersLink) {
        // The link and a stray file get an owner id other than 0, the running root user, so they
        // appear to come from someone else.
        QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
        QFile strayFile(stray);
        QVERIFY(strayFile.open(QIODevice::WriteOnly));
        strayFile.close();
        QVERIFY(::lchown(QFile::encodeName(stray).constData(), 65534, 65534) == 0);
    }

    HttpRoute route;
    route.body = "1.6.0.0 a.exe\n";
    // The route and UpdateLink follow the address, so "latest" fetches /upgrade/latest.txt through
    // a link of the same name.
    server->setRoute("/upgrade/" + address.toLatin1() + ".txt", route);
    QMap<QString, QString> settings = settingsFor(*server, QStringLiteral("1.5.0.0"));
    settings.insert(QStringLiteral("UpdateLink"), server->origin() + QStringLiteral("/upgrade/") + address);
    UpdaterTestEnvironment::writeSettings(settings);

    ModalWatcher watcher(ModalWatcher::CancelOffer);
    runCheck(watcher);

    // The check works, and the user's file is as it was (or still absent).
    QCOMPARE(watcher.offersSeen, 1);
    QCOMPARE(updateVersion, QStringLiteral("1.6.0.0"));
    QFile victim(precious);
    if (targetExists) {
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("my own words"));
    } else {
        QVERIFY(!victim.exists());
    }
    // The link itself must be gone: the version file is written as a fresh file, not through the
    // link.
    QVERIFY(!QFileInfo(link).isSymLink());
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(env.updateFolder()).constData(), &st), 0);
    // The folder is tightened from the 0777 set above to 0700.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    // What another user left there is gone.
    if (othersLink)
        QVERIFY(!QFileInfo::exists(stray));
}

void TestUpdateCheck::linkedUpdateFolderIsNotUsed()
{
    // Someone else's stand-in for our update folder in the shared temporary folder: a link to a
    // folder of theirs. Nothing may be removed from it or written into it.
    const QString elsewhere = env.tempPath() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    QFile planted(elsewhere + QStringLiteral("/pvdq.txt"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("keep me");
    planted.close();
    // The update folder's path itself becomes a symbolic link to `elsewhere`.
    QVERIFY(QFile::link(elsewhere, env.updateFolder()));

    HttpRoute route;
    route.body = "2.0.0.0 b.exe\n";
    server->setRoute("/upgrade/pvdq.txt", route);
    UpdaterTestEnvironment::writeSettings(settingsFor(*server, QStringLiteral("1.5.0.0")));

    ModalWatcher watcher;
    runCheck(watcher);

    // Exactly one box appears, and it must say why the folder was refused.
    QCOMPARE(watcher.boxTexts.size(), 1);
    QVERIFY2(watcher.boxTexts.first().contains(QStringLiteral("is a link or belongs to another user")),
             qPrintable(watcher.boxTexts.first()));
    QCOMPARE(watcher.offersSeen, 0);
    // No request at all is made, so the folder is checked before anything is fetched.
    QVERIFY(server->requests().isEmpty());
    // `elsewhere` still holds only the planted file, with its content unchanged.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList{QStringLiteral("pvdq.txt")});
    QVERIFY(planted.open(QIODevice::ReadOnly));
    QCOMPARE(planted.readAll(), QByteArray("keep me"));
}

void TestUpdateCheck::endlessHeaderEndsAtDeadline()
{
    // A header line that never ends, sent as fast as the connection goes:
    // the check gives up at its deadline, silently, as for a dropped
    // connection.
    updater::setLimitsForTesting(1000, 0, 0);
    // With the limit set above, the check must end on its own, well before the watcher's 30 s
    // timeout.
    StreamingServer bomb(StreamingServer::EndlessHeader);
    QVERIFY(bomb.isListening());
    QMap<QString, QString> settings;
    settings.insert(QStringLiteral("UpdateLink"), bomb.origin() + QStringLiteral("/upgrade/pvdq"));
    settings.insert(QStringLiteral("Version"), QStringLiteral("1.5.0.0"));
    UpdaterTestEnvironment::writeSettings(settings);

    ModalWatcher watcher(ModalWatcher::CancelOffer, 30000);
    runCheck(watcher);

    // Exactly one request is counted: the check does not retry after giving up.
    QCOMPARE(bomb.requests(), 1);
    QVERIFY2(watcher.boxTexts.isEmpty(), qPrintable(watcher.boxTexts.join(QLatin1Char('|'))));
    QCOMPARE(watcher.offersSeen, 0);
    // No partial version file may be left behind.
    QVERIFY(!QFile::exists(env.updateFolder() + QStringLiteral("/pvdq.txt")));
}

void TestUpdateCheck::httpsAddress()
{
    // A certificate for 127.0.0.1 made for this test and trusted by this
    // process only.
    const QString dir = env.tempPath();
    QProcess openssl;
    // openssl writes a self-signed certificate valid for one day. Its IP subjectAltName lets host
    // verification pass for 127.0.0.1.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"),
                   QStringLiteral("-out"), dir + QStringLiteral("/cert.pem")});
    // waitForStarted fails when the program cannot be run, so the test is skipped rather than
    // failed.
    if (!openssl.waitForStarted())
        QSKIP("openssl is not installed");
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);

    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(dir + QStringLiteral("/cert.pem"));
    QCOMPARE(certificates.size(), 1);
    QFile keyFile(dir + QStringLiteral("/key.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The key is read from the PEM file written by openssl.
    const QSslKey key(&keyFile, QSsl::Rsa);
    QVERIFY(!key.isNull());

    // Adding the certificate to the default configuration's CA list makes clients in this process
    // trust it. The original is restored right after the check, before the results are asserted.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(trusting);

    // This constructor makes the server speak TLS with the generated certificate and key.
    HttpTestServer tlsServer(certificates.first(), key);
    QVERIFY(tlsServer.isListening());
    HttpRoute route;
    route.body = "1.6.0.0 a.exe\n";
    tlsServer.setRoute("/upgrade/pvdq.txt", route);
    UpdaterTestEnvironment::writeSettings(settingsFor(tlsServer, QStringLiteral("1.5.0.0")));

    ModalWatcher watcher;
    runCheck(watcher);
    QSslConfiguration::setDefaultConfiguration(original);

    // The https origin shows the check really went over TLS.
    QVERIFY(tlsServer.origin().startsWith(QLatin1String("https://")));
    QCOMPARE(tlsServer.requests(), QList<QByteArray>{"/upgrade/pvdq.txt"});
    QCOMPARE(watcher.offersSeen, 1);
    QCOMPARE(updateVersion, QStringLiteral("1.6.0.0"));
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
