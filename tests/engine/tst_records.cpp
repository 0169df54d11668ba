/*
 * Unit tests for the repair engine's record helpers, each driven by a Qt Test data table: packing
 * digit text into a 64-bit key and back, byte search, dictionary length, hex output, page lookups,
 * building the object map, allocating object numbers and naming repaired copies. Most tests build
 * a fresh PdfRepair and set its public fields directly. nextFreeNumber instead fills the page list
 * by scanning a small generated file. freeCopyNameNumbersATakenName works through shared state
 * (repairedNames) and real files in a temporary folder. Each _data slot supplies the rows that its
 * partner slot reads back with QFETCH.
 */
#include "enginetestsupport.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdio>

using namespace enginetest;

// Qt Test runs each slot once per row added by the _data slot of the same name.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void packAndUnpack_data();
    void packAndUnpack();
    void findBytes_data();
    void findBytes();
    void dictionaryLength_data();
    void dictionaryLength();
    void writeHex_data();
    void writeHex();
    void writeHexToScratch();
    void findPageOnEmptyList();
    void buildObjectMapKeepsLaterRecord();
    void nextFreeNumber_data();
    void nextFreeNumber();
    void allocateNumberGivesCatalogItsOwnNumber();
    void allocateNumberOnEmptyMap();
    void allocateNumberPastEveryNumber_data();
    void allocateNumberPastEveryNumber();
    void repairedCopyName_data();
    void repairedCopyName();
    void freeCopyNameNumbersATakenName();
};

// Packs a C string into the key form using its byte length; for example, key("12") is 0x3132, as
// the first packAndUnpack row checks.
static qint64 key(const char *text)
{
    return PackDigits(static_cast<int>(qstrlen(text)), text);
}

void TestRecords::packAndUnpack_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("packed");
    QTest::addColumn<QByteArray>("unpacked");
    // The first byte lands in the highest place: '1' is 0x31 and '2' is 0x32, which gives 0x3132.
    QTest::newRow("two digits, first most significant") << QByteArray("12") << qint64(0x3132) << QByteArray("12");
    QTest::newRow("type name") << QByteArray("Page") << qint64(0x50616765) << QByteArray("Page");
    // Eight characters fill all 64 bits of the key.
    QTest::newRow("eight characters") << QByteArray("12345678") << qint64(0x3132333435363738) << QByteArray("12345678");
    // Empty text packs to 0, but 0 unpacks as "0", so this round trip is not exact.
    QTest::newRow("nothing is key 0, unpacked as 0") << QByteArray() << qint64(0) << QByteArray("0");
    // A trailing blank is packed as 0x20 like any other byte.
    QTest::newRow("a number with its generation's blank") << QByteArray("12 ") << qint64(0x313220) << QByteArray("12 ");
}

void TestRecords::packAndUnpack()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, packed);
    QFETCH(QByteArray, unpacked);
    QCOMPARE(PackDigits(static_cast<int>(text.size()), text.constData()), packed);
    QCOMPARE(UnpackDigits(packed), unpacked);
}

void TestRecords::findBytes_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("expected");
    QTest::newRow("at position 0") << QByteArray("/Pages 3") << QByteArray("/Pages") << 0;
    QTest::newRow("in the middle") << QByteArray("<</Kids [1]>>") << QByteArray("/Kids") << 2;
    // The search stops one byte short of the end: "/Kids" ending on byte 7 of "abc/Kids" gives -1,
    // yet adding ">" makes it found at 3.
    QTest::newRow("ending on the last byte is not found") << QByteArray("abc/Kids") << QByteArray("/Kids") << -1;
    QTest::newRow("ending one before the last byte") << QByteArray("abc/Kids>") << QByteArray("/Kids") << 3;
    // An empty pattern matches at once, at position 0.
    QTest::newRow("empty pattern") << QByteArray("abc") << QByteArray() << 0;
    QTest::newRow("pattern longer than buffer") << QByteArray("ab") << QByteArray("abc") << -1;
    QTest::newRow("whole buffer at position 0") << QByteArray("abc") << QByteArray("abc") << 0;
    QTest::newRow("absent") << QByteArray("<</Type/Page>>") << QByteArray("/Parent") << -1;
}

