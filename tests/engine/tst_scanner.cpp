/*
 * Drives PdfRepair::ScanSource over small PDF byte strings written to a temporary folder, and
 * checks how each scan ends and what it files: pages, Pages nodes, plain objects, the catalog, the
 * /Encrypt number and the scratch copies of Pages nodes. Each test builds its fixture from kHead
 * and obj(), scans it with a fresh PdfRepair, then reads the repair's lists together with the
 * shared globals encryptedFile, pageCounts, junkFile and stopRequested. init() resets those
 * globals before every slot. Other slots test SourceReader directly, the refusal of sources that
 * cannot be opened or are 2 GiB, a stop request, and that the source stays open read-only and
 * unchanged.
 */
#include "enginetestsupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace enginetest;
using ScanEnd = PdfRepair::ScanEnd;

// Registers ScanEnd so it can be a column type in the QTest data tables and be compared with
// QCOMPARE.
Q_DECLARE_METATYPE(PdfRepair::ScanEnd)

namespace {

// Header that every fixture starts with: a version line and a second comment line, 15 bytes in
// all. Offsets such as the startxref value below are counted from the start of these bytes.
const QByteArray kHead("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");

// Wraps a body as an object with generation 0 and LF line ends; obj("7", "(x)") gives "7 0
// obj\n(x)\nendobj\n", 19 bytes.
QByteArray obj(const QByteArray &number, const QByteArray &body)
{
    return number + " 0 obj\n" + body + "\nendobj\n";
}

// Packs expected numbers with PackDigits, as the scanner's stored numbers are packed, so that
// "12", or "12 " with a blank, compares equal to what ScanSource filed.
qint64 key(const QByteArray &text)
{
    return PackDigits(static_cast<int>(text.size()), text.constData());
}

// A Page dictionary with /Parent, /MediaBox and /Contents, which the scan files as a page; the row
// below whose page has neither /MediaBox nor /Contents files nothing.
const QByteArray kPage("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R>>");

} // namespace

// Fixtures from all slots share one temporary folder and get distinct names from fileCounter.
class TestScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void scan_data();
    void scan();
    void objectHeaderPositions();
    void typeNames_data();
    void typeNames();
    void samePageNumberTwice();
    void scratchRecordsLieEndToEnd();
    void cannotOpen_data();
    void cannotOpen();
    void readerTellsFailedReads_data();
    void readerTellsFailedReads();
    void sourceOf2GiBIsRefused();
    void stopEndsScanAndClosesFiles();
    void sourceIsNeverModified();

private:
    QTemporaryDir dir;
    int fileCounter = 0;
    // Writes the bytes to f1.pdf, f2.pdf and so on in the temporary folder, and returns the path
    // that writeFile gives back.
    QString fixture(const QByteArray &bytes)
    {
        return writeFile(dir.filePath(QStringLiteral("f%1.pdf").arg(++fileCounter)), bytes);
    }
};

void TestScanner::initTestCase()
{
    QVERIFY(dir.isValid());
    // A failure in initTestCase ends the run before any slot, since no fixture could be written.
    QVERIFY(useTempFolder(dir));
}

void TestScanner::init()
{
    // Clears the shared globals before each slot, because scan() and others compare encryptedFile,
    // pageCounts and junkFile, which an earlier scan leaves set.
    resetSharedState();
}

