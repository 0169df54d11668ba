/*
 * Checks the rebuilt file that PdfRepair writes from a scanned source. Each fixture is scanned,
 * ReadCatalog() runs, and PdfRepairTestAccess::writeRebuilt() writes the output, whose bytes are
 * then compared in full or searched. Several tests go on to start the kit, set kitInstance and
 * kitReady, and call finishWithKit(), which must open the result and record the expected count in
 * pageCounts. In classicTreeIsCopied the output holds the plain objects, the root node, the
 * trailer, the catalog, the Pages nodes saved in the scratch file and the Page objects, in that
 * order. Other slots cover new catalog and root numbers, /Parent rewriting, CollectKids,
 * replaceNumberAt and stops.
 */
#include "enginetestsupport.h"
#include "pdfkit.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace enginetest;
using WriteEnd = PdfRepair::WriteEnd;
using ScanEnd = PdfRepair::ScanEnd;

namespace {

// Header that every source fixture starts with, 15 bytes.
const QByteArray kHead("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
// Header that every rebuilt file starts with: version 1.6 and a CR after the version line, then
// the same second line as kHead, again 15 bytes.
const QByteArray kOutHeader("%PDF-1.6\r%\xe2\xe3\xcf\xd3\n");

// Builds a source object with LF line ends.
QByteArray obj(const QByteArray &number, const QByteArray &body)
{
    return number + " 0 obj\n" + body + "\nendobj\n";
}

// What the scanner records for an object written by obj(): its text up to
// "endobj", and that text plus the first line-end byte.
QByteArray text(const QByteArray &object)
{
    // obj("6", "(a)") gives "6 0 obj\n(a)\nendobj\n"; text() drops the final LF and leaves the
    // object ending in "endobj".
    return object.chopped(1);
}

// The fixed classic cross-reference section and trailer that the writer emits with CR LF line
// ends; only the /Root number changes, to the catalog's number.
QByteArray trailer(const QByteArray &catalogNumber)
{
    return "xref\r\n0 2\r\n0000000000 65535 f\r\n0000000122 00000 n\r\ntrailer\r\n<</Root " + catalogNumber
        + " 0 R/Size 2>>\r\nstartxref\r\n15\r\n%%EOF\r\n";
}

// The form in which the writer emits an unpacked object-stream member: the header, the text and
// endobj, each ended by a single CR.
QByteArray member(const QByteArray &number, const QByteArray &body)
{
    return number + " 0 obj\r" + body + "\rendobj\r";
}

// An object stream of `header` and `data`, zlib-compressed.
QByteArray objectStream(const QByteArray &number, int members, const QByteArray &header, const QByteArray &data)
{
    const QByteArray decoded = header + data;
    // qCompress puts a 4-byte length before the zlib data; mid(4) strips it so that /FlateDecode
    // sees a plain zlib stream.
    const QByteArray packed = qCompress(decoded).mid(4); // zlib stream without Qt's length prefix
    // /N is the member count and /First the header length, so member offsets count from the first
    // byte after the header.
    return obj(number, "<</Type/ObjStm/N " + QByteArray::number(members) + "/First " + QByteArray::number(header.size())
                           + "/Filter/FlateDecode/Length " + QByteArray::number(packed.size()) + ">>stream\n" + packed + "\nendstream");
}

// An object stream holding `members` (number, text), each pair of its header
// ended by a blank.
QByteArray objectStream(const QByteArray &number, const QList<QPair<QByteArray, QByteArray>> &members)
{
    QByteArray header, data;
    for (const auto &m : members) {
        // Each offset is the data length so far: {{"2", "A"}, {"4", "BC"}} gives the header "2 0 4
        // 1 " and the data "ABC".
        header += m.first + " " + QByteArray::number(data.size()) + " ";
        data += m.second;
    }
    return objectStream(number, int(members.size()), header, data);
}

} // namespace

// Fixtures share one temporary folder; counter gives the files distinct names such as w1.pdf,
// q2.pdf and k3.pdf.
class TestWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void classicTreeIsCopied();
    void noCatalogNoPagesNodeGetsNewCatalogAndFlatRoot();
    void objectStreamMembersAndFlatRoot();
    void typeNamesAfterWhiteSpaceInObjectStreams_data();
    void typeNamesAfterWhiteSpaceInObjectStreams();
    void objectStreamsWrittenByQpdf();
    void objectStreamHeaders_data();
    void objectStreamHeaders();
    void flatRootListsOnlyPagesWritten_data();
    void flatRootListsOnlyPagesWritten();
    void newNumbersNeverCollide_data();
    void newNumbersNeverCollide();
    void mediaBoxValue_data();
    void mediaBoxValue();
    void replaceNumber_data();
    void replaceNumber();
    void collectKids_data();
    void collectKids();
    void stopDuringPlainObjects();
    void outputThatCannotBeCreatedFails();
    void stopDuringKitStepIsAStop_data();
    void stopDuringKitStepIsAStop();

private:
    QTemporaryDir dir;
    int counter = 0;
    // Scans `source` and runs the writer up to its closed file.
    QByteArray rebuild(const QByteArray &source, PdfRepair &repair, WriteEnd expected = WriteEnd::Repaired)
    {
        const QString path = writeFile(dir.filePath(QStringLiteral("w%1.pdf").arg(++counter)), source);
        // When the scan or the writer ends other than expected, rebuild() returns a marker text in
        // place of file bytes. The caller's comparison then fails and shows which step went wrong.
        if (repair.ScanSource(path) != ScanEnd::Completed)
            return "scan did not complete";
        repair.ReadCatalog();
        if (PdfRepairTestAccess::writeRebuilt(repair, path) != expected)
            return "unexpected writer end";
        // outputPath names the file that the writer closed.
        return readFile(repair.outputPath);
    }
};

