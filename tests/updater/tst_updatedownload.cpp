// The installer download against a real HTTP server on 127.0.0.1: progress
// texts, a refused answer, a transfer cut short, the limits a hostile server
// meets (size, stalls), the signed manifest that decides whether the
// downloaded installer (a small script that leaves a marker file, signed by
// the project's signing tool) is started and the program quits, and the
// question asked first when a run or unsaved copies would be lost.

#include "appstate.h"
#include "httptestserver.h"
#include "qcheckupdate.h"
#include "qdownloadapp.h"
#include "recoverythread.h"
#include "streamingserver.h"
#include "updatelimits.h"
#include "updatemanifest.h"
#include "updatesignature.h"
#include "updatestate.h"
#include "updatertestsupport.h"

#include "heldrun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

Q_DECLARE_METATYPE(HttpRoute)

namespace {

const QString kName = QStringLiteral("pellumbra-1.6.0.0.run");
const QByteArray kInstallerPath = "/upgrade/pvdq/pellumbra-1.6.0.0.run";
const QByteArray kManifestPath = "/upgrade/pvdq/pellumbra-1.6.0.0.run.manifest";
const QByteArray kSignaturePath = "/upgrade/pvdq/pellumbra-1.6.0.0.run.sig";
// The program these tests stand for, and the update it is offered.
const QString kRunning = QStringLiteral("1.5.0.0");
const QString kOffered = QStringLiteral("1.6.0.0");

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

mode_t fileMode(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Whether a process has been started since the last look: this test is the
// subreaper of what the dialog starts detached, so an installer started,
// running or ended, is a child of the test (an ended one is collected here).
bool processStarted()
{
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// The dialog holds no transfer: every request it made has been answered.
bool noTransfer(const QDownloadApp &dialog)
{
    return dialog.findChildren<QNetworkReply *>().isEmpty();
}

} // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progress_data();
    void progress();
    void refusedAnswer_data();
    void refusedAnswer();
    void cutShortDownloadFails_data();
    void cutShortDownloadFails();
    void sizeLimits_data();
    void sizeLimits();
    void stalledTransferTimesOut_data();
    void stalledTransferTimesOut();
    void signedInstallerStartsAndProgramQuits_data();
    void signedInstallerStartsAndProgramQuits();
    void unverifiedInstallerNeverRuns_data();
    void unverifiedInstallerNeverRuns();
    void installerNotOfferedNeverRuns_data();
    void installerNotOfferedNeverRuns();
    void linkedUpdateFolderIsNotUsed();
    void nameSetOtherwiseIsRefused();
    void installerReadyDuringWork_data();
    void installerReadyDuringWork();
    void scaledAtTwo();

private:
    // State as the check leaves it when it offers `name` as `version`.
    void offer(const QString &name, const QString &version = kOffered);
    void writeSettings(const QString &updateKey);
    // Serves `script` as the installer with the manifest and signature the
    // signing tool makes for `version`.
    void publish(const QByteArray &script, const QString &version = kOffered);
    QString marker() const { return env.tempPath() + QStringLiteral("/marker"); }
    QString readMarker() const { return readFile(marker()); }
    QString localInstaller() const { return env.updateFolder() + QLatin1Char('/') + kName; }
    void expectClearedTexts(QDownloadApp &dialog);
    // The failure's end: texts cleared, the partial file gone, nothing run,
    // and OK closes the dialog.
    void expectFailedEnd(QDownloadApp &dialog);

    UpdaterTestEnvironment env;
    std::unique_ptr<HttpTestServer> server;
    TestKeyPair keys;
    QTemporaryDir releases;
    SignedRelease published;
};

void TestUpdateDownload::initTestCase()
{
    QVERIFY(env.initProcess());
    QVERIFY(releases.isValid());
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    keys = TestKeyPair::generate();
    QCOMPARE(keys.publicKey.size(), updater::kPublicKeyBytes);
}

void TestUpdateDownload::init()
{
    // A blank in the temporary folder's path: the installer's path must
    // still reach it as one argument.
    QVERIFY(env.initTest(QStringLiteral("tmp dir")));
    resetUpdaterState();
    server = std::make_unique<HttpTestServer>();
    QVERIFY(server->isListening());
    writeSettings(keys.publicHex());
    updater::setLimitsForTesting(0, 0, 0);
    updater::setRunningVersionForTesting(kRunning);
}

void TestUpdateDownload::cleanup()
{
    // Collects every installer a test started, once it has ended.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    server.reset();
    updater::setLimitsForTesting(0, 0, 0);
    updater::setRunningVersionForTesting(QString());
    repairedNames.clear();
    saveList.clear();
    savedCopies.clear();
    stopRequested = false;
}

void TestUpdateDownload::writeSettings(const QString &updateKey)
{
    QMap<QString, QString> values;
    values.insert(QStringLiteral("UpdateLink"), server->origin() + QStringLiteral("/upgrade/pvdq"));
    values.insert(QStringLiteral("Version"), kRunning);
    if (!updateKey.isNull())
        values.insert(QStringLiteral("UpdateKey"), updateKey);
    UpdaterTestEnvironment::writeSettings(values);
}

void TestUpdateDownload::offer(const QString &name, const QString &version)
{
    updateInfoPath = env.doubledPath(QStringLiteral("pvdq.txt"));
    installerPath = env.doubledPath(name);
    installerName = name;
    minorUpdateFound = true;
    updateVersion = version;
}

void TestUpdateDownload::publish(const QByteArray &script, const QString &version)
{
    published = signRelease(releases.path(), kName, script, version, keys);
    QVERIFY2(published.error.isEmpty(), qPrintable(published.error));
    HttpRoute installer;
    installer.body = script;
    server->setRoute(kInstallerPath, installer);
    HttpRoute manifest;
    manifest.body = published.manifest;
    server->setRoute(kManifestPath, manifest);
    HttpRoute signature;
    signature.body = published.signature;
    server->setRoute(kSignaturePath, signature);
}

void TestUpdateDownload::expectClearedTexts(QDownloadApp &dialog)
{
    QCOMPARE(dialog.InfoLabel->text(), QStringLiteral(" "));
    QCOMPARE(dialog.DownLoadLabel->text(), QStringLiteral(" "));
    QCOMPARE(dialog.TimeElapsedLabel->text(), QStringLiteral(" "));
    QCOMPARE(dialog.TransferRateLabel->text(), QStringLiteral(" "));
    QVERIFY(!dialog.ExeDownLoadProgressBar->isVisible());
    QVERIFY(dialog.isVisible());
}

void TestUpdateDownload::expectFailedEnd(QDownloadApp &dialog)
{
    expectClearedTexts(dialog);
    QTRY_VERIFY(!QFile::exists(localInstaller()));
    QVERIFY2(!processStarted(), "the installer was started");
    QVERIFY(!QFile::exists(marker()));
    QVERIFY(dialog.OkButton->isVisible());
    dialog.OkButton->click();
    QVERIFY(!dialog.isVisible());
}

void TestUpdateDownload::progress_data()
{
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<QString>("timeText");
    QTest::addColumn<QString>("rateText");
    QTest::addColumn<int>("barMaximum");

    QTest::newRow("3,500,000 of 10,000,000 bytes after 2.3 s")
        << true << qint64(10000000) << qint64(3500000) << 2300
        << "Time Elapsed: 2 sec (3.34 MB of  9.54 MB copied) " << "Transfer Rate: 1536 KB/sec " << 10000000;
    QTest::newRow("less than 1 MB after a second: rate 0, label untouched")
        << true << qint64(2000000) << qint64(900000) << 1300
        << "Time Elapsed: 1 sec (0.86 MB of  1.91 MB copied) " << "" << 2000000;
    QTest::newRow("no length: busy bar, total 0.00, within the first second")
        << false << qint64(-1) << qint64(5000) << 0
        << "Time Elapsed: 0 sec (0.00 MB of  0.00 MB copied) " << "" << 0;
}

void TestUpdateDownload::progress()
{
    QFETCH(bool, withLength);
    QFETCH(qint64, total);
    QFETCH(qint64, sent);
    QFETCH(int, elapsedMs);
    QFETCH(QString, timeText);
    QFETCH(QString, rateText);
    QFETCH(int, barMaximum);

    HttpRoute route;
    route.body = QByteArray(sent, 'x');
    route.sendLength = withLength;
    route.declaredLength = total;
    route.sendBytes = sent;
    server->setRoute(kInstallerPath, route);
    offer(kName);

    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.setElapsedClockForTesting([elapsedMs] { return qint64(elapsedMs); });
    dialog.show();
    QCOMPARE(dialog.InfoLabel->text(), QStringLiteral("Please wait process will take few seconds or minutes "));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.TimeElapsedLabel->text(), timeText, 10000);
    QCOMPARE(dialog.TransferRateLabel->text(), rateText);
    QCOMPARE(dialog.ExeDownLoadProgressBar->maximum(), barMaximum);
    QCOMPARE(dialog.ExeDownLoadProgressBar->minimum(), 0);
    // Readable by its owner only while it is not yet checked.
    QCOMPARE(fileMode(localInstaller()), mode_t(0600));
    QCOMPARE(server->requests(), QList<QByteArray>{kInstallerPath});
    QVERIFY(!dialog.OkButton->isVisible());
}