void TestRecords::findBytes()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, pattern);
    QFETCH(int, expected);
    // Only the buffer's length is passed; the pattern is taken as a NUL-terminated string.
    QCOMPARE(FindBytes(buffer.constData(), pattern.constData(), buffer.size()), expected);
}

void TestRecords::dictionaryLength_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("expected");
    // All 27 bytes count in mode 1, while mode 2 in the next row yields 0.
    QTest::newRow("plain text, whole length") << QByteArray("<</Type/Pages/Kids[4 0 R]>>") << 1 << qint64(27);
    QTest::newRow("other mode") << QByteArray("<<>>") << 2 << qint64(0);
    QTest::newRow("empty") << QByteArray() << 1 << qint64(0);
    // For a submit-form action the length ends at the string's closing parenthesis, passing the
    // escaped backslash; the tail is excluded.
    QTest::newRow("submit-form string cut at its close")
        << QByteArray("<</S/SubmitForm>>(ab\\cd)tail-not-copied") << 1 << qint64(qstrlen("<</S/SubmitForm>>(ab\\cd)"));
    // "<</Type/Link>>(abc" is 18 bytes: with no close, the whole text counts.
    QTest::newRow("link string without a close keeps the text")
        << QByteArray("<</Type/Link>>(abc") << 1 << qint64(18);
}

void TestRecords::dictionaryLength()
{
    QFETCH(QByteArray, text);
    QFETCH(int, mode);
    QFETCH(qint64, expected);
    PdfRepair repair;
    const qint64 length = repair.DictionaryLength(text, mode);
    QCOMPARE(length, expected);
    // Whatever the mode, the length never exceeds the input.
    QVERIFY(length <= text.size());
}

void TestRecords::writeHex_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("CR LF") << QByteArray("0D0A") << QByteArray("\r\n");
    // A lone trailing digit is dropped: "0D0" writes only 0x0D.
    QTest::newRow("trailing odd digit ignored") << QByteArray("0D0") << QByteArray("\r");
    QTest::newRow("lower case") << QByteArray("e2e3") << QByteArray("\xe2\xe3");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestRecords::writeHex()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("out");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    PdfRepair repair;
    // The writer is pointed at the temp file's descriptor; flushOutput must succeed before close,
    // or readFile would find the bytes missing.
    PdfRepairTestAccess::attachOutput(repair, file.handle());
    repair.WriteHex(hex.constData());
    QVERIFY(PdfRepairTestAccess::flushOutput(repair));
    file.close();
    QCOMPARE(readFile(path), bytes);
}

void TestRecords::writeHexToScratch()
{
    PdfRepair repair;
    // A std::tmpfile stands as scratch file; writeToScratch routes WriteHex there instead of the
    // output.
    repair.scratchFile.reset(std::tmpfile());
    QVERIFY(repair.scratchFile);
    repair.writeToScratch = true;
    repair.WriteHex("2030206F626A0D");
    repair.writeToScratch = false;
    std::rewind(repair.scratchFile.get());
    char buf[16] = {};
    // Fourteen hex digits give seven bytes, and nothing more was written.
    QCOMPARE(std::fread(buf, 1, sizeof buf, repair.scratchFile.get()), size_t(7));
    QCOMPARE(QByteArray(buf, 7), QByteArray(" 0 obj\r"));
}

void TestRecords::findPageOnEmptyList()
{
    PdfRepair repair;
    // found is preset true to show that both lookups clear it when the page list is empty.
    repair.found = true;
    QCOMPARE(repair.FindPage(key("4")), qint64(0));
    QVERIFY(!repair.found);
    QCOMPARE(repair.FindPagesNode(key("4")), qint64(0));
    QVERIFY(!repair.found);
}

