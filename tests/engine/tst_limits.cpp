// One hostile file must not take the machine down: the time and memory of one
// file's repair stay bounded whatever the input. Each case builds the real
// input (a zip bomb, a million objects, a /Kids cycle that fans out, numbers of
// thousands of digits, a 2 GiB sparse file) and runs the real engine and kit.

#include "enginetestsupport.h"
#include "pdfkit.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <zlib.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace enginetest;
using ScanEnd = PdfRepair::ScanEnd;
using WriteEnd = PdfRepair::WriteEnd;

#if defined(__SANITIZE_ADDRESS__)
#define PELLUMBRA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLUMBRA_TEST_SANITIZED 1
#endif
#endif

namespace {

const QByteArray kHead("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
const QByteArray kCatalog("<< /Type /Catalog /Pages 2 0 R >>");
const QByteArray kRoot("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
const QByteArray kPage("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");

constexpr qint64 kMiB = qint64(1) << 20;

QByteArray obj(const QByteArray &number, const QByteArray &body)
{
    return number + " 0 obj\n" + body + "\nendobj\n";
}

// Catalog 1, root 2 and page 3, as every case below starts.
QByteArray onePageStart()
{
    return kHead + obj("1", kCatalog) + obj("2", kRoot) + obj("3", kPage);
}

QByteArray deflateChunk(z_stream &zs, const QByteArray &in, int flush)
{
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buffer[1 << 16];
    do {
        zs.next_out = reinterpret_cast<Bytef *>(buffer);
        zs.avail_out = sizeof buffer;
        deflate(&zs, flush);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - zs.avail_out));
    } while (zs.avail_out == 0);
    return out;
}

// zlib data that inflates to `header` and `mebibytes` MiB of zero bytes. After
// a full flush the compressor starts afresh, so the block for one MiB of zeros
// is the same every time and is repeated instead of compressing gigabytes.
QByteArray zeroBomb(const QByteArray &header, int mebibytes)
{
    z_stream zs {};
    deflateInit(&zs, 9);
    const QByteArray zeros(kMiB, '\0');
    QByteArray out = deflateChunk(zs, header + zeros, Z_FULL_FLUSH);
    const QByteArray block = deflateChunk(zs, zeros, Z_FULL_FLUSH);
    const QByteArray again = deflateChunk(zs, zeros, Z_FULL_FLUSH);
    if (block != again) {
        deflateEnd(&zs);
        return QByteArray();
    }
    out.reserve(out.size() + block.size() * mebibytes);
    for (int i = 1; i < mebibytes; ++i)
        out += block;
    out += deflateChunk(zs, QByteArray(), Z_FINISH); // its checksum does not match: the end is a data error
    deflateEnd(&zs);
    return out;
}

// An object stream whose one member (object 5) is all of the decoded data.
QByteArray bombStream(const QByteArray &number, int mebibytes)
{
    const QByteArray header("5 0 ");
    const QByteArray packed = zeroBomb(header, mebibytes);
    return obj(number, "<< /Type /ObjStm /N 1 /First " + QByteArray::number(header.size())
                   + " /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) + " >>\nstream\n" + packed
                   + "\nendstream");
}

qint64 residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * ::sysconf(_SC_PAGESIZE) / 1024;
}

struct ChildRun
{
    int exitCode = -1; // -1: the child did not exit normally
    qint64 peakGrowthKiB = 0;
    qint64 ms = 0;
};

// Runs `work` in a forked child and reports its exit code, its peak resident
// memory above what it started with, and its wall time. A child keeps the
// measurement apart from the test process's own high-water mark.
template<typename Work>
ChildRun inChild(Work work)
{
    const qint64 before = residentKiB();
    std::fflush(nullptr);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work());
    ChildRun run;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.ms = clock.elapsed();
        run.peakGrowthKiB = usage.ru_maxrss - before;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// Logs the time taken, for the record, and whether it stayed below the