void TestUpdateDownload::refusedAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("404") << 404 << QByteArray("Not Found");
    // A redirect ends without a network error: it must still end the
    // download, with no request for a signature after it.
    QTest::newRow("302 with a body") << 302 << QByteArray("Found");
    QTest::newRow("reason phrase that looks like a link")
        << 404 << QByteArray("<a href=\"http://evil.example/\">Click <b>here</b></a>");
}

void TestUpdateDownload::refusedAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);

    HttpRoute route;
    route.status = status;
    route.reason = reason;
    route.body = "gone elsewhere";
    server->setRoute(kInstallerPath, route);
    offer(kName);

    ModalWatcher watcher;
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    const QString failure = QStringLiteral("Failed: ") + QString::fromLatin1(reason);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{failure}, 10000);
    // The server's words are shown as they are, never as markup.
    QCOMPARE(watcher.boxFormats, QList<Qt::TextFormat>{Qt::PlainText});
    QCOMPARE(dialog.DownLoadProgressLabel->text(), failure);
    QCOMPARE(dialog.DownLoadProgressLabel->textFormat(), Qt::PlainText);
    expectClearedTexts(dialog);
    QTRY_VERIFY(!QFile::exists(localInstaller()));
    // A second request, wrongly made, would have been answered by now.
    QTRY_VERIFY_WITH_TIMEOUT(noTransfer(dialog), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(watcher.boxTexts.size(), 1);
    QCOMPARE(server->requests(), QList<QByteArray>{kInstallerPath});
    expectFailedEnd(dialog);
}