void TestRecords::buildObjectMapKeepsLaterRecord()
{
    PdfRepair repair;
    // Key 7 appears twice; the map keeps two entries, and the later record (start 50) replaces the
    // earlier.
    repair.objects = {ObjectRecord{key("7"), 10, 20}, ObjectRecord{key("3"), 30, 40}, ObjectRecord{key("7"), 50, 60}};
    repair.BuildObjectMap();
    QCOMPARE(repair.objectMap.size(), 2);
    QCOMPARE(repair.objectMap.value(key("7")).start, qint64(50));
}

void TestRecords::nextFreeNumber_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QList<QByteArray>>("pages");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("19 gives 20") << QByteArray("19") << QList<QByteArray>() << QByteArray("20");
    QTest::newRow("99 carries to 100") << QByteArray("99") << QList<QByteArray>() << QByteArray("100");
    QTest::newRow("9 gives 10") << QByteArray("9") << QList<QByteArray>() << QByteArray("10");
    QTest::newRow("skips Page numbers") << QByteArray("3") << QList<QByteArray>{"4", "5"} << QByteArray("6");
    QTest::newRow("no number gives 1") << QByteArray() << QList<QByteArray>() << QByteArray("1");
    // Counting goes on from the leading digits: "12 " gives 13.
    QTest::newRow("not digits: counts on from leading digits") << QByteArray("12 ") << QList<QByteArray>() << QByteArray("13");
    // With no digit the count starts from 0; 1 is a Page number, so 2 is returned.
    QTest::newRow("no digit at all") << QByteArray("R>") << QList<QByteArray>{"1"} << QByteArray("2");
    // Past 99999999 the next number would need nine bytes; counting starts again low, skipping
    // Pages 1 and 2, and gives 3.
    QTest::newRow("beyond 8 digits starts again low") << QByteArray("99999999") << QList<QByteArray>{"1", "2"} << QByteArray("3");
}

void TestRecords::nextFreeNumber()
{
    QFETCH(QByteArray, from);
    QFETCH(QList<QByteArray>, pages);
    QFETCH(QByteArray, expected);
    PdfRepair repair;
    // Pages are filed through a scan in real use; here the index is built
    // by scanning a tiny file with those Page objects.
    QTemporaryDir dir;
    // Sends the engine's working files into dir, so the scan's scratch files land there.
    QVERIFY(useTempFolder(dir));
    QList<QByteArray> bodies;
    QByteArray file("%PDF-1.4\n%....\n");
    for (const QByteArray &page : pages)
        file += page + " 0 obj\n<</Type/Page/MediaBox[0 0 1 1]>>\nendobj\n";
    file += "trailer\n<<>>\n%%EOF\n";
    const QString path = writeFile(dir.filePath("pages.pdf"), file);
    QCOMPARE(repair.ScanSource(path), PdfRepair::ScanEnd::Completed);
    // Confirms the scan filed every Page before NextFreeNumber is checked against them.
    QCOMPARE(repair.pageList.size(), pages.size());
    QCOMPARE(UnpackDigits(repair.NextFreeNumber(from.isEmpty() ? 0 : key(from.constData()))), expected);
}

void TestRecords::allocateNumberGivesCatalogItsOwnNumber()
{
    PdfRepair repair;
    repair.objects = {ObjectRecord{key("8"), 0, 1}, ObjectRecord{key("12"), 2, 3}};
    // The highest number is 12: the first call gives 13 and stores it as newPagesNumber, the
    // second 14 as newCatalogNumber.
    const qint64 pagesRoot = repair.AllocateNumber(1);
    const qint64 catalogNumber = repair.AllocateNumber(2);
    QCOMPARE(UnpackDigits(pagesRoot), QByteArray("13"));
    QCOMPARE(UnpackDigits(catalogNumber), QByteArray("14"));
    QCOMPARE(repair.newPagesNumber, pagesRoot);
    QCOMPARE(repair.newCatalogNumber, catalogNumber);
}

void TestRecords::allocateNumberOnEmptyMap()
{
    PdfRepair repair;
    // With no objects, numbering starts at 1.
    QCOMPARE(UnpackDigits(repair.AllocateNumber(1)), QByteArray("1"));
    QCOMPARE(UnpackDigits(repair.AllocateNumber(2)), QByteArray("2"));
}