// ceiling: each ceiling is many times what the work takes on a busy machine
// under the sanitizers, so that only runaway work (a walk without end, a
// quadratic pass over a million objects) reaches it.
bool within(const QElapsedTimer &clock, qint64 boundMs)
{
    const qint64 ms = clock.elapsed();
    qInfo("%lld ms (bound %lld ms)", static_cast<long long>(ms), static_cast<long long>(boundMs));
    return ms < boundMs;
}

// The own path up to the rebuilt file, without the kit's re-save.
WriteEnd ownPathRebuilt(PdfRepair &repair, const QString &path)
{
    if (repair.ScanSource(path) != ScanEnd::Completed)
        return WriteEnd::Failed;
    repair.ReadCatalog();
    return PdfRepairTestAccess::writeRebuilt(repair, path);
}

// The own path with the kit's re-save, as the driver runs it for a file the
// kit could not open.
PdfRepair::WriteEnd ownPathWithKit(PdfRepair &repair, const QString &path)
{
    if (repair.ScanSource(path) != ScanEnd::Completed || junkFile || repair.encryptNumber != 0
        || (repair.pageList.isEmpty() && repair.objectStreams.isEmpty()))
        return WriteEnd::NoPages;
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    repair.ReadCatalog();
    return repair.WriteRepaired(path);
}

// One file's whole repair as the worker runs it: the kit first, else the own path.
void repairFile(const QString &path)
{
    PdfRepair repair;
    repair.RepairFile(path);
}

// Every file's repair ends in exactly one recorded outcome, and a named copy
// exists with its pages.
void checkOneOutcome()
{
    QCOMPARE(pageCounts.size(), 1);
    if (!repairedNames.isEmpty()) {
        QCOMPARE(repairedNames.size(), 1);
        QVERIFY(QFileInfo::exists(workFilePath(repairedNames.first())));
        QVERIFY(pageCounts.first() > 0);
        QVERIFY(!junkFile && !failedFile);
    } else {
        QVERIFY(junkFile || failedFile || encryptedFile);
    }
}

} // namespace

class TestLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void objectStreamBomb_data();
    void objectStreamBomb();
    void wholeRepairOfBomb();
    void millionTinyObjects();
    void kidsCycleThatFansOut();
    void thousandsOfDigits_data();
    void thousandsOfDigits();
    void sparseSource_data();
    void sparseSource();
    void validSourceOf2GiBOrMore();
    void objectOfNearly2GiB_data();
    void objectOfNearly2GiB();

private:
    QTemporaryDir dir;
    QString fixture(const QString &name, const QByteArray &bytes)
    {
        return writeFile(dir.filePath(name), bytes);
    }
};

void TestLimits::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(useTempFolder(dir));
}

void TestLimits::init()
{
    resetSharedState();
    clearWorkFolder();
}

void TestLimits::objectStreamBomb_data()
{
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("mebibytes"); // decoded size of each stream
    QTest::addColumn<qint64>("minOutput");
    QTest::addColumn<qint64>("maxOutput");

    // 64 MiB from about 64 KiB: the ratio cap stops it near 6.4 MiB.
    QTest::newRow("ratio") << 1 << 64 << 5 * kMiB << 7 * kMiB;
    // 8 GiB from 8 MiB: the per-stream cap stops it at 256 MiB.
    QTest::newRow("per stream") << 1 << 8192 << PdfRepair::kMaxInflatedPerStream - kMiB
                                << PdfRepair::kMaxInflatedPerStream + kMiB;
    // Five such streams would give 1.25 GiB: the per-file cap stops at 1 GiB.
    QTest::newRow("per file") << 5 << 8192 << PdfRepair::kMaxInflatedPerFile - kMiB
                              << PdfRepair::kMaxInflatedPerFile + kMiB;
}