void TestScanner::scan_data()
{
    // Columns: the source bytes; the expected ScanEnd; the number of filed pages, checked on both
    // pageList and pageNumbers; the number of plain objects; the /Encrypt number as text, empty
    // for 0; the encryptedFile flag; the expected pageCounts list; and the junkFile flag.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ScanEnd>("end");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("plainObjects");
    QTest::addColumn<QByteArray>("encrypt");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<bool>("junk");

    const QByteArray page = obj("4", kPage);
    // Empty and tiny inputs complete without filing anything, rather than failing.
    QTest::newRow("empty file") << QByteArray() << ScanEnd::Completed << 0 << 0 << QByteArray() << false << QList<int>() << false;
    QTest::newRow("one byte") << QByteArray("%") << ScanEnd::Completed << 0 << 0 << QByteArray() << false << QList<int>() << false;
    // These 14 bytes hold a header and an object header, yet the scan files nothing and completes.
    // A longer file whose last object is cut off ends Truncated instead.
    QTest::newRow("14 bytes: neither pass runs") << QByteArray("%PDF-1\n1 0 obj") << ScanEnd::Completed << 0 << 0 << QByteArray() << false << QList<int>() << false;
    QTest::newRow("one page, one plain object")
        << kHead + page + obj("7", "<</Length 0>>") + "trailer\n<</Root 1 0 R>>\n%%EOF\n"
        << ScanEnd::Completed << 1 << 1 << QByteArray() << false << QList<int>() << false;
    // An /Encrypt in the trailer ends the scan as Encrypted, with no pages filed, not even the
    // page before it, and records a page count of 0.
    QTest::newRow("/Encrypt after trailer")
        << kHead + page + "trailer\n<</Root 1 0 R/Encrypt 5 0 R>>\n%%EOF\n"
        << ScanEnd::Encrypted << 0 << 0 << QByteArray("5") << true << QList<int>{0} << false;
    // Only the first trailer's /Encrypt counts: the number stays 5, not 9.
    QTest::newRow("second /Encrypt after trailer changes nothing")
        << kHead + page + "trailer\n<</Encrypt 5 0 R>>\ntrailer\n<</Encrypt 9 0 R>>\n%%EOF\n"
        << ScanEnd::Encrypted << 0 << 0 << QByteArray("5") << true << QList<int>{0} << false;
    // A nine-character value is not taken as the /Encrypt number, so the scan completes and keeps
    // the page.
    QTest::newRow("/Encrypt value of nine characters ignored")
        << kHead + page + "trailer\n<</Encrypt 123456789 0 R>>\n%%EOF\n"
        << ScanEnd::Completed << 1 << 0 << QByteArray() << false << QList<int>() << false;
    // An /Encrypt inside an ordinary object sets encryptNumber to 6 but not the encrypted flag,
    // and object 3 still counts as a plain object.
    QTest::newRow("/Encrypt inside an object only")
        << kHead + obj("3", "<</Encrypt 6 0 R>>") + page + "trailer\n<<>>\n%%EOF\n"
        << ScanEnd::Completed << 1 << 1 << QByteArray("6") << false << QList<int>() << false;

    // A file with a cross-reference stream keeps its trailer entries in the
    // stream's dictionary, in any order.
    const QByteArray xrefEnd = "startxref\n" + QByteArray::number(kHead.size() + page.size()) + "\n%%EOF\n";
    // xrefEnd points startxref at the byte after kHead and the page, where object 6 starts. Here
    // the /Encrypt sits in a /Type/XRef dictionary and the scan ends Encrypted. Unlike in the
    // trailer rows, the page stays filed, and the cross-reference stream is not counted as a plain
    // object.
    QTest::newRow("/Encrypt in a cross-reference stream's dictionary")
        << kHead + page + obj("6", "<</Type/XRef/Size 7/Root 1 0 R/Encrypt 5 0 R/Length 0>>stream\n\nendstream") + xrefEnd
        << ScanEnd::Encrypted << 1 << 0 << QByteArray("5") << true << QList<int>{0} << false;
    // The keys may come in any order, so /Encrypt is caught even when it precedes /Type /XRef.
    QTest::newRow("/Encrypt before /Type /XRef, as qpdf writes it")
        << kHead + page + obj("6", "<< /Encrypt 5 0 R /Length 0 /Root 1 0 R /Type /XRef >>\nstream\n\nendstream") + xrefEnd
        << ScanEnd::Encrypted << 1 << 0 << QByteArray("5") << true << QList<int>{0} << false;
    // encryptNumber keeps the first value seen, 6 from object 3, while the cross-reference
    // stream's /Encrypt still sets the encrypted flag.
    QTest::newRow("/Encrypt in an object, then in a cross-reference stream's dictionary: the first number stays")
        << kHead + obj("3", "<</Encrypt 6 0 R>>") + page + obj("7", "<</Type/XRef/Encrypt 5 0 R>>stream\n\nendstream") + xrefEnd
        << ScanEnd::Encrypted << 1 << 1 << QByteArray("6") << true << QList<int>{0} << false;
    // /Length 15 covers "/Encrypt 5 0 R\n", so that /Encrypt lies in stream data. It counts as one
    // inside an object: it gives the number 5 but not the encrypted flag.
    QTest::newRow("/Encrypt in a cross-reference stream's data is inside an object")
        << kHead + page + obj("6", "<</Type/XRef/Length 15>>stream\n/Encrypt 5 0 R\nendstream") + xrefEnd
        << ScanEnd::Completed << 1 << 0 << QByteArray("5") << false << QList<int>() << false;
    // Nine characters are refused in a cross-reference dictionary too, leaving the number at 0.
    QTest::newRow("/Encrypt value of nine characters in a cross-reference stream ignored")
        << kHead + page + obj("6", "<</Type/XRef/Encrypt 123456789 0 R>>stream\n\nendstream") + xrefEnd
        << ScanEnd::Completed << 1 << 0 << QByteArray() << false << QList<int>() << false;
    // Only a /Type/XRef dictionary is read like a trailer. A /Metadata stream is a plain object,
    // and its /Encrypt sets the number alone.
    QTest::newRow("/Encrypt in a dictionary of another type is inside an object")
        << kHead + page + obj("6", "<</Type/Metadata/Encrypt 5 0 R>>stream\n\nendstream") + xrefEnd
        << ScanEnd::Completed << 1 << 1 << QByteArray("5") << false << QList<int>() << false;
    // A header number of nine characters stops the pass: object 8 after it is not filed, but the
    // page before it is.
    QTest::newRow("number of nine characters ends the pass, earlier objects stay")
        << kHead + page + obj("123456789", "<<>>") + obj("8", "<<>>") + "%%EOF\n"
        << ScanEnd::Completed << 1 << 0 << QByteArray() << false << QList<int>() << false;
    // An object with no endobj before the end of the file ends the scan as Truncated and keeps
    // what was filed before it.
    QTest::newRow("object cut off by the end of the file")
        << kHead + page + "9 0 obj\n<</Type/Page/MediaBox[0 0 1 1]"
        << ScanEnd::Truncated << 1 << 0 << QByteArray() << false << QList<int>() << false;
    // A catalog with /Collection ends the scan as Collection, files no pages and sets junkFile.
    QTest::newRow("catalog of a portfolio")
        << kHead + obj("1", "<</Type/Catalog/Pages 2 0 R/Collection 3 0 R>>") + page + "%%EOF\n"
        << ScanEnd::Collection << 0 << 0 << QByteArray() << false << QList<int>() << true;
    // The page has /Parent but neither /MediaBox nor /Contents, and it is filed neither as a page
    // nor as a plain object.
    QTest::newRow("page without MediaBox or Contents is not filed")
        << kHead + obj("4", "<</Type/Page/Parent 2 0 R>>") + "trailer\n<<>>\n%%EOF\n"
        << ScanEnd::Completed << 0 << 0 << QByteArray() << false << QList<int>() << false;
    // An object typed /XRef is dropped even without a stream, while the untyped string object 7 is
    // kept as plain.
    QTest::newRow("cross-reference stream dropped, untyped object kept")
        << kHead + obj("6", "<</Type/XRef/Size 3>>") + obj("7", "(text)") + "%%EOF\n"
        << ScanEnd::Completed << 0 << 1 << QByteArray() << false << QList<int>() << false;

    // Hostile shapes: each must end in one of the six ways, quickly.
    QByteArray objs = kHead;
    // 100,000 copies of " obj" follow the header: 400,000 bytes of keywords with no number before
    // any of them. The scan must still end promptly, as one object that never ended.
    for (int i = 0; i < 100000; ++i)
        objs += " obj";
    QTest::newRow("nothing but \" obj\": one object never ended") << objs << ScanEnd::Truncated << 0 << 0 << QByteArray() << false << QList<int>() << false;
    // A keyword cut off by the end of the file inside an open object ends the scan as Truncated.
    // The same keywords after "trailer" end it as Completed, and no /Encrypt number is taken.
    QTest::newRow("keywords in the last bytes: /Type")
        << kHead + page + "5 0 obj\n<</Type" << ScanEnd::Truncated << 1 << 0 << QByteArray() << false << QList<int>() << false;
    QTest::newRow("keywords in the last bytes: /Parent")
        << kHead + page + "5 0 obj\n<</Parent" << ScanEnd::Truncated << 1 << 0 << QByteArray() << false << QList<int>() << false;
    QTest::newRow("keywords in the last bytes: /Encrypt")
        << kHead + page + "5 0 obj\n<</Encrypt" << ScanEnd::Truncated << 1 << 0 << QByteArray() << false << QList<int>() << false;
    QTest::newRow("keywords in the last bytes: trailer")
        << kHead + page + "trailer" << ScanEnd::Completed << 1 << 0 << QByteArray() << false << QList<int>() << false;
    QTest::newRow("keywords in the last bytes: trailer /Encrypt")
        << kHead + page + "trailer\n<</Encrypt" << ScanEnd::Completed << 1 << 0 << QByteArray() << false << QList<int>() << false;
    // Numbers too long to file, in /Pages, /Parent and /Encrypt, are passed over. The page is
    // still filed, object 5 stays a plain object and encryptNumber remains 0.
    QTest::newRow("long numbers everywhere")
        << kHead + obj("1", "<</Type/Catalog/Pages 1234567890123 0 R>>")
               + obj("4", "<</Type /Page /Parent 123456789012 0 R /MediaBox [0 0 1 1]>>")
               + obj("5", "<</Type /AVeryLongTypeName /Encrypt 99999999999 0 R>>") + "%%EOF\n"
        << ScanEnd::Completed << 1 << 1 << QByteArray() << false << QList<int>() << false;
    // An endobj that forms the file's last bytes still closes object 7, which is filed as plain.
    QTest::newRow("endobj without a line end at the end of the file")
        << kHead + page + "7 0 obj\n(x)\nendobj" << ScanEnd::Completed << 1 << 1 << QByteArray() << false << QList<int>() << false;
}