void TestUpdateDownload::cutShortDownloadFails_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<bool>("dropMidway");
    QTest::addColumn<QString>("failure");

    HttpRoute longer;
    longer.body = QByteArray(1000, 'x');
    longer.declaredLength = 5000;
    QTest::newRow("Content-Length longer than the body, then the server closes")
        << longer << false << "Failed: Download incomplete";
    HttpRoute held;
    held.body = QByteArray(20000, 'x');
    held.sendBytes = 3000;
    QTest::newRow("the connection dropped in the middle of the body") << held << true << "Failed: Download incomplete";
    HttpRoute silent;
    silent.dropWithoutAnswer = true;
    QTest::newRow("the connection dropped before any answer")
        << silent << false << "Failed: No answer from the update server";
    // Kept open with no more bytes: ended by the stall time (made short).
    QTest::newRow("the transfer stalls in the middle of the body") << held << false << "Failed: Download timed out";
}

void TestUpdateDownload::cutShortDownloadFails()
{
    // Every way a transfer can end short of the announced installer ends as
    // a failed download that says so and can be closed, never as a dialog
    // that waits for ever.
    QFETCH(HttpRoute, route);
    QFETCH(bool, dropMidway);
    QFETCH(QString, failure);

    updater::setLimitsForTesting(0, 2000, 0);
    server->setRoute(kInstallerPath, route);
    offer(kName);

    ModalWatcher watcher;
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    if (dropMidway) {
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ExeDownLoadProgressBar->value(), int(route.sendBytes), 10000);
        server->dropConnections();
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{failure}, 20000);
    QCOMPARE(dialog.DownLoadProgressLabel->text(), failure);
    expectFailedEnd(dialog);
    // Only the installer was asked for (Qt asks once more for a request that
    // a connection dropped unanswered), and nothing after it.
    const QList<QByteArray> requests = server->requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(QList<QByteArray>(requests.size(), kInstallerPath), requests);
}

void TestUpdateDownload::sizeLimits_data()
{
    QTest::addColumn<bool>("endless");

    QTest::newRow("endless body without a length: stopped at the cap") << true;
    QTest::newRow("announced length over the cap: refused at once") << false;
}