void TestLimits::objectStreamBomb()
{
    QFETCH(int, streams);
    QFETCH(int, mebibytes);
    QFETCH(qint64, minOutput);
    QFETCH(qint64, maxOutput);

    QByteArray bytes = onePageStart();
    for (int i = 0; i < streams; ++i)
        bytes += bombStream(QByteArray::number(10 + i), mebibytes);
    QVERIFY(bytes.size() * PdfRepair::kMaxInflateRatio < qint64(mebibytes) * kMiB * streams); // a bomb
    const QString path = fixture(QStringLiteral("bomb.pdf"), bytes + "%%EOF\n");

    const ChildRun run = inChild([&] {
        PdfRepair repair;
        return ownPathRebuilt(repair, path) == WriteEnd::Repaired ? 0 : 1;
    });
    QCOMPARE(run.exitCode, 0);
    const QStringList copies = QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*.pdf")}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    const qint64 written = QFileInfo(workFilePath(copies.first())).size();
    qInfo("%d MiB in %lld bytes: %lld bytes written, peak +%lld MiB, %lld ms", mebibytes * streams,
          static_cast<long long>(bytes.size()), static_cast<long long>(written),
          static_cast<long long>(run.peakGrowthKiB / 1024), static_cast<long long>(run.ms));
    QVERIFY2(written >= minOutput && written <= maxOutput, QByteArray::number(written));
    // Streams are inflated one at a time into one buffer of at most the
    // per-stream cap; the member's text is written from it.
    QVERIFY2(run.peakGrowthKiB * 1024 < 3 * PdfRepair::kMaxInflatedPerStream, QByteArray::number(run.peakGrowthKiB));
    QVERIFY2(run.ms < 600000, QByteArray::number(run.ms));
}

void TestLimits::wholeRepairOfBomb()
{
    // The kit sees the bomb first; the page refers to the member, so that
    // writing the copy needs it. Neither the kit nor the own path may inflate
    // it whole; the kit's allocations are capped at 1 GiB.
    const QByteArray bytes = kHead + obj("1", kCatalog) + obj("2", kRoot)
        + obj("3", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Extra 5 0 R >>") + bombStream("4", 8192);
    const QString path = fixture(QStringLiteral("bomb.pdf"), bytes + "%%EOF\n");
    const ChildRun run = inChild([&] {
        repairFile(path);
        return pageCounts.size() == 1 ? 0 : 1;
    });
    qInfo("peak +%lld MiB, %lld ms", static_cast<long long>(run.peakGrowthKiB / 1024), static_cast<long long>(run.ms));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.peakGrowthKiB * 1024 < (qint64(3) << 30) / 2, QByteArray::number(run.peakGrowthKiB));
    QVERIFY2(run.ms < 120000, QByteArray::number(run.ms));
}

void TestLimits::millionTinyObjects()
{
    QByteArray bytes = onePageStart();
    bytes.reserve(24 * 1000 * 1000);
    for (int i = 0; i < 1000 * 1000; ++i)
        bytes += QByteArray::number(10 + i) + " 0 obj\n<<>>\nendobj\n";
    // No cross-reference table: the kit has to rebuild one from the objects.
    const QString path = fixture(QStringLiteral("million.pdf"), bytes + "trailer\n<< /Root 1 0 R >>\n%%EOF\n");

    QElapsedTimer clock;
    clock.start();
    repairFile(path);
    QVERIFY(within(clock, 300000));
    checkOneOutcome();
    QCOMPARE(pageCounts, QList<int>{1});

    resetSharedState();
    clock.restart();
    {
        PdfRepair repair;
        QCOMPARE(ownPathWithKit(repair, path), WriteEnd::Repaired);
        QCOMPARE(repair.objects.size(), 1000 * 1000);
    }
    QVERIFY(within(clock, 300000));
    QCOMPARE(pageCounts, QList<int>{1});
}

