// The kit in its worker process: a worker that crashes, hangs, is cancelled,
// is missing or reports nothing usable fails the call without harming the
// caller and is gone when the call returns; the real worker gives what the
// in-process implementation gives; each job starts only the workers it needs.

#include "pdfkit.h"
#include "pdfkit_inproc.h"
#include "pdfkit_testing.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kCorpus = testsupport::corpusPath();
const QString kWorker = pdfkit_testing::buildTreeWorker();

QString corpusFile(const QString &folder, const QString &name)
{
    return kCorpus + QLatin1Char('/') + folder + QLatin1Char('/') + name;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A stand-in worker: a shell script that gets the worker's arguments and
// talks the worker's protocol on its standard input and output.
QString writeWorker(const QTemporaryDir &dir, const QByteArray &body)
{
    const QString path = dir.filePath(QStringLiteral("fake-kit"));
    if (!writeFile(path, "#!/bin/sh\n" + body + "\n"))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// No process this test started is running or waits to be collected.
bool noChildLeft()
{
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

std::atomic<bool> cancelNow{false};
bool cancelAsked()
{
    return cancelNow.load();
}

} // namespace

class tst_PdfKitContained : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void workerFails_data();
    void workerFails();
    void workerMissing_data();
    void workerMissing();
    void checkWorker_data();
    void checkWorker();
    void freeEndsWorker();
    void renderCrashLeavesTarget();
    void writeAnswers_data();
    void writeAnswers();
    void cancelKillsJob();
    void cancelHoldsForItsThreadOnly();
    void slowFileStopsAtLimit();
    void sameAsInProcess_data();
    void sameAsInProcess();
    void jobsByPurpose();
    void knownMupdfCrashes_data();
    void knownMupdfCrashes();
    void awkwardPaths();
    void noDescriptorsInherited();
};

void tst_PdfKitContained::initTestCase()
{
    PELLUMBRA_REQUIRE_CORPUS(QString());
    pdfkit_startup();
}

void tst_PdfKitContained::cleanup()
{
    pdfkit_testing::setWorkerProgram(kWorker);
    pdfkit_set_time_limits(0, 0);
    pdfkit_set_cancel_check(nullptr);
    cancelNow = false;
    qunsetenv("PIDFILE");
}

// Whatever the worker does short of a good report, the open fails, the
// instance holds nothing and the child is gone when the call returns. A
// worker that answers with something that is not the kit's is a damaged
// worker, not a damaged file. Only a worker that hangs meets the time limit;
// on a busy machine it may be cut off before it has written its id, and then
// that this test has no child left, running or unreaped, shows it gone.
void tst_PdfKitContained::workerFails_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("crashes") << QByteArray("echo $$ > \"$PIDFILE\"; kill -SEGV $$") << false << false;
    QTest::newRow("aborts") << QByteArray("echo $$ > \"$PIDFILE\"; kill -ABRT $$") << false << false;
    QTest::newRow("exits with an error before its report")
        << QByteArray("echo $$ > \"$PIDFILE\"; exit 3") << false << false;
    QTest::newRow("reports no pages") << QByteArray("echo $$ > \"$PIDFILE\"; echo '1 0'") << false << false;
    QTest::newRow("reports that it could not open") << QByteArray("echo $$ > \"$PIDFILE\"; echo '0 0'") << false << false;
    QTest::newRow("hangs") << QByteArray("echo $$ > \"$PIDFILE\"; exec sleep 1000") << true << false;
    QTest::newRow("hangs, deaf to TERM")
        << QByteArray("echo $$ > \"$PIDFILE\"; trap '' TERM; while :; do sleep 1; done") << true << false;
    QTest::newRow("reports garbage") << QByteArray("echo $$ > \"$PIDFILE\"; echo 'pages: many'") << false << true;
    QTest::newRow("reports in another format") << QByteArray("echo $$ > \"$PIDFILE\"; echo '1 3 1'") << false << true;
    QTest::newRow("does not know the job (usage error)")
        << QByteArray("echo $$ > \"$PIDFILE\"; echo 'usage: ...' >&2; exit 2") << false << true;
}