void TestWriter::initTestCase()
{
    QVERIFY(useTempFolder(dir));
}

void TestWriter::init()
{
    // Clears the shared globals, so that repairedNames and pageCounts hold only this slot's
    // results.
    resetSharedState();
}

void TestWriter::classicTreeIsCopied()
{
    const QByteArray catalog = obj("1", "<</Type/Catalog/Pages 3 0 R>>");
    // The root Pages node, named by the catalog's /Pages, holds the /MediaBox that the writer
    // records as mediaBoxText.
    const QByteArray root = obj("3", "<</Type/Pages/Kids[4 0 R 5 0 R]/Count 2/MediaBox [0 0 612 792]>>");
    const QByteArray page4 = obj("4", "<</Type/Page/Parent 3 0 R/Contents 6 0 R>>");
    const QByteArray page5 = obj("5", "<</Type/Page/Parent 3 0 R/Contents 6 0 R>>");
    const QByteArray content = obj("6", "<</Length 0>>stream\n\nendstream");
    const QByteArray source = kHead + catalog + root + page4 + page5 + content + "trailer\n<</Root 1 0 R>>\n%%EOF\n";

    PdfRepair repair;
    // Expected order: the content stream as a plain object ended by CR; the root node; the
    // trailer; the catalog followed by one zero byte and a CR; the root again, from the scratch
    // file; then both pages unchanged, since their /Parent already names 3.
    const QByteArray out = rebuild(source, repair);
    const QByteArray expected = kOutHeader + text(content) + "\r" // plain objects
        + root                                                  // the first Pages node, named by the catalog
        + trailer("1")
        + text(catalog) + QByteArray(1, '\0') + "\r"            // catalog: its bytes, one zero byte, CR
        + root                                                  // the scratch file: every saved node
        + page4 + page5;                                        // Page objects unchanged
    QCOMPARE(out, expected);
    QCOMPARE(out.left(15).size(), 15);
    QCOMPARE(repair.mediaBoxText, QByteArray("[0 0 612 792]"));
    // kidNumbers lists the root's kids in /Kids order, packed as the scanner packs numbers.
    QCOMPARE(repair.kidNumbers, (QList<qint64>{PackDigits(1, "4"), PackDigits(1, "5")}));
    // Hidden while it waits in the working folder.
    QCOMPARE(QFileInfo(repair.outputPath).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // The output name is recorded in repairedNames.
    QVERIFY(repairedNames.contains(QFileInfo(repair.outputPath).fileName()));
}

void TestWriter::noCatalogNoPagesNodeGetsNewCatalogAndFlatRoot()
{
    // The root Pages object and the catalog were overwritten with junk.
    const QByteArray page4 = obj("4", "<</Type/Page/Parent 2 0 R/Contents 6 0 R>>");
    // Both pages name /Parent 2, which no longer exists, so each must be pointed at the new root.
    const QByteArray page5 = obj("5", "<</Type/Page/Parent 2 0 R/Contents 6 0 R>>");
    const QByteArray content = obj("6", "<</Length 0>>stream\n\nendstream");
    const QByteArray source = kHead + "@@@@ junk where 1 and 2 stood @@@@\n" + page4 + page5 + content + "%%EOF\n";

    PdfRepair repair;
    const QByteArray out = rebuild(source, repair);
    // With only objects 4 to 6 left, the new root takes 7 and the new catalog 8. The catalog
    // follows the trailer, then the flat root lists both pages with /Count 2, and each page's
    // /Parent 2 becomes 7.
    const QByteArray expected = kOutHeader + text(content) + "\r" + trailer("8")
        + "8 0 obj\n<</Type /Catalog\n/Pages 7 0 R\n>>\nendobj\n"
        + "7 0 obj\n<<\n/Type /Pages\n/Count 2\n/Kids [ 4 0 R 5 0 R ]\n>>\nendobj\n"
        + obj("4", "<</Type/Page/Parent 7 0 R/Contents 6 0 R>>") + obj("5", "<</Type/Page/Parent 7 0 R/Contents 6 0 R>>");
    QCOMPARE(out, expected);
}

void TestWriter::objectStreamMembersAndFlatRoot()
{
    const QByteArray catalog = obj("1", "<</Type/Catalog/Pages 2 0 R>>");
    const QByteArray rootText = "<</Type/Pages/Kids[4 0 R 5 0 R]/Count 2>>";
    const QByteArray page4Text = "<</Type/Page/Parent 12 0 R/MediaBox[0 0 612 792]/Contents 7 0 R>>";
    const QByteArray page5Text = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 7 0 R>>";
    const QByteArray fontText = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    // Object stream 10 holds root 2, pages 4 and 5 and font 6. Page 4 names /Parent 12, which does
    // not exist.
    const QByteArray stream = objectStream("10", {{"2", rootText}, {"4", page4Text}, {"5", page5Text}, {"6", fontText}});
    const QByteArray content = obj("7", "<</Length 0>>stream\n\nendstream");
    const QByteArray source = kHead + catalog + stream + content + "%%EOF\n";

    PdfRepair repair;
    const QByteArray out = rebuild(source, repair);
    // The members come out unpacked in member() form, with page 4's /Parent rewritten to 2. Then
    // come the trailer, the catalog with its zero byte and CR, and root 2 rebuilt as a flat node.
    const QByteArray expected = kOutHeader + text(content) + "\r"
        + member("4", "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 7 0 R>>")
        + member("5", page5Text) + member("6", fontText) + trailer("1")
        + text(catalog) + QByteArray(1, '\0') + "\r"
        + "2 0 obj\n<<\n/Type /Pages\n/Count 2\n/Kids [ 4 0 R 5 0 R ]\n>>\nendobj\n";
    QCOMPARE(out, expected);
    QVERIFY(repair.pagesInObjectStream);
    // The member Pages node went to the scratch file; its first record starts at 1.
    QCOMPARE(repair.scratchPages.size(), 1);
    QCOMPARE(repair.scratchPages.first().start, qint64(1));
    // rootText is 41 bytes, so this record ends at 1 + 7 + 41 + 8 = 57.
    QCOMPARE(repair.scratchPages.first().end, qint64(1 + 7 + rootText.size() + 8));
    QCOMPARE(repair.kidNumbers.size(), 2);
}

void TestWriter::newNumbersNeverCollide_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<int>("pages");

    const QByteArray font = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    const QByteArray content = "<</Length 0>>stream\n\nendstream";
    const auto page = [](const QByteArray &parent, const QByteArray &contents) {
        return "<</Type/Page/Parent " + parent + " 0 R/MediaBox[0 0 612 792]/Contents " + contents + " 0 R>>";
    };
    const QByteArray junk = "@@@@ overwritten @@@@\n";

    // With the catalog overwritten, the source root 7 is kept and the new catalog takes 8, above
    // every object in the source.
    QTest::newRow("catalog destroyed, root Pages node numbered above every page")
        << kHead + junk + obj("2", font) + obj("3", page("7", "4")) + obj("4", content) + obj("5", page("7", "6"))
            + obj("6", content) + obj("7", "<</Type/Pages/Kids[3 0 R 5 0 R]/Count 2>>") + "%%EOF\n"
        << QByteArray("7") << QByteArray("8") << 2;
    // With the root overwritten, the catalog keeps 7 and the new root takes 8.
    QTest::newRow("root Pages node destroyed, catalog numbered above every page")
        << kHead + junk + obj("2", font) + obj("3", page("1", "4")) + obj("4", content) + obj("5", page("1", "6"))
            + obj("6", content) + obj("7", "<</Type/Catalog/Pages 1 0 R>>") + "%%EOF\n"
        << QByteArray("8") << QByteArray("7") << 2;
    // Members 1, 5 and 6 sit in object stream 9, so the new root and catalog take 10 and 11.
    QTest::newRow("Page members of an object stream numbered above the plain objects")
        << kHead + obj("2", font) + obj("3", content) + obj("4", content)
            + objectStream("9", {{"1", "<</Type/Catalog/Pages 8 0 R>>"}, {"5", page("8", "3")}, {"6", page("8", "4")}}) + "%%EOF\n"
        << QByteArray("10") << QByteArray("11") << 2;
    // The comment is read as a header whose number is "% Dele".
    QTest::newRow("a comment line \"% Delete object 8\"")
        << kHead + obj("1", "<</Producer(x)>>") + obj("2", "<</Type/Pages/Kids[4 0 R 6 0 R]/Count 2>>") + obj("3", font)
            + obj("4", page("2", "5")) + "% Delete object 8\n" + obj("5", content) + obj("6", page("2", "7"))
            + obj("7", content) + junk + "%%EOF\n"
        << QByteArray("2") << QByteArray("8") << 2;
}