void TestUpdateDownload::sizeLimits()
{
    QFETCH(bool, endless);

    constexpr qint64 cap = qint64(192) << 20;
    updater::setLimitsForTesting(0, 0, cap);
    // The endless body comes from a thread of its own, as fast as the
    // connection goes, as from a server on a fast network.
    StreamingServer streaming(StreamingServer::EndlessBody);
    if (endless) {
        QVERIFY(streaming.isListening());
        UpdaterTestEnvironment::writeSettings({{QStringLiteral("UpdateLink"), streaming.origin() + QStringLiteral("/upgrade/pvdq")},
                                               {QStringLiteral("UpdateKey"), keys.publicHex()}});
    } else {
        HttpRoute route;
        route.declaredLength = cap + 1;
        route.sendBytes = 0;
        server->setRoute(kInstallerPath, route);
    }
    offer(kName);

    // The peak of this process's memory while the bytes arrive.
    const qint64 before = residentBytes();
    qint64 peak = before;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&peak] { peak = qMax(peak, residentBytes()); });
    sampler.start(20);

    ModalWatcher watcher(ModalWatcher::CancelOffer, 120000);
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{QStringLiteral("Failed: Installer too large")}, 120000);
    sampler.stop();
    expectClearedTexts(dialog);
    QVERIFY(!QFile::exists(localInstaller()));
    if (endless)
        QCOMPARE(streaming.requests(), 1);
    else
        QCOMPARE(server->requests(), QList<QByteArray>{kInstallerPath});
    QVERIFY2(peak - before < (qint64(100) << 20),
             qPrintable(QStringLiteral("memory grew by %1 MB").arg((peak - before) >> 20)));
}

void TestUpdateDownload::stalledTransferTimesOut_data()
{
    QTest::addColumn<QByteArray>("stalled");
    QTest::addColumn<QList<QByteArray>>("requests");

    QTest::newRow("installer") << kInstallerPath << QList<QByteArray>{kInstallerPath};
    QTest::newRow("manifest") << kManifestPath << QList<QByteArray>{kInstallerPath, kManifestPath};
    QTest::newRow("signature") << kSignaturePath << QList<QByteArray>{kInstallerPath, kManifestPath, kSignaturePath};
}

void TestUpdateDownload::stalledTransferTimesOut()
{
    QFETCH(QByteArray, stalled);
    QFETCH(QList<QByteArray>, requests);

    // One byte every two seconds is no progress: the download fails after
    // its stall time even though bytes keep coming.
    updater::setLimitsForTesting(0, 3000, 0);
    publish(markerScript(marker()));
    HttpRoute trickle;
    trickle.body = QByteArray(100, 'x');
    trickle.trickleMs = 2000;
    server->setRoute(stalled, trickle);
    offer(kName);

    ModalWatcher watcher(ModalWatcher::CancelOffer, 60000);
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{QStringLiteral("Failed: Download timed out")}, 60000);
    expectFailedEnd(dialog);
    QCOMPARE(server->requests(), requests);
}

void TestUpdateDownload::signedInstallerStartsAndProgramQuits_data()
{
    QTest::addColumn<QString>("signatureForm");

    QTest::newRow("64 signature bytes") << "raw";
    QTest::newRow("hex text") << "hex";
    QTest::newRow("base64 text with a line end") << "base64";
}

void TestUpdateDownload::signedInstallerStartsAndProgramQuits()
{
    QFETCH(QString, signatureForm);

    const QByteArray script = markerScript(marker());
    publish(script);
    QByteArray signature = published.signature;
    QCOMPARE(signature.size(), updater::kSignatureBytes);
    if (signatureForm == QLatin1String("hex"))
        signature = signature.toHex();
    else if (signatureForm == QLatin1String("base64"))
        signature = signature.toBase64() + "\n";
    HttpRoute signatureRoute;
    signatureRoute.body = signature;
    server->setRoute(kSignaturePath, signatureRoute);

    HttpRoute versionFile;
    versionFile.body = "1.6.0.0 " + kName.toUtf8() + "\n";
    server->setRoute("/upgrade/pvdq.txt", versionFile);

    // The whole path from the Update button, inside the application's own
    // loop: a start of the installer must end that loop with 0.
    ModalWatcher watcher(ModalWatcher::AcceptOffer);
    QWidget mainWindow;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    watchdog.start(30000);
    QTimer::singleShot(0, &mainWindow, [&mainWindow] {
        auto *check = new QCheckUpdate(&mainWindow);
        check->exec();
        check->hide();
    });
    const int exitCode = QApplication::exec();
    watchdog.stop();

    QCOMPARE(exitCode, 0);
    QCOMPARE(watcher.offersSeen, 1);
    QVERIFY2(watcher.boxTexts.isEmpty(), qPrintable(watcher.boxTexts.join(QLatin1Char('|'))));
    QCOMPARE(server->requests(),
             (QList<QByteArray>{"/upgrade/pvdq.txt", kInstallerPath, kManifestPath, kSignaturePath}));
    // The script writes its own path: it was started as that one program.
    QTRY_COMPARE_WITH_TIMEOUT(readMarker(), localInstaller(), 10000);
    QCOMPARE(fileMode(localInstaller()), mode_t(0700));
    QVERIFY(!QFile::exists(env.updateFolder() + QStringLiteral("/pvdq.txt")));
}