void tst_PdfKitContained::workerFails()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, hangs);
    QFETCH(bool, damaged);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString pidFile = tmp.filePath(QStringLiteral("pid"));
    qputenv("PIDFILE", QFile::encodeName(pidFile));
    const QString worker = writeWorker(tmp, body);
    QVERIFY(!worker.isEmpty());
    pdfkit_testing::setWorkerProgram(worker);
    if (hangs)
        pdfkit_set_time_limits(3000, 3000);

    const int kit = pdfkit_new_instance();
    QVERIFY(kit != 0);
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    const pid_t pid = pid_t(readFile(pidFile).trimmed().toInt());
    QVERIFY(pid > 0 || hangs);
    QVERIFY2(pid <= 0 || processGone(pid), "the worker was left running or unreaped");
    QVERIFY2(noChildLeft(), "a worker was left running or unreaped");
    QCOMPARE(pdfkit_count_pages(kit), 0);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("copy.pdf"))), 0);
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("copy.pdf"))));
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath(QStringLiteral("p.jpeg"))), 0);
    QCOMPARE(pdfkit_free_instance(kit), 1);
    QCOMPARE(pdfkit_worker_missing(), damaged);
}

// A worker that cannot be started: every open fails and the kit says why.
// Nothing runs the library in this process instead.
void tst_PdfKitContained::workerMissing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: nothing made there
    QTest::addColumn<QFile::Permissions>("permissions");
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QTest::newRow("no file") << "absent" << QByteArray() << runnable;
    QTest::newRow("not runnable") << "plain" << QByteArray("#!/bin/sh\necho '1 11'\n")
                                  << (QFile::ReadOwner | QFile::WriteOwner);
    QTest::newRow("empty file") << "empty" << QByteArray("") << runnable;
    QTest::newRow("not a program") << "text" << QByteArray("just some text\n") << runnable;
    QTest::newRow("a folder") << "folder" << QByteArray() << runnable;
}

void tst_PdfKitContained::workerMissing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QFile::Permissions, permissions);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString worker = tmp.filePath(name);
    if (!content.isNull()) {
        QVERIFY(writeFile(worker, content));
        QVERIFY(QFile::setPermissions(worker, permissions));
    } else if (name == QLatin1String("folder")) {
        QVERIFY(QDir(tmp.path()).mkdir(name));
    }
    pdfkit_testing::setWorkerProgram(worker);
    QVERIFY(!pdfkit_worker_missing());

    const int kit = pdfkit_new_instance();
    QVERIFY(kit != 0);
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    QCOMPARE(pdfkit_count_pages(kit), 0);
    QCOMPARE(pdfkit_free_instance(kit), 1);
    QVERIFY(pdfkit_worker_missing());
}

// Asked before a run whether its worker can be started, the kit starts it
// on nothing and reads its answer; it says where it looked. A worker found
// missing and put back is usable again.
void tst_PdfKitContained::checkWorker_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("usable");
    QTest::newRow("the kit's worker") << "kit" << true;
    QTest::newRow("the kit's worker, put back after it was found missing") << "back" << true;
    QTest::newRow("no file") << "absent" << false;
    QTest::newRow("not runnable") << "plain" << false;
    QTest::newRow("answers garbage") << "garbage" << false;
    QTest::newRow("does not know the job (usage error)") << "usage" << false;
}

void tst_PdfKitContained::checkWorker()
{
    QFETCH(QString, kind);
    QFETCH(bool, usable);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString worker = tmp.filePath(QStringLiteral("pellumbra-kit"));
    if (kind == QLatin1String("kit")) {
        worker = kWorker;
    } else if (kind == QLatin1String("back")) {
        // Missing at first: an open fails and says so.
        pdfkit_testing::setWorkerProgram(worker);
        const int kit = pdfkit_new_instance();
        QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
        pdfkit_free_instance(kit);
        QVERIFY(pdfkit_worker_missing());
        QVERIFY(QFile::link(kWorker, worker));
    } else if (kind == QLatin1String("plain")) {
        QVERIFY(writeFile(worker, "#!/bin/sh\necho '0 0'\n"));
    } else if (kind == QLatin1String("garbage")) {
        worker = writeWorker(tmp, "echo 'ready'");
    } else if (kind == QLatin1String("usage")) {
        worker = writeWorker(tmp, "echo 'usage: ...' >&2; exit 2");
    }
    if (kind != QLatin1String("back"))
        pdfkit_testing::setWorkerProgram(worker);

    QString where;
    QCOMPARE(pdfkit_check_worker(&where), usable);
    QCOMPARE(where, QDir::cleanPath(worker));
    QCOMPARE(pdfkit_worker_missing(), !usable);
    QVERIFY2(noChildLeft(), "the worker was left running or unreaped");
    if (usable) {
        // And it does its work.
        const int kit = pdfkit_new_instance();
        QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 1);
        QCOMPARE(pdfkit_count_pages(kit), 11);
        pdfkit_free_instance(kit);
    }
}