void TestWriter::newNumbersNeverCollide()
{
    // A new catalog or root takes a number that no object of the rebuilt file
    // has, or the kit reads one object for another.
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, catalog);
    QFETCH(int, pages);
    PdfRepair repair;
    const QByteArray out = rebuild(source, repair);
    QCOMPARE(repair.rootNumberText, root);
    QCOMPARE(repair.catalogNumberText, catalog);

    QMap<QByteArray, int> headers;
    // Counts the object headers at the start of the output or after a CR or LF. Each number must
    // head exactly one object, and the new root and catalog must both be among them.
    const QRegularExpression header("(?:^|[\r\n])(\\d+) 0 obj");
    for (auto it = header.globalMatch(out); it.hasNext();)
        ++headers[it.next().captured(1).toLatin1()];
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        QVERIFY2(it.value() == 1, "object " + it.key() + " written twice");
    QVERIFY(headers.contains(root) && headers.contains(catalog));

    // The kit is started and given an instance before finishWithKit(), which must then open the
    // rebuilt file and record its page count.
    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    QCOMPARE(PdfRepairTestAccess::finishWithKit(repair), WriteEnd::Repaired);
    QCOMPARE(pageCounts, QList<int>{pages});
}

void TestWriter::typeNamesAfterWhiteSpaceInObjectStreams_data()
{
    QTest::addColumn<QByteArray>("space"); // between /Type and its name, and around the number after /Parent
    QTest::newRow("none") << QByteArray("");
    QTest::newRow("a blank, as pdfTeX and qpdf write it") << QByteArray(" ");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("a tab") << QByteArray("\t");
}