void TestUpdateDownload::unverifiedInstallerNeverRuns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure");

    QTest::newRow("no signature published") << "nosignature" << "Failed: Signature not found";
    QTest::newRow("no manifest published") << "nomanifest" << "Failed: Manifest not found";
    QTest::newRow("tampered installer") << "tampered" << "Failed: Invalid signature";
    QTest::newRow("tampered manifest") << "tamperedmanifest" << "Failed: Invalid signature";
    // What the program used to accept: a signature of the installer's bytes.
    QTest::newRow("the installer itself signed, not its manifest") << "oldsignature" << "Failed: Invalid signature";
    QTest::newRow("signed with another key") << "otherkey" << "Failed: Invalid signature";
    QTest::newRow("signature of the wrong size") << "short" << "Failed: Invalid signature";
    QTest::newRow("no UpdateKey: the built-in key does not accept the test key")
        << "builtin" << "Failed: Invalid signature";
    QTest::newRow("UpdateKey that is not a key") << "badkey" << "Failed: No update key";
}

void TestUpdateDownload::unverifiedInstallerNeverRuns()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure);

    const QByteArray script = markerScript(marker());
    publish(script);
    HttpRoute changed;
    if (kind == QLatin1String("nosignature") || kind == QLatin1String("nomanifest")) {
        changed.status = 404;
        changed.reason = "Not Found";
        server->setRoute(kind == QLatin1String("nomanifest") ? kManifestPath : kSignaturePath, changed);
    } else if (kind == QLatin1String("tampered")) {
        changed.body = script + "echo changed on the way\n";
        server->setRoute(kInstallerPath, changed);
    } else if (kind == QLatin1String("tamperedmanifest")) {
        changed.body = QByteArray(published.manifest).replace("version 1.6.0.0", "version 1.7.0.0");
        server->setRoute(kManifestPath, changed);
    } else if (kind == QLatin1String("oldsignature")) {
        changed.body = keys.sign(script);
        server->setRoute(kSignaturePath, changed);
    } else if (kind == QLatin1String("otherkey")) {
        changed.body = signRelease(releases.path(), kName, script, kOffered, TestKeyPair::generate()).signature;
        QCOMPARE(changed.body.size(), updater::kSignatureBytes);
        server->setRoute(kSignaturePath, changed);
    } else if (kind == QLatin1String("short")) {
        changed.body = published.signature.left(63);
        server->setRoute(kSignaturePath, changed);
    } else if (kind == QLatin1String("builtin")) {
        writeSettings(QString());
        QVERIFY(updater::updatePublicKey() == updater::decodePublicKey(QStringLiteral(PELLUMBRA_UPDATE_PUBLIC_KEY)));
        QVERIFY(updater::updatePublicKey() != keys.publicKey);
    } else if (kind == QLatin1String("badkey")) {
        writeSettings(QStringLiteral("not a key"));
    }
    offer(kName);

    ModalWatcher watcher;
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{failure}, 10000);
    QCOMPARE(dialog.DownLoadProgressLabel->text(), failure);
    expectFailedEnd(dialog);
    if (kind == QLatin1String("nomanifest"))
        QCOMPARE(server->requests(), (QList<QByteArray>{kInstallerPath, kManifestPath}));
    else
        QCOMPARE(server->requests(), (QList<QByteArray>{kInstallerPath, kManifestPath, kSignaturePath}));
}