// Freeing an instance ends its worker before it returns.
void tst_PdfKitContained::freeEndsWorker()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString pidFile = tmp.filePath(QStringLiteral("pid"));
    qputenv("PIDFILE", QFile::encodeName(pidFile));
    // Opens, then waits for commands that never come; deaf to TERM.
    const QString worker = writeWorker(tmp, "echo $$ > \"$PIDFILE\"; trap '' TERM; echo '1 3'; exec cat > /dev/null");
    pdfkit_testing::setWorkerProgram(worker);

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), 3);
    const pid_t pid = pid_t(readFile(pidFile).trimmed().toInt());
    QVERIFY(pid > 0);
    QVERIFY(!processGone(pid));
    QCOMPARE(pdfkit_free_instance(kit), 1);
    QVERIFY2(processGone(pid), "the worker outlived its instance or was left unreaped");
}

// An open that worked and a render that crashes: the render fails and an
// existing picture stays as it was; the write before it went to its target
// through the same worker.
void tst_PdfKitContained::renderCrashLeavesTarget()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString starts = tmp.filePath(QStringLiteral("starts"));
    qputenv("PIDFILE", QFile::encodeName(starts));
    // The test's paths need no percent-encoding.
    const QString worker = writeWorker(tmp,
        "echo \"$1\" >> \"$PIDFILE\"\n"
        "echo '1 4'\n"
        "while read command a b c; do\n"
        "  case \"$command\" in\n"
        "  write) printf 'copy' > \"$a\"; echo 1 ;;\n"
        "  render) kill -SEGV $$ ;;\n"
        "  esac\n"
        "done");
    pdfkit_testing::setWorkerProgram(worker);
    const QString picture = tmp.filePath(QStringLiteral("page.jpeg"));
    QVERIFY(writeFile(picture, "old"));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), 4);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("copy.pdf"))), 1);
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("copy.pdf"))), QByteArray("copy"));
    QCOMPARE(pdfkit_render_page_file(kit, 50, 2, PdfKitJpeg, picture), 0);
    QCOMPARE(readFile(picture), QByteArray("old"));
    // The next job finds a new worker on the same file.
    QCOMPARE(pdfkit_render_page_file(kit, 50, 3, PdfKitJpeg, picture), 0);
    pdfkit_free_instance(kit);
    QCOMPARE(readFile(starts), QByteArray("open\nopen\n"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 4); // no leftovers
}

// A write's answer: the result, after a 1 what the copy holds salvaged,
// which the kit sums for pdfkit_salvaged, and the pages of the copy, which
// the write may have settled anew. A worker that does not salvage answers
// with the result alone and is as good; anything else is no answer of the
// kit's.
void tst_PdfKitContained::writeAnswers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("written");
    QTest::addColumn<QList<int>>("salvaged");
    QTest::addColumn<int>("pages"); // counted after the write; the open reported 4
    QTest::addColumn<bool>("damaged");
    QTest::newRow("written, what was salvaged, pages") << QByteArray("1 2 0 1 4") << 1 << QList<int>{2, 0, 1} << 4 << false;
    QTest::newRow("written with fewer pages than opened")
        << QByteArray("1 0 0 0 3") << 1 << QList<int>{0, 0, 0} << 3 << false;
    QTest::newRow("written, what was salvaged") << QByteArray("1 2 0 1") << 1 << QList<int>{2, 0, 1} << 4 << false;
    QTest::newRow("written, the result alone") << QByteArray("1") << 1 << QList<int>{0, 0, 0} << 4 << false;
    QTest::newRow("not written") << QByteArray("0") << 0 << QList<int>{0, 0, 0} << 4 << false;
    QTest::newRow("counts after a 0") << QByteArray("0 1 1 1") << 0 << QList<int>{0, 0, 0} << 4 << true;
    QTest::newRow("two counts") << QByteArray("1 2 0") << 0 << QList<int>{0, 0, 0} << 4 << true;
    QTest::newRow("a copy without pages") << QByteArray("1 2 0 1 0") << 0 << QList<int>{0, 0, 0} << 4 << true;
    QTest::newRow("six numbers") << QByteArray("1 2 0 1 4 4") << 0 << QList<int>{0, 0, 0} << 4 << true;
    QTest::newRow("a negative count") << QByteArray("1 -1 0 0") << 0 << QList<int>{0, 0, 0} << 4 << true;
    QTest::newRow("words") << QByteArray("1 two 0 1") << 0 << QList<int>{0, 0, 0} << 4 << true;
}