// Scans each row's fixture with a fresh PdfRepair, then compares the repair's lists and number,
// and the shared globals that the scan sets.
void TestScanner::scan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ScanEnd, end);
    QFETCH(int, pages);
    QFETCH(int, plainObjects);
    QFETCH(QByteArray, encrypt);
    QFETCH(bool, encrypted);
    QFETCH(QList<int>, counts);
    QFETCH(bool, junk);

    PdfRepair repair;
    QCOMPARE(repair.ScanSource(fixture(bytes)), end);
    QCOMPARE(repair.pageList.size(), pages);
    // pageNumbers grows along with pageList, so both hold one entry per filed page.
    QCOMPARE(repair.pageNumbers.size(), pages);
    QCOMPARE(repair.objects.size(), plainObjects);
    // An empty encrypt column expects 0. Otherwise the text is packed the way the scanner packs
    // numbers.
    QCOMPARE(repair.encryptNumber, encrypt.isEmpty() ? qint64(0) : key(encrypt));
    QCOMPARE(encryptedFile, encrypted);
    QCOMPARE(pageCounts, counts);
    QCOMPARE(junkFile, junk);
}

void TestScanner::objectHeaderPositions()
{
    // "12 0 obj" right after a line end: number 12, start at the "1".
    const QByteArray prefix = kHead + "junk line\n";
    // prefix is kHead plus "junk line\n", 25 bytes, so object 12 starts at 25. Its 25 bytes end in
    // "endobj\n", which puts the recorded end on the final "j" at 25 + 23 = 48. The second header
    // has generation 10.
    const QByteArray bytes = prefix + obj("12", "<</A 1>>") + "12 10 obj\n<<>>\nendobj\n" + "%%EOF\n";
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(fixture(bytes)), ScanEnd::Completed);
    // Both objects are plain, as neither has a /Type.
    QCOMPARE(repair.objects.size(), 2);
    QCOMPARE(repair.objects.at(0).number, key("12"));
    QCOMPARE(repair.objects.at(0).start, qint64(prefix.size()));
    // The last byte before the line end after "endobj".
    QCOMPARE(repair.objects.at(0).end, qint64(prefix.size() + obj("12", "<</A 1>>").size() - 2));
    // A two-character generation leaves a blank in the number.
    QCOMPARE(repair.objects.at(1).number, key("12 "));
}