void TestRecords::allocateNumberPastEveryNumber_data()
{
    QTest::addColumn<QList<QByteArray>>("numbers");
    QTest::addColumn<QByteArray>("pagesRoot");
    QTest::addColumn<QByteArray>("catalog");
    // Keys that are not numbers, such as "% Dele", are passed over.
    QTest::newRow("a header read from a comment line is no number") << QList<QByteArray>{"7", "% Dele"} << QByteArray("8") << QByteArray("9");
    QTest::newRow("a number with a two-character generation's blank") << QList<QByteArray>{"8", "12 "} << QByteArray("13") << QByteArray("14");
    // "007" counts as 7, so 10 is the highest and 11 comes next.
    QTest::newRow("numbers compare by value, leading zeros and all") << QList<QByteArray>{"007", "10"} << QByteArray("11") << QByteArray("12");
    QTest::newRow("nothing but keys that are no number") << QList<QByteArray>{"R>", "% Dele"} << QByteArray("1") << QByteArray("2");
}

void TestRecords::allocateNumberPastEveryNumber()
{
    QFETCH(QList<QByteArray>, numbers);
    QFETCH(QByteArray, pagesRoot);
    QFETCH(QByteArray, catalog);
    PdfRepair repair;
    for (const QByteArray &number : numbers)
        repair.objects.append(ObjectRecord{key(number.constData()), 0, 1});
    QCOMPARE(UnpackDigits(repair.AllocateNumber(1)), pagesRoot);
    QCOMPARE(UnpackDigits(repair.AllocateNumber(2)), catalog);
}

void TestRecords::repairedCopyName_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("base");
    QTest::newRow("plain") << QString("/home/ann/Docs/report.pdf") << QString("report");
    QTest::newRow("upper-case extension") << QString("/tmp/scan.PDF") << QString("scan");
    // Four characters go even without an extension: "contract" becomes "cont".
    QTest::newRow("no extension loses four characters all the same") << QString("/tmp/contract") << QString("cont");
    // Only the file name counts: "notes.txt" loses its last four characters to give "notes".
    QTest::newRow(".pdf only in a folder name") << QString("/tmp/a.pdf/notes.txt") << QString("notes");
    // A name shorter than four gives an empty base.
    QTest::newRow("name shorter than four") << QString("/tmp/ab") << QString();
}

void TestRecords::repairedCopyName()
{
    QFETCH(QString, source);
    QFETCH(QString, base);
    const QString name = RepairedCopyName(source);
    // Date before time, Qt's text forms, ":" replaced by "-".
    const QRegularExpression form("^Repaired_" + QRegularExpression::escape(base)
                                  + "_[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d{4} \\d{2}-\\d{2}-\\d{2}\\.pdf$");
    // On failure the produced name is printed.
    QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
    QVERIFY(!name.contains(':'));
}

void TestRecords::freeCopyNameNumbersATakenName()
{
    QTemporaryDir dir;
    // Starts from empty shared state so no earlier repairedNames entry skews the numbering.
    resetSharedState();
    const QString folder = dir.path() + "/";
    // Two sources called report.pdf repaired within one second: retry until
    // both names fall in the same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first copy's name is written as a real file, so FreeCopyName must number the second.
        const QString taken = RepairedCopyName("/a/report.pdf");
        QVERIFY(!writeFile(folder + taken, "x").isEmpty());
        const QString next = FreeCopyName("/b/report.pdf", folder);
        // The names carry the time to the second; if it moved on, the two names differ and the
        // attempt is retried.
        if (RepairedCopyName("/b/report.pdf") != taken)
            continue;
        QCOMPARE(next, taken.chopped(4) + " (2).pdf");
        // Entering "(2)" in repairedNames, without any file, is enough for the third call to skip
        // to "(3)".
        repairedNames << next;
        QCOMPARE(FreeCopyName("/c/report.pdf", folder), taken.chopped(4) + " (3).pdf");
        // Empties the shared list again for the tests that follow.
        repairedNames.clear();
        return;
    }
    // Five attempts, each landing in a different second, end the test as failed.
    QFAIL("the clock moved on at every attempt");
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