void tst_PdfKitContained::writeAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, written);
    QFETCH(QList<int>, salvaged);
    QFETCH(int, pages);
    QFETCH(bool, damaged);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The test's paths need no percent-encoding.
    const QString worker = writeWorker(tmp,
        "echo '1 4'\n"
        "while read command a b c; do\n"
        "  printf 'copy' > \"$a\"; echo '" + reply + "'\n"
        "done");
    pdfkit_testing::setWorkerProgram(worker);
    const QString copy = tmp.filePath(QStringLiteral("copy.pdf"));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 1);
    const PdfKitSalvage before = pdfkit_salvaged();
    QCOMPARE(pdfkit_write_file(kit, copy), written);
    const PdfKitSalvage after = pdfkit_salvaged();
    if (written == 1)
        QCOMPARE(pdfkit_count_pages(kit), pages);
    pdfkit_free_instance(kit);
    QCOMPARE((QList<int>{int(after.streams - before.streams), int(after.contents - before.contents),
                         int(after.fonts - before.fonts)}),
             salvaged);
    QCOMPARE(QFile::exists(copy), written == 1);
    QCOMPARE(pdfkit_worker_missing(), damaged);
}

// The cancel check ends a job. It is set from a timer once the worker has
// started and waits, which happens only because the waiting call lets events
// run; without the cancel the call would wait for a time limit far beyond
// the test's own.
void tst_PdfKitContained::cancelKillsJob()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString pidFile = tmp.filePath(QStringLiteral("pid"));
    qputenv("PIDFILE", QFile::encodeName(pidFile));
    const QString worker = writeWorker(tmp, "echo $$ > \"$PIDFILE\"; exec sleep 100000");
    pdfkit_testing::setWorkerProgram(worker);
    pdfkit_set_time_limits(100000000, 100000000);
    pdfkit_set_cancel_check(cancelAsked);

    bool fired = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (readFile(pidFile).trimmed().toInt() > 0) {
            cancelNow = true;
            fired = true;
            watcher.stop();
        }
    });
    watcher.start(10);
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    QVERIFY2(fired, "the timer never fired while the call waited");
    QVERIFY(processGone(pid_t(readFile(pidFile).trimmed().toInt())));
    QCOMPARE(pdfkit_count_pages(kit), 0);
    pdfkit_free_instance(kit);
    QVERIFY(!pdfkit_worker_missing());
}

// A check set on one thread leaves jobs on other threads alone.
void tst_PdfKitContained::cancelHoldsForItsThreadOnly()
{
    cancelNow = true;
    pdfkit_set_cancel_check(cancelAsked);
    int opened = -1;
    int pages = -1;
    QThread *other = QThread::create([&] {
        const int kit = pdfkit_new_instance();
        opened = pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString());
        pages = pdfkit_count_pages(kit);
        pdfkit_free_instance(kit);
    });
    other->start();
    QVERIFY(other->wait(60000));
    delete other;
    QCOMPARE(opened, 1);
    QCOMPARE(pages, 11);

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    pdfkit_free_instance(kit);
}

// The file that keeps MuPDF streaming through gigabytes of zeros (8 s in
// process for 2 GiB on the development machine) is cut off at the limit: it
// would open if it were let run.
void tst_PdfKitContained::slowFileStopsAtLimit()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is needed to write the slow file");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString slow = tmp.filePath(QStringLiteral("slow.pdf"));
    QCOMPARE(QProcess::execute(python, {QStringLiteral(PELLUMBRA_SOURCE_DIR "/fuzz/kit-slow-objstm.py"), slow,
                                        QStringLiteral("2")}), 0);
    pdfkit_set_time_limits(1000, 1000);

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, slow, QString()), 0);
    QCOMPARE(pdfkit_count_pages(kit), 0);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("copy.pdf"))), 0);
    pdfkit_free_instance(kit);
    QVERIFY(!pdfkit_worker_missing());
}