// Each body becomes object 4. The parent column is the expected /Parent number as text, empty for
// 0.
void TestScanner::typeNames_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("nodes");
    QTest::addColumn<QByteArray>("parent");
    QTest::newRow("/Type /Page") << QByteArray("<</Type /Page /Parent 3 0 R /Contents 5 0 R>>") << 1 << 0 << QByteArray("3");
    QTest::newRow("/Type/Page") << QByteArray("<</Type/Page/MediaBox[0 0 1 1]>>") << 1 << 0 << QByteArray();
    // A /Type /Annot inside the page's /Annots array does not replace the first /Type.
    QTest::newRow("later /Type /Annot keeps Page") << QByteArray("<</Type/Page/Annots[<</Type /Annot>>]/Contents 5 0 R>>") << 1 << 0 << QByteArray();
    QTest::newRow("/Type/Pages") << QByteArray("<</Type/Pages/Kids[]/Count 0>>") << 0 << 1 << QByteArray();
    // A line end right after /Parent leaves the parent unread, so it is 0, although the page is
    // still filed.
    QTest::newRow("/Parent followed by a line end") << QByteArray("<</Type/Page/Parent\n3 0 R/Contents 5 0 R>>") << 1 << 0 << QByteArray();
}

// A /Type/Pages body fills pagesNodes instead of pageList.
void TestScanner::typeNames()
{
    QFETCH(QByteArray, body);
    QFETCH(int, pages);
    QFETCH(int, nodes);
    QFETCH(QByteArray, parent);
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(fixture(kHead + obj("4", body) + "%%EOF\n")), ScanEnd::Completed);
    QCOMPARE(repair.pageList.size(), pages);
    QCOMPARE(repair.pagesNodes.size(), nodes);
    // The parent is checked only when a page was filed, since first() needs an entry.
    if (pages)
        QCOMPARE(repair.pageList.first().parent, parent.isEmpty() ? qint64(0) : key(parent));
}