void TestWriter::typeNamesAfterWhiteSpaceInObjectStreams()
{
    // The catalog is destroyed; the page tree lives in an object stream.
    QFETCH(QByteArray, space);
    // With no separator, the number would touch /Parent and the generation, so a blank is used in
    // those places.
    const QByteArray around = space.isEmpty() ? QByteArray(" ") : space;
    const auto page = [&](const QByteArray &contents) {
        return "<</Type" + space + "/Page/Parent" + around + "12" + around + "0 R/MediaBox[0 0 612 792]/Contents " + contents + " 0 R>>";
    };
    // Object stream 10 holds root 2 and pages 4 and 5; each page names /Parent 12, which does not
    // exist.
    const QByteArray stream = objectStream(
        "10", {{"2", "<</Type" + space + "/Pages/Kids[4 0 R 5 0 R]/Count 2>>"}, {"4", page("7")}, {"5", page("8")}});
    const QByteArray source = kHead + "@@@@ junk where the catalog stood @@@@\n" + stream + obj("7", "<</Length 0>>stream\n\nendstream")
        + obj("8", "<</Length 0>>stream\n\nendstream") + "%%EOF\n";

    PdfRepair repair;
    const QByteArray out = rebuild(source, repair);
    // The member Pages node is the root; the pages hang from it.
    QVERIFY(repair.pagesInObjectStream);
    QCOMPARE(repair.rootNumberText, QByteArray("2"));
    QVERIFY(out.contains("2 0 obj\n<<\n/Type /Pages\n/Count 2\n/Kids [ 4 0 R 5 0 R ]"));
    // After the rewrite, only the first byte of the separator before the number remains: with CR
    // LF the text is "/Parent\r2\r\n0 R". Both pages must carry it.
    const QByteArray parent = "/Parent" + around.left(1) + "2" + around + "0 R";
    QCOMPARE(out.count(parent), 2);

    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    QCOMPARE(PdfRepairTestAccess::finishWithKit(repair), WriteEnd::Repaired);
    QCOMPARE(pageCounts, QList<int>{2});
}