// Through the real worker: the same results, the same page count of the copy
// and the very same pictures as the implementation in this process.
void tst_PdfKitContained::sameAsInProcess_data()
{
    QTest::addColumn<QString>("file");
    for (const char *name : {"11-pages.pdf", "annotations-rotated-90.pdf", "c-object-streams.pdf", "hybrid-xref.pdf"})
        QTest::newRow(name) << corpusFile(QStringLiteral("pristine"), QString::fromLatin1(name));
    const QDir damaged(kCorpus + QStringLiteral("/damaged-public"));
    const QStringList names = damaged.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    for (int i = 0; i < names.size(); i += std::max(1, int(names.size() / 8)))
        QTest::newRow(qPrintable(names[i])) << damaged.filePath(names[i]);
    QTest::newRow("not a PDF") << corpusFile(QStringLiteral("pristine"), QStringLiteral("MANIFEST.tsv"));
}

void tst_PdfKitContained::sameAsInProcess()
{
    QFETCH(QString, file);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());

    const int local = pdfkit_inproc::newInstance();
    const int opened = pdfkit_inproc::openFile(local, file, QString());
    const int pages = pdfkit_inproc::countPages(local);
    const int written = pdfkit_inproc::writeFile(local, tmp.filePath(QStringLiteral("local.pdf")));
    QList<int> rendered;
    for (int page : {1, pages})
        rendered << pdfkit_inproc::renderPageFile(local, 30, page, PdfKitJpeg,
                                                  tmp.filePath(QStringLiteral("local-%1.jpeg").arg(page)));
    pdfkit_inproc::freeInstance(local);

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, file, QString()), opened);
    QCOMPARE(pdfkit_count_pages(kit), pages);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("child.pdf"))), written);
    for (int i = 0; i < 2; ++i) {
        const int page = i == 0 ? 1 : pages;
        const QString picture = tmp.filePath(QStringLiteral("child-%1.jpeg").arg(page));
        QCOMPARE(pdfkit_render_page_file(kit, 30, page, PdfKitJpeg, picture), rendered[i]);
        QCOMPARE(readFile(picture), readFile(tmp.filePath(QStringLiteral("local-%1.jpeg").arg(page))));
    }
    // A second write of the same document works as well; it differs only
    // in the second half of the file's /ID, which each save makes anew.
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("again.pdf"))), written);
    pdfkit_free_instance(kit);

    if (written == 1) {
        const int check = pdfkit_inproc::newInstance();
        QCOMPARE(pdfkit_inproc::openFile(check, tmp.filePath(QStringLiteral("child.pdf")), QString()), 1);
        QCOMPARE(pdfkit_inproc::countPages(check), pages);
        pdfkit_inproc::freeInstance(check);
        // Each element is a hexadecimal or a literal string.
        const auto withoutSaveId = [](const QByteArray &pdf) {
            static const QRegularExpression id(QStringLiteral(
                R"((/ID\[(?:<[0-9A-Fa-f]*>|\((?:\\.|[^\\)])*\)))(?:<[0-9A-Fa-f]*>|\((?:\\.|[^\\)])*\))\])"));
            return QString::fromLatin1(pdf).replace(id, QStringLiteral("\\1]"));
        };
        QCOMPARE(withoutSaveId(readFile(tmp.filePath(QStringLiteral("again.pdf")))),
                 withoutSaveId(readFile(tmp.filePath(QStringLiteral("child.pdf")))));
    }
}

// Each job starts only what it needs: an open probes the file in one worker,
// which then writes and draws; a copy the kit wrote opens without a worker
// and each page drawn from it is one worker that loads it as it is (a
// preview click); once the copy changes, its open probes it again.
void tst_PdfKitContained::jobsByPurpose()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString log = tmp.filePath(QStringLiteral("jobs"));
    qputenv("PIDFILE", QFile::encodeName(log));
    const QString worker = writeWorker(tmp, "echo \"$1\" >> \"$PIDFILE\"; exec '" + QFile::encodeName(kWorker) + "' \"$@\"");
    pdfkit_testing::setWorkerProgram(worker);
    const auto jobs = [&] { return QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
    // Damaged: MuPDF rebuilds its cross-reference table in the worker that
    // probes it.
    const QString source = corpusFile(QStringLiteral("damaged-public"), QStringLiteral("issue-202.pdf"));
    const QString copy = tmp.filePath(QStringLiteral("copy.pdf"));
    const QString picture = tmp.filePath(QStringLiteral("page.jpeg"));

    int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    const int pages = pdfkit_count_pages(kit);
    QVERIFY(pages > 1);
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    QCOMPARE(pdfkit_render_page_file(kit, 20, pages, PdfKitJpeg, picture), 1);
    pdfkit_free_instance(kit);
    QCOMPARE(jobs(), QStringList{QStringLiteral("open")});

    for (int page : {1, pages}) {
        kit = pdfkit_new_instance();
        QCOMPARE(pdfkit_open_file(kit, copy, QString()), 1);
        QCOMPARE(pdfkit_count_pages(kit), pages);
        QCOMPARE(pdfkit_render_page_file(kit, 20, page, PdfKitJpeg, picture), 1);
        pdfkit_free_instance(kit);
    }
    QCOMPARE(jobs(), (QStringList{QStringLiteral("open"), QStringLiteral("load"), QStringLiteral("load")}));
    QVERIFY(readFile(picture).startsWith("\xff\xd8"));

    // Changed after it was written: no longer known as the kit's copy.
    QFile changed(copy);
    QVERIFY(changed.open(QIODevice::Append));
    QVERIFY(changed.write("%\n") == 2);
    changed.close();
    kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, copy, QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), pages);
    pdfkit_free_instance(kit);
    QCOMPARE(jobs().size(), 4);
    QCOMPARE(jobs().last(), QStringLiteral("open"));
}