void TestScanner::samePageNumberTwice()
{
    const QByteArray first = obj("4", kPage);
    // Object 4 appears twice, with the catalog between the copies. Only one page is filed, and it
    // is the later copy, found by the last index of "4 0 obj".
    const QByteArray bytes = kHead + first + obj("1", "<</Type/Catalog/Pages 2 0 R>>") + obj("4", kPage) + "%%EOF\n";
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(fixture(bytes)), ScanEnd::Completed);
    QCOMPARE(repair.pageList.size(), 1);
    const qint64 secondStart = bytes.lastIndexOf("4 0 obj");
    QCOMPARE(repair.pageList.first().start, secondStart);
    QCOMPARE(repair.pageList.first().parent, key("2"));
    QCOMPARE(repair.catalog.number, key("1"));
    // The root Pages number comes from the catalog's /Pages entry, 2.
    QCOMPARE(repair.rootPagesNumber, key("2"));
}

void TestScanner::scratchRecordsLieEndToEnd()
{
    // Copies of 40, 50 and 60 bytes (object text plus the first line-end byte).
    auto node = [](const QByteArray &number, int copyLength) {
        QByteArray body = "<</Type/Pages/Kids[]";
        // For number "2", fixed is 1 + 7 + 7 + 1 = 16. The body starts at 20 bytes, so 40 − 16 −
        // 20 − 2 = 2 blanks go before ">>", and the object text plus one line-end byte comes to
        // exactly 40.
        const int fixed = number.size() + 7 + 7 + 1; // "N 0 obj\n", "\nendobj", the first line-end byte
        body += QByteArray(copyLength - fixed - body.size() - 2, ' ') + ">>";
        return obj(number, body);
    };
    const QByteArray bytes = kHead + node("2", 40) + node("3", 50) + node("9", 60) + "%%EOF\n";
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(fixture(bytes)), ScanEnd::Completed);
    // Each Pages node gets one record, each starting where the last ended: 0–40, 40–90 and 90–150.
    QCOMPARE(repair.scratchPages.size(), 3);
    QCOMPARE(repair.scratchPages.at(0).start, qint64(0));
    QCOMPARE(repair.scratchPages.at(0).end, qint64(40));
    QCOMPARE(repair.scratchPages.at(1).start, qint64(40));
    QCOMPARE(repair.scratchPages.at(1).end, qint64(90));
    QCOMPARE(repair.scratchPages.at(2).start, qint64(90));
    QCOMPARE(repair.scratchPages.at(2).end, qint64(150));
    // The scratch file is a stdio stream, so its buffer is flushed before the size on disk is
    // read.
    std::fflush(repair.scratchFile.get());
    QCOMPARE(QFileInfo(repair.scratchPath).size(), qint64(150));
}

void TestScanner::cannotOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << QString("missing");
    QTest::newRow("a folder") << QString("folder");
    // Opening a FIFO that has no writer blocks a plain open for reading; the scan must refuse it
    // instead.
    QTest::newRow("a FIFO never blocks the scan") << QString("fifo");
    QTest::newRow("no read permission") << QString("unreadable");
}

void TestScanner::cannotOpen()
{
    QFETCH(QString, kind);
    QString path = dir.filePath("special-" + kind);
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "unreadable") {
        // Permission bits do not stop root, so the unreadable case cannot be set up.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        writeFile(path, kHead + obj("4", kPage));
        // Only the owner's write bit remains, so opening the file for reading fails.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    // Every kind must end as CannotOpen, with the same descriptors open as before and no scratch
    // file left.
    const auto before = openDescriptors();
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), ScanEnd::CannotOpen);
    QCOMPARE(openDescriptors(), before);
    QVERIFY(!repair.scratchFile);
}