void TestLimits::kidsCycleThatFansOut()
{
    // 64 Pages nodes, each listing four others: every level of the walk holds
    // four times the last, without end. The page hangs outside the tree.
    constexpr int kNodes = 64;
    QByteArray bytes = kHead + obj("1", kCatalog);
    for (int n = 0; n < kNodes; ++n) {
        QByteArrayList kids;
        for (int k = 1; k <= 4; ++k)
            kids << QByteArray::number(2 + (n + k) % kNodes) + " 0 R";
        bytes += obj(QByteArray::number(2 + n), "<</Type/Pages/Kids[" + kids.join(' ') + "]/Count 4>>");
    }
    bytes += obj("900", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const QString path = fixture(QStringLiteral("cycle.pdf"), bytes + "trailer\n<< /Root 1 0 R >>\n%%EOF\n");

    QElapsedTimer clock;
    clock.start();
    {
        PdfRepair repair;
        QCOMPARE(ownPathRebuilt(repair, path), WriteEnd::Repaired);
        QCOMPARE(repair.scratchPages.size(), kNodes);
        // The walk gave up at its limit; pages keep the order found.
        QVERIFY(repair.kidNumbers.isEmpty());
    }
    QVERIFY(within(clock, 10000));

    resetSharedState();
    clearWorkFolder();
    clock.restart();
    repairFile(path);
    QVERIFY(within(clock, 30000));
    checkOneOutcome();
}

void TestLimits::thousandsOfDigits_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray big = QByteArray(5000, '9');
    const QByteArray trailer("trailer\n<< /Root 1 0 R >>\n%%EOF\n");
    const QByteArray pageWith = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + big + " 0 R >>";

    QTest::newRow("object number") << kHead + obj("1", kCatalog) + obj("2", kRoot) + obj(big, kPage) + trailer;
    QTest::newRow("generation") << kHead + obj("1", kCatalog) + obj("2", kRoot) + "3 " + big + " obj\n" + kPage
            + "\nendobj\n" + trailer;
    QTest::newRow("parent") << kHead + obj("1", kCatalog) + obj("2", kRoot)
            + obj("3", "<< /Type /Page /Parent " + big + " 0 R /MediaBox [0 0 612 792] >>") + trailer;
    QTest::newRow("catalog pages") << kHead + obj("1", "<< /Type /Catalog /Pages " + big + " 0 R >>") + obj("2", kRoot)
            + obj("3", kPage) + trailer;
    QTest::newRow("kids") << kHead + obj("1", kCatalog) + obj("2", "<< /Type /Pages /Kids [" + big + " 0 R 3 0 R] /Count 2 >>")
            + obj("3", kPage) + trailer;
    QTest::newRow("count and media box") << kHead + obj("1", kCatalog)
            + obj("2", "<< /Type /Pages /Kids [3 0 R] /Count " + big + " >>")
            + obj("3", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + big + " " + big + "] >>") + trailer;
    QTest::newRow("contents and length") << kHead + obj("1", kCatalog) + obj("2", kRoot) + obj("3", pageWith)
            + obj(big, "<< /Length " + big + " >>\nstream\nBT ET\nendstream") + trailer;
    QTest::newRow("encrypt") << kHead + obj("1", kCatalog) + obj("2", kRoot) + obj("3", kPage)
            + "trailer\n<< /Root 1 0 R /Encrypt " + big + " 0 R >>\n%%EOF\n";
    QTest::newRow("startxref") << kHead + obj("1", kCatalog) + obj("2", kRoot) + obj("3", kPage) + "xref\n0 " + big
            + "\ntrailer\n<< /Size " + big + " /Root 1 0 R >>\nstartxref\n" + big + "\n%%EOF\n";

    // Object streams: /First, the member numbers and their offsets.
    const auto stream = [&](const QByteArray &first, const QByteArray &decoded) {
        uLongf length = compressBound(static_cast<uLong>(decoded.size()));
        QByteArray packed(static_cast<qsizetype>(length), '\0');
        compress(reinterpret_cast<Bytef *>(packed.data()), &length, reinterpret_cast<const Bytef *>(decoded.constData()),
                 static_cast<uLong>(decoded.size()));
        packed.truncate(static_cast<qsizetype>(length));
        return kHead + obj("1", kCatalog) + obj("2", kRoot) + obj("3", kPage)
            + obj("4", "<< /Type /ObjStm /N 2 /First " + first + " /Filter /FlateDecode /Length "
                      + QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream")
            + trailer;
    };
    QTest::newRow("objstm first") << stream(big, "5 0 6 3 <<>>[1]");
    QTest::newRow("objstm negative first") << stream("-" + big, "5 0 6 3 <<>>[1]");
    QTest::newRow("objstm offsets") << stream("8", "5 " + big + " 6 " + big + " <<>>[1]");
    QTest::newRow("objstm numbers") << stream(QByteArray::number(2 * big.size() + 8), big + " 0 " + big + " 3 <<>>[1]");
}

void TestLimits::thousandsOfDigits()
{
    QFETCH(QByteArray, bytes);
    const QString path = fixture(QStringLiteral("digits.pdf"), bytes);

    QElapsedTimer clock;
    clock.start();
    repairFile(path);
    checkOneOutcome();

    // The own path as well, whatever the kit made of it.
    resetSharedState();
    {
        PdfRepair repair;
        ownPathWithKit(repair, path);
    }
    QVERIFY(within(clock, 10000));
}

void TestLimits::sparseSource_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("maxMs");

    // The own path keeps 32-bit offsets: 2 GiB and more is refused at once,
    // after the kit's turn.
    QTest::newRow("2 GiB") << (qint64(1) << 31) << true << 600000;
    // One byte less is scanned to the end, through the moving window.
    QTest::newRow("2 GiB less one byte") << PdfRepair::kMaxSourceSize << false << 600000;
}

