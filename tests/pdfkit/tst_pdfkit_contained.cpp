// The kit in its child process: a worker that crashes, hangs, is cancelled or
// reports nothing usable fails the call without harming the caller, and the
// real worker gives what the in-process implementation gives.

#include "pdfkit.h"
#include "pdfkit_inproc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
#include <unistd.h>

namespace {

const QString kCorpus = QStringLiteral(PELLUMBRA_CORPUS_DIR);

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

// A stand-in worker: a shell script that gets the worker's arguments.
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
    void renderCrashLeavesTarget();
    void cancelKillsJob();
    void cancelHoldsForItsThreadOnly();
    void slowFileStopsAtLimit();
    void sameAsInProcess_data();
    void sameAsInProcess();
    void awkwardPaths();
    void noDescriptorsInherited();
};

void tst_PdfKitContained::initTestCase()
{
    QVERIFY2(QDir(kCorpus).exists(), qPrintable("corpus missing: " + kCorpus));
    pdfkit_startup();
}

void tst_PdfKitContained::cleanup()
{
    qunsetenv("PELLUMBRA_KIT_WORKER");
    pdfkit_set_time_limits(0, 0);
    pdfkit_set_cancel_check(nullptr);
    cancelNow = false;
}

// Whatever the worker does short of a good report, the open fails, promptly,
// the instance holds nothing and the child is gone.
void tst_PdfKitContained::workerFails_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("crashes") << QByteArray("echo $$ > \"$PIDFILE\"; kill -SEGV $$");
    QTest::newRow("aborts") << QByteArray("echo $$ > \"$PIDFILE\"; kill -ABRT $$");
    QTest::newRow("exits with an error") << QByteArray("echo $$ > \"$PIDFILE\"; echo '1 3 1'; exit 3");
    QTest::newRow("reports garbage") << QByteArray("echo $$ > \"$PIDFILE\"; echo 'pages: many'");
    QTest::newRow("reports no pages") << QByteArray("echo $$ > \"$PIDFILE\"; echo '1 0 1'");
    QTest::newRow("hangs") << QByteArray("echo $$ > \"$PIDFILE\"; exec sleep 1000");
    QTest::newRow("hangs, deaf to TERM") << QByteArray("echo $$ > \"$PIDFILE\"; trap '' TERM; while :; do sleep 1; done");
}

void tst_PdfKitContained::workerFails()
{
    QFETCH(QByteArray, body);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString pidFile = tmp.filePath(QStringLiteral("pid"));
    qputenv("PIDFILE", QFile::encodeName(pidFile));
    const QString worker = writeWorker(tmp, body);
    QVERIFY(!worker.isEmpty());
    qputenv("PELLUMBRA_KIT_WORKER", QFile::encodeName(worker));
    pdfkit_set_time_limits(700, 700);

    const int kit = pdfkit_new_instance();
    QVERIFY(kit != 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pdfkit_count_pages(kit), 0);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("copy.pdf"))), 0);
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("copy.pdf"))));
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath(QStringLiteral("p.jpeg"))), 0);
    QCOMPARE(pdfkit_free_instance(kit), 1);

    const pid_t pid = pid_t(readFile(pidFile).trimmed().toInt());
    QVERIFY(pid > 0);
    QVERIFY2(processGone(pid), "the worker was left running or unreaped");
    qunsetenv("PIDFILE");
}

// An open that worked and a render that crashes: the render fails and an
// existing picture stays as it was.
void tst_PdfKitContained::renderCrashLeavesTarget()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString worker = writeWorker(tmp,
        "case \"$1\" in\n"
        "resave) printf 'copy' > \"$3\"; echo '1 4 1' ;;\n"
        "render) kill -SEGV $$ ;;\n"
        "esac");
    qputenv("PELLUMBRA_KIT_WORKER", QFile::encodeName(worker));
    const QString picture = tmp.filePath(QStringLiteral("page.jpeg"));
    QVERIFY(writeFile(picture, "old"));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), 4);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("copy.pdf"))), 1);
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("copy.pdf"))), QByteArray("copy"));
    QCOMPARE(pdfkit_render_page_file(kit, 50, 2, PdfKitJpeg, picture), 0);
    QCOMPARE(readFile(picture), QByteArray("old"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // no leftovers
    pdfkit_free_instance(kit);
}

// The cancel check ends a job within a few polls. It is set from a timer,
// which fires only because the waiting call lets events run.
void tst_PdfKitContained::cancelKillsJob()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString worker = writeWorker(tmp, "exec sleep 1000");
    qputenv("PELLUMBRA_KIT_WORKER", QFile::encodeName(worker));
    pdfkit_set_cancel_check(cancelAsked);

    QElapsedTimer sinceCancel;
    QTimer::singleShot(300, [&] {
        cancelNow = true;
        sinceCancel.start();
    });
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    QVERIFY2(sinceCancel.isValid(), "the timer never fired while the call waited");
    QVERIFY2(sinceCancel.elapsed() < 150, qPrintable(QString::number(sinceCancel.elapsed())));
    QCOMPARE(pdfkit_count_pages(kit), 0);
    pdfkit_free_instance(kit);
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
// process for 2 GiB on the development machine) is cut off at the limit.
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
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(pdfkit_open_file(kit, slow, QString()), 0);
    QVERIFY2(clock.elapsed() >= 1000 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pdfkit_count_pages(kit), 0);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("copy.pdf"))), 0);
    pdfkit_free_instance(kit);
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
    // A second write of the same document works as well.
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath(QStringLiteral("again.pdf"))), written);
    pdfkit_free_instance(kit);

    if (written == 1) {
        const int check = pdfkit_inproc::newInstance();
        QCOMPARE(pdfkit_inproc::openFile(check, tmp.filePath(QStringLiteral("child.pdf")), QString()), 1);
        QCOMPARE(pdfkit_inproc::countPages(check), pages);
        pdfkit_inproc::freeInstance(check);
        QCOMPARE(readFile(tmp.filePath(QStringLiteral("again.pdf"))), readFile(tmp.filePath(QStringLiteral("child.pdf"))));
    }
}

// File names reach the child as arguments, never through a shell.
void tst_PdfKitContained::awkwardPaths()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString odd = tmp.filePath(QStringLiteral("a b 'c' \"d\" $(touch x) ;\n-e \u00e9.pdf"));
    QVERIFY(QFile::copy(corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), odd));
    const QString copy = tmp.filePath(QStringLiteral("-copy\n'.pdf"));
    const QString picture = tmp.filePath(QStringLiteral("*.jpeg"));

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
    qputenv("PELLUMBRA_KIT_WORKER", QFile::encodeName(worker));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile(QStringLiteral("pristine"), QStringLiteral("11-pages.pdf")), QString()), 0);
    pdfkit_free_instance(kit);
    ::close(kHeld);
    QCOMPARE(readFile(seen).trimmed(), QByteArray("closed"));
}

QTEST_GUILESS_MAIN(tst_PdfKitContained)
#include "tst_pdfkit_contained.moc"