void TestWriter::objectStreamsWrittenByQpdf()
{
    // qpdf puts the catalog, the page tree and the pages into an object
    // stream, written "/Type /Page"; here its cross-reference stream is lost.
    // The last page is the stream's last member, after the line end that
    // ends qpdf's header.
    QList<QByteArray> bodies{"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                             "<< /Type /Pages /Kids [5 0 R 7 0 R 9 0 R] /Count 3 >>",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                             "<< /Type /Outlines /Count 0 >>"};
    for (int i = 0; i < 3; ++i) {
        // The four bodies above come first, and each page is followed by its content stream, so
        // the pages sit where the Pages body's /Kids names 5, 7 and 9, and /Contents names 6, 8
        // and 10.
        bodies << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                + QByteArray::number(6 + 2 * i) + " 0 R >>";
        bodies << contentStream("Page " + QByteArray::number(i + 1));
    }
    const QString plain = writeFile(dir.filePath(QStringLiteral("q%1.pdf").arg(++counter)), buildPdf(bodies, 1));
    const QString packed = dir.filePath(QStringLiteral("q%1.pdf").arg(++counter));
    QString missing;
    // A missing qpdf skips the test with the reason runQpdf gives; any other failure fails it.
    if (!runQpdf({"--object-streams=generate", plain, packed}, &missing)) {
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QFAIL("qpdf could not write object streams");
    }
    QByteArray bytes = readFile(packed);
    QVERIFY(bytes.contains("/Type /ObjStm"));
    const qsizetype xref = bytes.lastIndexOf("/Type /XRef");
    QVERIFY(xref > 0);
    // lastIndexOf("obj") before "/Type /XRef" finds the keyword of that object's header, so the
    // blanking keeps the header's number and runs through the six bytes of "endobj".
    const qsizetype xrefStart = bytes.lastIndexOf("obj", xref);
    const qsizetype xrefEnd = bytes.indexOf("endobj", xref) + 6;
    // Filling the span with the same number of '#' removes the cross-reference stream without
    // shifting any other byte.
    bytes.replace(xrefStart, xrefEnd - xrefStart, QByteArray(xrefEnd - xrefStart, '#'));

    PdfRepair repair;
    const QByteArray out = rebuild(bytes, repair);
    QVERIFY(repair.pagesInObjectStream);
    QVERIFY(out.contains("/Count 3"));
    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    QCOMPARE(PdfRepairTestAccess::finishWithKit(repair), WriteEnd::Repaired);
    QCOMPARE(pageCounts, QList<int>{3});
}

void TestWriter::objectStreamHeaders_data()
{
    QTest::addColumn<QByteArray>("header"); // members 5 and 6, at 0 and 47
    QTest::newRow("every number ended by a blank") << QByteArray("5 0 6 47 ");
    QTest::newRow("a line end after the last pair, as qpdf writes it") << QByteArray("5 0 6 47\n");
    QTest::newRow("a line end after every pair") << QByteArray("5 0\n6 47\n");
    QTest::newRow("CR LF, tabs and runs of blanks") << QByteArray("5  0\r\n6\t47\r\n");
    // With no separator after 47, the first member's bytes follow the last offset at once; /First
    // still marks where the data starts.
    QTest::newRow("the first member right after the last offset") << QByteArray("5 0 6 47");
}

void TestWriter::objectStreamHeaders()
{
    // However the header separates its numbers, every member is unpacked;
    // the last one too.
    QFETCH(QByteArray, header);
    const QByteArray font = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    const QByteArray info = "<</Producer(an object stream's last member)>>";
    // font is exactly 47 bytes, which matches member 6's offset in every header row.
    QCOMPARE(font.size(), 47);
    PdfRepair repair;
    const QByteArray out = rebuild(kHead + objectStream("9", 2, header, font + info) + "%%EOF\n", repair);
    QVERIFY2(out.contains(member("5", font)), out.constData());
    QVERIFY2(out.contains(member("6", info)), out.constData());
}

void TestWriter::flatRootListsOnlyPagesWritten_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("root");

    const QByteArray content = obj("7", "<</Length 0>>stream\n\nendstream");
    const QByteArray orphan = obj("9", "<</Type/Page/MediaBox[0 0 612 792]/Contents 7 0 R>>"); // no /Parent
    // With no Pages node in the source, the new root takes 10, one above object 9, and lists only
    // pages 4 and 5.
    QTest::newRow("no Pages node anywhere")
        << kHead + "@@@@ junk where 1 and 2 stood @@@@\n" + obj("4", "<</Type/Page/Parent 2 0 R/Contents 7 0 R>>") + orphan
            + obj("5", "<</Type/Page/Parent 2 0 R/Contents 7 0 R>>") + content + "%%EOF\n"
        << QByteArray("10 0 obj\n<<\n/Type /Pages\n/Count 2\n/Kids [ 4 0 R 5 0 R ]");
    // Root 2 lies in object stream 8 and names pages 4, 5 and 9; the rebuilt root lists only 4 and
    // 5, with /Count 2.
    QTest::newRow("root Pages node in an object stream, its /Kids naming the page")
        << kHead + obj("1", "<</Type/Catalog/Pages 2 0 R>>") + obj("5", "<</Type/Page/Parent 2 0 R/Contents 7 0 R>>") + orphan
            + objectStream("8", {{"2", "<</Type/Pages/Kids[4 0 R 5 0 R 9 0 R]/Count 3>>"},
                                 {"4", "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 7 0 R>>"}})
            + content + "%%EOF\n"
        << QByteArray("2 0 obj\n<<\n/Type /Pages\n/Count 2\n/Kids [ 4 0 R 5 0 R ]");
}