void TestLimits::sparseSource()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    QFETCH(int, maxMs);

    const QString path = dir.filePath(QStringLiteral("sparse.pdf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(onePageStart());
        if (!file.resize(size))
            QSKIP("the file system takes no sparse file of 2 GiB");
    }

    {
        // Refused by its size, before any of it is read.
        const qint64 readBefore = bytesReadSoFar();
        PdfRepair repair;
        const ScanEnd end = repair.ScanSource(path);
        QCOMPARE(end == ScanEnd::CannotOpen, refused);
        if (refused)
            QVERIFY2(bytesReadSoFar() - readBefore < (qint64(1) << 20), QByteArray::number(bytesReadSoFar() - readBefore));
    }

    resetSharedState();
    QElapsedTimer clock;
    clock.start();
    repairFile(path);
    QVERIFY(within(clock, maxMs));
    checkOneOutcome();
    QFile::remove(path);
}

void TestLimits::validSourceOf2GiBOrMore()
{
    // A valid document past 2 GiB: its objects, a hole that nothing refers
    // to (sparse on disk, so no gigabytes are written), then its
    // cross-reference table. The kit loads it at once and its copy leaves the
    // hole out; only the own path refuses it.
    const QByteArray document = plainDocument(3);
    const qsizetype xref = document.lastIndexOf("xref\n0 ");
    const qint64 xrefAt = (qint64(1) << 31) + kMiB;
    QByteArray tail = document.mid(xref);
    tail.replace("startxref\n" + QByteArray::number(xref), "startxref\n" + QByteArray::number(xrefAt));
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(document.left(xref)), qint64(xref));
        if (!file.resize(xrefAt))
            QSKIP("the file system takes no sparse file of 2 GiB");
        QVERIFY(file.seek(xrefAt));
        QCOMPARE(file.write(tail), qint64(tail.size()));
    }
    QVERIFY(QFileInfo(path).size() > PdfRepair::kMaxSourceSize);

    {
        PdfRepair repair;
        QCOMPARE(repair.ScanSource(path), ScanEnd::CannotOpen);
    }
    resetSharedState();
    repairFile(path);
    checkOneOutcome();
    QCOMPARE(pageCounts, QList<int>{3});
    QVERIFY(QFileInfo(workFilePath(repairedNames.first())).size() < kMiB);
    QFile::remove(path);
}