void TestUpdateDownload::installerNotOfferedNeverRuns_data()
{
    QTest::addColumn<QString>("offered");  // what the (unsigned) version file offered
    QTest::addColumn<bool>("major");        // offered as a major release
    QTest::addColumn<QString>("signedAs");  // the version the signed manifest names
    QTest::addColumn<QString>("signedName");
    QTest::addColumn<QString>("failure");

    // The version file's digit-by-digit rule calls 1.4.1.0 newer than the
    // running 1.5.0.0: an installer signed for it long ago is still refused.
    QTest::newRow("an old release, signed in its day, offered as what it is")
        << "1.4.1.0" << false << "1.4.1.0" << kName << "Failed: The installer is not newer than this version";
    QTest::newRow("the running version again")
        << "1.5.0.0" << false << "1.5.0.0" << kName << "Failed: The installer is not newer than this version";
    QTest::newRow("an old release offered as a newer version")
        << "1.6.0.0" << false << "1.4.0.0" << kName << "Failed: The installer is not the version offered";
    QTest::newRow("a newer release than the one offered")
        << "1.6.0.0" << false << "1.7.0.0" << kName << "Failed: The installer is not the version offered";
    QTest::newRow("a major release offered: the update within the major version does not stand in")
        << "2.0.0.0" << true << "1.6.0.0" << kName << "Failed: The installer is not the version offered";
    QTest::newRow("a manifest of another installer")
        << "1.6.0.0" << false << "1.6.0.0" << "pellumbra-1.6.0.1.run" << "Failed: The manifest is for another installer";
}

void TestUpdateDownload::installerNotOfferedNeverRuns()
{
    QFETCH(QString, offered);
    QFETCH(bool, major);
    QFETCH(QString, signedAs);
    QFETCH(QString, signedName);
    QFETCH(QString, failure);

    const QByteArray script = markerScript(marker());
    publish(script, signedAs);
    if (signedName != kName) {
        HttpRoute other;
        other.body = signRelease(releases.path(), signedName, script, signedAs, keys).manifest;
        QVERIFY(!other.body.isEmpty());
        server->setRoute(kManifestPath, other);
        HttpRoute signature;
        signature.body = keys.sign(other.body);
        server->setRoute(kSignaturePath, signature);
    }
    if (major) {
        offer(kName, QStringLiteral("1.6.0.0"));
        majorUpdateFound = true;
        majorVersion = offered;
    } else {
        offer(kName, offered);
    }

    ModalWatcher watcher;
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{failure}, 10000);
    expectFailedEnd(dialog);
    QCOMPARE(server->requests(), (QList<QByteArray>{kInstallerPath, kManifestPath, kSignaturePath}));
}

void TestUpdateDownload::linkedUpdateFolderIsNotUsed()
{
    const QString elsewhere = env.tempPath() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(QFile::link(elsewhere, env.updateFolder()));
    HttpRoute installer;
    installer.body = markerScript(marker());
    server->setRoute(kInstallerPath, installer);
    offer(kName);

    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    QTRY_VERIFY2_WITH_TIMEOUT(dialog.DownLoadProgressLabel->text().startsWith(QStringLiteral("Unable to save the file ")),
                              qPrintable(dialog.DownLoadProgressLabel->text()), 30000);
    QVERIFY(server->requests().isEmpty());
    QVERIFY(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QVERIFY(dialog.OkButton->isVisible());
}

void TestUpdateDownload::nameSetOtherwiseIsRefused()
{
    // The check never offers such a name; the download refuses it as well.
    offer(QStringLiteral("../x"));
    ModalWatcher watcher;
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxTexts, QStringList{QStringLiteral("Failed: No valid update address")}, 5000);
    QVERIFY(server->requests().isEmpty());
    QVERIFY(!QFile::exists(env.tempPath() + QStringLiteral("/x")));
}

void TestUpdateDownload::installerReadyDuringWork_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("installsAtOnce");

    QTest::newRow("a run under way, No: the run goes on, the update waits for the quit")
        << "run" << int(QMessageBox::No) << false;
    QTest::newRow("a run under way, Yes: the run is stopped, then the update starts")
        << "run" << int(QMessageBox::Yes) << true;
    QTest::newRow("repaired copies not saved, No: they stay, the update waits for the quit")
        << "unsaved" << int(QMessageBox::No) << false;
    QTest::newRow("repaired copies not saved, Yes") << "unsaved" << int(QMessageBox::Yes) << true;
    QTest::newRow("every repaired copy saved: nothing to ask") << "saved" << int(QMessageBox::NoButton) << true;
}