void TestWriter::flatRootListsOnlyPagesWritten()
{
    // Page 9 has no /Parent to point at the new root: it is left out of the
    // file, and so out of the root's /Kids and /Count.
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, root);
    PdfRepair repair;
    const QByteArray out = rebuild(source, repair);
    QVERIFY2(out.contains(root), out.constData());
    // Page 9 is not written at all.
    QVERIFY(!out.contains("9 0 obj"));

    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    QCOMPARE(PdfRepairTestAccess::finishWithKit(repair), WriteEnd::Repaired);
    QCOMPARE(pageCounts, QList<int>{2});
}

void TestWriter::mediaBoxValue_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("array") << QByteArray("<</Type/Pages/Kids[4 0 R]/MediaBox [0 0 612 792]>>") << QByteArray("[0 0 612 792]");
    // An indirect /MediaBox yields its number alone, whatever blanks come before it.
    QTest::newRow("indirect, two blanks") << QByteArray("<</Type/Pages/Kids[4 0 R]/MediaBox  12 0 R>>") << QByteArray("12");
    QTest::newRow("none") << QByteArray("<</Type/Pages/Kids[4 0 R]>>") << QByteArray();
}

void TestWriter::mediaBoxValue()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, expected);
    const QByteArray source = kHead + obj("1", "<</Type/Catalog/Pages 3 0 R>>") + obj("3", node)
        + obj("4", "<</Type/Page/Parent 3 0 R/Contents 6 0 R>>") + "%%EOF\n";
    PdfRepair repair;
    const QByteArray out = rebuild(source, repair);
    QVERIFY(out.startsWith(kOutHeader));
    // mediaBoxText holds the root node's /MediaBox value as text, and stays empty when the node
    // has none.
    QCOMPARE(repair.mediaBoxText, expected);
}