void TestLimits::objectOfNearly2GiB_data()
{
    QTest::addColumn<bool>("boundRaised");
    QTest::newRow("the read stops at its bound") << false;
    QTest::newRow("past the bound, the allocation fails") << true;
}

// A catalog that runs on for nearly 2 GiB (a hole in a sparse file) would
// have the own path hold all of it. The read stops at its bound and the file
// fails; with the bound raised past it, the allocation fails under the
// address-space limit and the file fails all the same. Either way the
// process lives, and the same engine then repairs the next file.
void TestLimits::objectOfNearly2GiB()
{
    QFETCH(bool, boundRaised);
#ifdef PELLUMBRA_TEST_SANITIZED
    if (boundRaised)
        QSKIP("the sanitizer's shadow memory leaves no room for an address-space limit");
#endif
    const QString path = dir.filePath(QStringLiteral("long-catalog.pdf"));
    const QByteArray tail = ") >>\nendobj\n" + obj("2", kRoot) + obj("3", kPage) + "%%EOF\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kHead + "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Pad (");
        if (!file.resize(PdfRepair::kMaxSourceSize - tail.size()))
            QSKIP("the file system takes no sparse file of 2 GiB");
        QVERIFY(file.seek(PdfRepair::kMaxSourceSize - tail.size()));
        QCOMPARE(file.write(tail), qint64(tail.size()));
    }
    const auto removeIt = qScopeGuard([&path] { QFile::remove(path); });
    const QString next = fixture(QStringLiteral("next.pdf"), onePageStart() + "%%EOF\n");

    const auto repairBoth = [&] {
#ifndef PELLUMBRA_TEST_SANITIZED
        // A gigabyte above what the process has mapped so far: the bound
        // fits many times, the object does not.
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
        const struct rlimit limit {room, room};
        if (pages <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
#endif
        pdfkit_startup();
        kitInstance = pdfkit_new_instance();
        kitReady = true;
        PdfRepair repair;
        if (boundRaised)
            repair.maxObjectRead = qint64(4) << 30;
        PdfRepairTestAccess::repairOwnPath(repair, path);
        if (!(failedFile && !junkFile && pageCounts == QList<int>{0} && repairedNames.isEmpty()))
            return 1;
        // Failed by the bound, not by a failed allocation; or the other way.
        if (PdfRepairTestAccess::objectTooLarge(repair) == boundRaised)
            return 5;
        if (!QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*")}, QDir::Files | QDir::Hidden).isEmpty())
            return 2;
        resetSharedState();
        kitInstance = pdfkit_new_instance();
        kitReady = true;
        repair.maxObjectRead = PdfRepair::kMaxObjectRead;
        PdfRepairTestAccess::repairOwnPath(repair, next);
        return !failedFile && pageCounts == QList<int>{1} && repairedNames.size() == 1 ? 0 : 4;
    };
    const ChildRun run = inChild([&] {
        // An exception that escaped the engine would end the program.
        try {
            return repairBoth();
        } catch (...) {
            return 6;
        }
    });
    qInfo("peak +%lld MiB, %lld ms", static_cast<long long>(run.peakGrowthKiB / 1024), static_cast<long long>(run.ms));
    // 1: not failed as it should; 2: a copy left; 3: no limit set; 4: the
    // next file not repaired; 5: failed for another reason; 6: an exception
    // escaped; -1: it died.
    QCOMPARE(run.exitCode, 0);
    if (!boundRaised)
        QVERIFY2(run.peakGrowthKiB * 1024 < PdfRepair::kMaxObjectRead, QByteArray::number(run.peakGrowthKiB));
}

QTEST_GUILESS_MAIN(TestLimits)
#include "tst_limits.moc"