void TestScanner::readerTellsFailedReads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size"); // as the reader was told at the open
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("failed");
    // Byte 9 of the 10-byte file comes back as '9'. Byte 10, just past its end, comes back as 0,
    // without failure.
    QTest::newRow("whole file") << "file" << qint64(10) << qint64(9) << false;
    QTest::newRow("past its end") << "file" << qint64(10) << qint64(10) << false;
    // The reader is told 100 bytes but finds 10. Byte 5 still comes back as '5', yet failed() is
    // set.
    QTest::newRow("file shorter than at its open") << "file" << qint64(100) << qint64(5) << true;
    QTest::newRow("read error") << "folder" << qint64(100) << qint64(0) << true;
}

// A read that fails, or finds fewer bytes than the file had at its open, is
// told: the zeros the reader gives then are not the file's.
void TestScanner::readerTellsFailedReads()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(qint64, at);
    QFETCH(bool, failed);
    // The folder row reads the temporary folder itself; every other row reads a fresh file holding
    // "0123456789".
    const QString path = kind == QLatin1String("folder") ? dir.path() : fixture("0123456789");
    // A folder opens for reading, and every read of it fails.
    SourceReader reader(FileDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY)), size);
    const unsigned char byte = reader.at(at);
    QCOMPARE(reader.failed(), failed);
    // Within the file's 10 bytes, the value is the digit at that index; past them, or for the
    // folder, it is 0.
    if (kind == QLatin1String("file") && at < 10)
        QCOMPARE(byte, static_cast<unsigned char>('0' + at));
    else
        QCOMPARE(byte, static_cast<unsigned char>(0));
}

void TestScanner::sourceOf2GiBIsRefused()
{
    const QString path = dir.filePath("sparse.pdf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kHead + obj("4", kPage));
    // resize() extends the file to exactly 2^31 bytes without writing them, so no 2 GiB of disk is
    // needed. Where that fails, the test is skipped.
    if (!file.resize(qint64(1) << 31))
        QSKIP("the file system takes no sparse file of 2 GiB");
    file.close();
    // Refused by its size, before any of it is read.
    const qint64 readBefore = bytesReadSoFar();
    QVERIFY(readBefore >= 0);
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), ScanEnd::CannotOpen);
    // Fewer than 1 MiB read during the scan shows that the size alone caused the refusal. The
    // message gives the count read.
    QVERIFY2(bytesReadSoFar() - readBefore < (qint64(1) << 20), QByteArray::number(bytesReadSoFar() - readBefore));
    QFile::remove(path);
}

void TestScanner::stopEndsScanAndClosesFiles()
{
    const QString path = fixture(kHead + obj("4", kPage) + "%%EOF\n");
    const auto before = openDescriptors();
    // The stop is requested before the scan begins. The scan must still close what it opened,
    // create no scratch file and record no page count.
    stopRequested = true;
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), ScanEnd::Stopped);
    QVERIFY(!repair.scratchFile);
    QCOMPARE(openDescriptors(), before);
    QVERIFY(pageCounts.isEmpty());
    // Cleared so that later slots scan normally.
    stopRequested = false;
}

void TestScanner::sourceIsNeverModified()
{
    const QByteArray bytes = kHead + obj("1", "<</Type/Catalog/Pages 2 0 R>>") + obj("2", "<</Type/Pages/Kids[4 0 R]/Count 1>>")
        + obj("4", kPage) + "%%EOF\n";
    const QString path = fixture(bytes);
    // A time stamp in the past, which any write would move to now.
    const QDateTime modified(QDate(2001, 2, 3), QTime(4, 5, 6));
    {
        QFile stamp(path);
        // Opening for reading and writing sets the time without writing a byte, and the block
        // closes the file before the scan.
        QVERIFY(stamp.open(QIODevice::ReadWrite) && stamp.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    {
        PdfRepair repair;
        // The repair stays alive inside this block, so its open descriptor on the source can be
        // inspected.
        QCOMPARE(repair.ScanSource(path), ScanEnd::Completed);
        // The scan keeps the source open for the writer: read-only.
        const QList<int> open = descriptorsOn(path);
        // Exactly one descriptor refers to the source, and its access mode bits are O_RDONLY.
        QCOMPARE(open.size(), 1);
        QCOMPARE(::fcntl(open.first(), F_GETFL) & O_ACCMODE, O_RDONLY);
    }
    // After the repair is destroyed, the bytes and the modification time must match what was
    // written and stamped.
    QCOMPARE(readFile(path), bytes);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"