void TestWriter::replaceNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("catalog") << QByteArray("1 0 obj<</Type/Catalog/Pages 3 0 R>>endobj") << QByteArray("/Pages") << QByteArray("7")
                             << QByteArray("1 0 obj<</Type/Catalog/Pages 7 0 R>>endobj");
    QTest::newRow("member page") << QByteArray("<</Type/Page/Parent 12 0 R/Contents 7 0 R>>") << QByteArray("/Parent") << QByteArray("3")
                                 << QByteArray("<</Type/Page/Parent 3 0 R/Contents 7 0 R>>");
    QTest::newRow("page object") << QByteArray("4 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj") << QByteArray("/Parent")
                                 << QByteArray("9") << QByteArray("4 0 obj<</Type/Page/Parent 9 0 R/MediaBox[0 0 612 792]>>endobj");
    // A number that runs to the end of the given length is replaced without reading past it.
    QTest::newRow("number runs to the end") << QByteArray("<</Parent 12") << QByteArray("/Parent") << QByteArray("3")
                                            << QByteArray("<</Parent 3");
}

void TestWriter::replaceNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, expected);
    const qint64 at = text.indexOf(keyword);
    // The position is one byte past the keyword, after its single blank: for "/Pages 3" it is the
    // "3". The new number replaces the old one whether it is longer or shorter, as "12" becomes
    // "3".
    QCOMPARE(replaceNumberAt(text, text.size(), at + keyword.size() + 1, number), expected);
}

void TestWriter::collectKids_data()
{
    QTest::addColumn<QList<QByteArray>>("nodes");
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QList<QByteArray>>("kids");
    QTest::newRow("flat root") << QList<QByteArray>{obj("2", "<</Type/Pages/Kids[4 0 R 5 0 R]/Count 2>>")} << QByteArray("2")
                               << QList<QByteArray>{"4", "5"};
    // Intermediate nodes are followed in /Kids order, so the pages come out as 4, 5, 6 and 7.
    QTest::newRow("two intermediate nodes")
        << QList<QByteArray>{obj("2", "<</Type/Pages/Kids[10 0 R 11 0 R]>>"), obj("10", "<</Type/Pages/Parent 2 0 R/Kids[4 0 R 5 0 R]>>"),
                             obj("11", "<</Type/Pages/Parent 2 0 R/Kids[6 0 R 7 0 R]>>")}
        << QByteArray("2") << QList<QByteArray>{"4", "5", "6", "7"};
    // With a blank after /Kids, the first entry is read with its bracket, as "[4".
    QTest::newRow("a blank after /Kids keeps the bracket") << QList<QByteArray>{obj("2", "<</Type/Pages/Kids [4 0 R 5 0 R]>>")}
                                                           << QByteArray("2") << QList<QByteArray>{"[4", "5"};
    // A root that names itself yields no kids.
    QTest::newRow("root naming itself") << QList<QByteArray>{obj("2", "<</Type/Pages/Kids[2 0 R]>>")} << QByteArray("2")
                                        << QList<QByteArray>();
    // Two nodes naming each other four times over must end with no kids rather than fan out
    // without limit.
    QTest::newRow("cycle that fans out is bounded")
        << QList<QByteArray>{obj("2", "<</Type/Pages/Kids[3 0 R 3 0 R 3 0 R 3 0 R]>>"), obj("3", "<</Type/Pages/Kids[2 0 R 2 0 R 2 0 R 2 0 R]>>")}
        << QByteArray("2") << QList<QByteArray>();
    // CollectKids from a number with no saved node leaves kidNumbers empty.
    QTest::newRow("root not saved") << QList<QByteArray>{obj("2", "<</Type/Pages/Kids[4 0 R]>>")} << QByteArray("9") << QList<QByteArray>();
}

void TestWriter::collectKids()
{
    QFETCH(QList<QByteArray>, nodes);
    QFETCH(QByteArray, root);
    QFETCH(QList<QByteArray>, kids);
    QByteArray source = kHead;
    for (const QByteArray &node : nodes)
        source += node;
    source += "%%EOF\n";
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(writeFile(dir.filePath(QStringLiteral("k%1.pdf").arg(++counter)), source)), ScanEnd::Completed);
    // The root text is packed as the scanner packs numbers, and kidNumbers is compared in order.
    repair.CollectKids(PackDigits(static_cast<int>(root.size()), root.constData()));
    QList<qint64> expected;
    for (const QByteArray &kid : kids)
        expected.append(PackDigits(static_cast<int>(kid.size()), kid.constData()));
    QCOMPARE(repair.kidNumbers, expected);
}