void TestUpdateDownload::installerReadyDuringWork()
{
    QFETCH(QString, work);
    QFETCH(int, answer);
    QFETCH(bool, installsAtOnce);
    const QString question = QStringLiteral("Install the update now? Repaired files that were not saved will be lost.");

    publish(markerScript(marker()));
    offer(kName);

    // A repair run of one file whose worker is held at its report until the
    // test lets it go, or a run's results waiting in the working folder.
    const auto cleanup = qScopeGuard([] {
        delete recoveryThread;
        recoveryThread = nullptr;
        repairQueue.clear();
    });
    HeldRun run;
    const QString copy = QStringLiteral("Repaired_a_10-00-00 01-01-2024.pdf");
    if (work == QLatin1String("run")) {
        repairQueue = QStringList{env.tempPath() + QStringLiteral("/a.pdf")};
        run.start();
    } else {
        QVERIFY(prepareWorkFolder());
        QFile file(workFilePath(copy));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 repaired");
        file.close();
        repairedNames = QStringList{copy, QDir::tempPath()};
        if (work == QLatin1String("saved")) {
            saveList = QStringList{copy};
            savedCopies = QList<bool>{true};
        }
    }
    HeldReceiver &receiver = *run.receiver;

    ModalWatcher watcher;
    watcher.answer = QMessageBox::StandardButton(answer);
    // The main window stays open: closing the last window would end the loop.
    QWidget mainWindow;
    mainWindow.show();
    QWidget offerDialog;
    auto *dialog = new QDownloadApp(&offerDialog);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    watchdog.start(30000);
    // Once the answer has taken effect (a stop asked for, or the update put
    // off), the held run may go on; once the update waits for the quit and
    // the run is over, nothing has started and the results are there.
    const QString putOff = QStringLiteral("The update will be installed when you quit Pellumbra.");
    bool released = false;
    bool startedBeforeQuit = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!released && (stopRequested || dialog->DownLoadProgressLabel->text() == putOff)) {
            released = true;
            receiver.go.release();
        }
        if (dialog->DownLoadProgressLabel->text() != putOff || (run.worker && !run.worker->isFinished()))
            return;
        poll.stop();
        startedBeforeQuit = QFile::exists(marker()) || processStarted();
        QCoreApplication::exit(3);
    });
    poll.start(20);
    const int exitCode = QApplication::exec();
    watchdog.stop();
    poll.stop();

    QCOMPARE(watcher.boxTexts, answer == QMessageBox::NoButton ? QStringList() : QStringList{question});
    QCOMPARE(exitCode, installsAtOnce ? 0 : 3);
    if (!installsAtOnce) {
        QVERIFY2(!startedBeforeQuit, "the installer did not wait for the quit");
        QVERIFY(dialog->OkButton->isVisible());
    }
    if (work == QLatin1String("run")) {
        QVERIFY(run.worker->wait(10000));
        // No: the run ends as it would have; Yes: it is stopped.
        QCOMPARE(receiver.previews.load(), installsAtOnce ? 0 : 1);
        QCOMPARE(receiver.aborts.load(), installsAtOnce ? 1 : 0);
    } else if (!installsAtOnce) {
        QVERIFY(QFile::exists(workFilePath(copy)));
    }
    // However the program ended, the checked installer ran, once.
    QTRY_COMPARE_WITH_TIMEOUT(readMarker(), localInstaller(), 10000);
}

void TestUpdateDownload::scaledAtTwo()
{
    HttpRoute stalled;
    stalled.declaredLength = 10;
    stalled.sendBytes = 0;
    server->setRoute(kInstallerPath, stalled);
    offer(kName);

    dpiScale = 2.0f;
    QWidget offerDialog;
    QDownloadApp dialog(&offerDialog);
    dpiScale = 1.0f;
    // 366 high at the design size, one less than the form's 367.
    QCOMPARE(dialog.size(), QSize(982, 732));
    QCOMPARE(dialog.ExeDownLoadProgressBar->geometry(), QRect(340, 248, 622, 40));
    QCOMPARE(dialog.DownLoadProgressLabel->geometry(), QRect(360, 660, 422, 40));
    QCOMPARE(dialog.OkButton->geometry(), QRect(800, 660, 142, 52));
    QVERIFY(!dialog.OkButton->isVisibleTo(&dialog));
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(dialog.pos(), QPoint((desktop.width() - 491) / 2, (desktop.height() - 367) / 2 - 50));
}

QTEST_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