// Inputs that crash MuPDF itself (found by fuzz_kit, which runs MuPDF in its
// own process). Through the worker they cost a job, never the caller: the
// call answers, and a copy is either written whole or not at all.
void tst_PdfKitContained::knownMupdfCrashes_data()
{
    QTest::addColumn<QString>("file");
    const QDir crashes(QStringLiteral(PELLUMBRA_SOURCE_DIR "/fuzz/mupdf-crashes"));
    const QStringList names = crashes.entryList(QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << crashes.filePath(name);
}

void tst_PdfKitContained::knownMupdfCrashes()
{
    QFETCH(QString, file);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString copy = tmp.filePath(QStringLiteral("copy.pdf"));
    const int kit = pdfkit_new_instance();
    if (pdfkit_open_file(kit, file, QString()) == 1) {
        QVERIFY(pdfkit_count_pages(kit) > 0);
        const int written = pdfkit_write_file(kit, copy);
        QVERIFY(written == 0 || written == 1);
        QCOMPARE(QFile::exists(copy), written == 1);
        if (written == 1)
            QVERIFY(readFile(copy).startsWith("%PDF-"));
    }
    QCOMPARE(pdfkit_free_instance(kit), 1);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), QFile::exists(copy) ? 1 : 0);
    QVERIFY(!pdfkit_worker_missing());
}

// File names reach the worker as arguments and percent-encoded commands,
// never through a shell.
void tst_PdfKitContained::awkwardPaths()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString odd = tmp.filePath(QStringLiteral("a b 'c' \"d\" $(touch x) ;\n-e %41 \u00e9.pdf"));
    QVERIFY(QFile::copy(corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), odd));
    const QString copy = tmp.filePath(QStringLiteral("-copy\n'%.pdf"));
    const QString picture = tmp.filePath(QStringLiteral("* render 1 50 x.jpeg"));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, odd, QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), 11);
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    QVERIFY(readFile(copy).startsWith("%PDF-"));
    QCOMPARE(pdfkit_render_page_file(kit, 30, 11, PdfKitJpeg, picture), 1);
    QVERIFY(readFile(picture).startsWith("\xff\xd8"));
    pdfkit_free_instance(kit);
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("x"))));
    QVERIFY(!QFile::exists(QStringLiteral("x")));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// A descriptor the program holds open without close-on-exec does not reach
// the worker.
void tst_PdfKitContained::noDescriptorsInherited()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const int fd = ::open(QFile::encodeName(tmp.filePath(QStringLiteral("held"))).constData(),
                          O_WRONLY | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    constexpr int kHeld = 200;
    QCOMPARE(::dup2(fd, kHeld), kHeld);
    ::close(fd);
    const QString seen = tmp.filePath(QStringLiteral("seen"));
    const QString worker = writeWorker(tmp,
        "if [ -e /proc/$$/fd/200 ]; then echo open > '" + QFile::encodeName(seen) + "'; "
        "else echo closed > '" + QFile::encodeName(seen) + "'; fi");
    pdfkit_testing::setWorkerProgram(worker);

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    pdfkit_free_instance(kit);
    ::close(kHeld);
    QCOMPARE(readFile(seen).trimmed(), QByteArray("closed"));
}

QTEST_GUILESS_MAIN(tst_PdfKitContained)
#include "tst_pdfkit_contained.moc"