void TestWriter::stopDuringPlainObjects()
{
    const QByteArray source = kHead + obj("6", "(a)") + obj("4", "<</Type/Page/Parent 2 0 R/Contents 6 0 R>>") + "%%EOF\n";
    const QString path = writeFile(dir.filePath("stop.pdf"), source);
    const auto before = openDescriptors();
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), ScanEnd::Completed);
    repair.ReadCatalog();
    stopRequested = true;
    kitReady = true; // the driver made an instance; a stopped writer leaves it
    // With the stop already set, WriteRepaired writes only the header and returns before copying
    // plain object 6.
    QCOMPARE(repair.WriteRepaired(path), WriteEnd::Stopped);
    stopRequested = false;
    QVERIFY(kitReady);
    QCOMPARE(readFile(repair.outputPath), kOutHeader); // partial copy
    // The partial copy stays unreadable to others, is recorded in repairedNames and has no page
    // count.
    QCOMPARE(QFileInfo(repair.outputPath).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
    QCOMPARE(repairedNames, QStringList{QFileInfo(repair.outputPath).fileName()});
    QVERIFY(pageCounts.isEmpty());
    QCOMPARE(openDescriptors(), before);
    // Every descriptor opened by the scan and the writer is closed again, and no scratch file
    // remains.
    QVERIFY(!repair.scratchFile);
}

void TestWriter::outputThatCannotBeCreatedFails()
{
    const QByteArray source = kHead + obj("4", "<</Type/Page/Parent 2 0 R/Contents 6 0 R>>") + "%%EOF\n";
    const QString path = writeFile(dir.filePath("nowrite.pdf"), source);
    const auto before = openDescriptors();
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), ScanEnd::Completed);
    const QString saved = outputFolder;
    // Pointing outputFolder at a folder that does not exist makes the output impossible to create;
    // the saved value is put back right after the call.
    outputFolder = dir.filePath("no-such-folder") + "/";
    QCOMPARE(PdfRepairTestAccess::writeRebuilt(repair, path), WriteEnd::Failed);
    outputFolder = saved;
    // A failed writer records no name and no page count, and leaves no descriptor open.
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(pageCounts.isEmpty());
    QCOMPARE(openDescriptors(), before);
}

void TestWriter::stopDuringKitStepIsAStop_data()
{
    // Which of the kit's jobs the Stop ends: its check is asked only while a
    // job runs, and the page count is known once the open is done.
    QTest::addColumn<bool>("duringWrite");
    QTest::newRow("the open") << false;
    QTest::newRow("the write") << true;
}

void TestWriter::stopDuringKitStepIsAStop()
{
    // A Stop that ends one of the kit's final jobs is a stop, not a file
    // without pages: no page count, the writer's file kept under its name.
    QFETCH(bool, duringWrite);
    // A page the kit loads, so that its open succeeds when it is let run.
    const QByteArray source = kHead + obj("4", "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 6 0 R>>")
        + obj("6", "<</Length 0>>stream\n\nendstream") + "%%EOF\n";
    const QString path = writeFile(dir.filePath("kitstop.pdf"), source);
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), ScanEnd::Completed);
    repair.ReadCatalog();
    QCOMPARE(PdfRepairTestAccess::writeRebuilt(repair, path), WriteEnd::Repaired);
    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    // During the write row, the check fires only once the kit reports pages, which is after its
    // open; in the other row it fires at once, during the open.
    if (duringWrite)
        pdfkit_set_cancel_check([] { return stopRequested.load() && pdfkit_count_pages(kitInstance) > 0; });
    else
        pdfkit_set_cancel_check([] { return stopRequested.load(); });
    stopRequested = true;
    // Either way, finishWithKit() ends as Stopped, not as a file without pages.
    QCOMPARE(PdfRepairTestAccess::finishWithKit(repair), WriteEnd::Stopped);
    stopRequested = false;
    // Removes the check so that later kit jobs are not cancelled.
    pdfkit_set_cancel_check(nullptr);
    QVERIFY(pageCounts.isEmpty());
    QVERIFY(!junkFile);
    QCOMPARE(repairedNames, QStringList{QFileInfo(repair.outputPath).fileName()});
    // The rebuilt file stays under its recorded name.
    QVERIFY(QFile::exists(repair.outputPath));
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestWriter)
#include "tst_writer.moc"
