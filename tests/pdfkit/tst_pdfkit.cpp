#include "contentdrawing.h"
#include "contentsyntax.h"
#include "filterprobe.h"
#include "objecttail.h"
#include "pdfkit.h"
#include "pdfkit_core.h"
#include "pdfkit_inproc.h"

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

namespace {

const QString kCorpus = testsupport::corpusPath();

QString corpusFile(const QString &folder, const QString &name)
{
    return kCorpus + QLatin1Char('/') + folder + QLatin1Char('/') + name;
}

// Objects of a fixture: number and body, in the order they are in the file.
using Objects = QList<QPair<int, QByteArray>>;

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

// A small PDF of `objects` in the order given, object 1 the catalog, with a
// correct cross-reference table, so that only the defect under test is in
// the file.
QByteArray buildPdfObjects(const Objects &objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QHash<int, qsizetype> offsets;
    int size = 1;
    for (const auto &[number, body] : objects) {
        offsets.insert(number, pdf.size());
        pdf += num(number) + " 0 obj\n" + body + "\nendobj\n";
        size = std::max(size, number + 1);
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + num(size) + "\n";
    for (int n = 0; n < size; ++n)
        pdf += offsets.contains(n) ? num(offsets.value(n)).rightJustified(10, '0') + " 00000 n \n"
                                   : QByteArray("0000000000 65535 f \n");
    pdf += "trailer\n<< /Size " + num(size) + " /Root 1 0 R >>\nstartxref\n" + num(xref) + "\n%%EOF\n";
    return pdf;
}

// The same for bodies numbered from 1.
QByteArray buildPdf(const QList<QByteArray> &objects)
{
    Objects numbered;
    for (int i = 0; i < objects.size(); ++i)
        numbered << qMakePair(i + 1, objects[i]);
    return buildPdfObjects(numbered);
}

// `pdf` with one more revision holding `objects`, as an incremental update
// appends it.
QByteArray withRevision(QByteArray pdf, const Objects &objects)
{
    const qsizetype last = pdf.lastIndexOf("startxref");
    const QByteArray previous = pdf.mid(last + 9).trimmed().split('\n').value(0);
    const int size = pdf.mid(pdf.lastIndexOf("/Size") + 5).trimmed().split(' ').value(0).toInt();
    QList<qsizetype> offsets;
    for (const auto &[number, body] : objects) {
        offsets << pdf.size();
        pdf += num(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n";
    for (int i = 0; i < objects.size(); ++i)
        pdf += num(objects[i].first) + " 1\n" + num(offsets[i]).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + num(size) + " /Root 1 0 R /Prev " + previous + " >>\nstartxref\n" + num(xref)
        + "\n%%EOF\n";
    return pdf;
}

// A PDF as pdfTeX and qpdf write them: the objects `packed` in one compressed
// object stream, the objects `plain` beside it, a cross-reference stream.
QByteArray buildObjectStreamPdf(const Objects &plain, const Objects &packed)
{
    int top = 0;
    for (const Objects *list : {&plain, &packed})
        for (const auto &object : *list)
            top = std::max(top, object.first);
    const int stream = top + 1;
    const int xrefNumber = top + 2;
    QByteArray header;
    QByteArray members;
    for (const auto &[number, body] : packed) {
        header += num(number) + " " + num(members.size()) + " ";
        members += body + "\n";
    }
    header += "\n";
    // qCompress puts the length in front of a zlib stream.
    const QByteArray data = qCompress(header + members, 9).mid(4);

    QByteArray pdf = "%PDF-1.5\n";
    QHash<int, qsizetype> offsets;
    auto add = [&pdf, &offsets](int number, const QByteArray &body) {
        offsets.insert(number, pdf.size());
        pdf += num(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto &[number, body] : plain)
        add(number, body);
    add(stream, "<< /Type /ObjStm /N " + num(packed.size()) + " /First " + num(header.size()) + " /Length "
                    + num(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data + "\nendstream");
    offsets.insert(xrefNumber, pdf.size());
    // Rows of 1 + 4 + 2 bytes: type, offset or stream, generation or index.
    QByteArray rows;
    auto row = [&rows](int type, qint64 field, int last) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field >> shift) & 0xff);
        rows += char((last >> 8) & 0xff);
        rows += char(last & 0xff);
    };
    for (int n = 0; n <= xrefNumber; ++n) {
        int index = -1;
        for (int i = 0; i < packed.size(); ++i)
            if (packed[i].first == n)
                index = i;
        if (index >= 0)
            row(2, stream, index);
        else if (offsets.contains(n))
            row(1, offsets.value(n), 0);
        else
            row(0, 0, 0xffff);
    }
    pdf += num(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + num(xrefNumber + 1) + " /W [1 4 2] /Root 1 0 R /Length "
        + num(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n"
        + num(offsets.value(xrefNumber)) + "\n%%EOF\n";
    return pdf;
}

// `pdf` with every definition of object `number` overwritten in place, so
// that every other offset stays right.
QByteArray withDestroyed(QByteArray pdf, int number)
{
    const QByteArray header = num(number) + " 0 obj";
    for (qsizetype at = pdf.indexOf(header); at >= 0; at = pdf.indexOf(header, at + 1)) {
        if (at > 0 && pdf[at - 1] != '\n')
            continue; // the end of a larger number
        const qsizetype end = pdf.indexOf("endobj", at) + 6;
        pdf.replace(at, end - at, QByteArray(end - at, 'X'));
    }
    return pdf;
}

const QByteArray kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
// A page 200 x 100 points with a black square, so a render has something dark.
const QByteArray kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R >>";
const QByteArray kContent = "<< /Length 14 >>\nstream\n0 0 50 50 re f\nendstream";

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Page counts by file name from the corpus manifest.
QHash<QString, int> manifestPages()
{
    QHash<QString, int> pages;
    const QList<QByteArray> lines = readFile(corpusFile("pristine", "MANIFEST.tsv")).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines[i].split('\t');
        if (cols.size() > 2)
            pages.insert(QString::fromUtf8(cols[0]), cols[2].toInt());
    }
    return pages;
}

// A picture decoded in full with libjpeg: a valid JPEG, its size and mean gray.
struct Picture
{
    bool valid = false;
    int width = 0;
    int height = 0;
    double mean = 0;
};

struct JpegErrors
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

Picture decodeJpeg(const QByteArray &data)
{
    Picture pic;
    if (data.isEmpty())
        return pic;
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegFail;
    errors.mgr.output_message = jpegQuiet;
    static JSAMPLE row[3 * 70000];
    double sum = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Picture();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x)
            sum += row[x];
    }
    pic.width = int(cinfo.output_width);
    pic.height = int(cinfo.output_height);
    pic.mean = sum / (double(pic.width) * pic.height);
    pic.valid = cinfo.num_components == 3;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pic;
}

// An independent judge of a written file: qpdf's structural check, when qpdf
// is installed. Its exit status: 0 clean, 3 warnings only, 2 errors; -1 when
// it did not run.
int qpdfCheck(const QString &file, QByteArray *report)
{
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    if (qpdf.isEmpty())
        return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(qpdf, {QStringLiteral("--check"), file});
    if (!p.waitForFinished(60000))
        return 2;
    *report = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 2;
}

// Opens `file` in a fresh instance of the kit in this process, which reads
// every file anew (the worker's kit takes a copy it wrote as written);
// returns the page count, or 0 when it does not open.
int pagesOf(const QString &file)
{
    const int kit = pdfkit_inproc::newInstance();
    const int pages = pdfkit_inproc::openFile(kit, file, QString()) == 1 ? pdfkit_inproc::countPages(kit) : 0;
    pdfkit_inproc::freeInstance(kit);
    return pages;
}

// A program's exit status, standard output and error output; -1 when it is
// not installed.
int runTool(const QString &name, const QStringList &arguments, QByteArray *out, QByteArray *errors = nullptr)
{
    const QString tool = QStandardPaths::findExecutable(name);
    if (tool.isEmpty())
        return -1;
    QProcess p;
    p.start(tool, arguments);
    if (!p.waitForFinished(60000))
        return -1;
    *out = p.readAllStandardOutput();
    if (errors)
        *errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// qpdf makes the protected files of the tests as users' tools make them,
// and reads back what the kit wrote. Its output, then its error output, in
// *output; true when it ended with 0 or 3 (warnings only).
bool runQpdf(const QStringList &arguments, QByteArray *output = nullptr)
{
    QByteArray out;
    QByteArray errors;
    const int status = runTool(QStringLiteral("qpdf"), arguments, &out, &errors);
    if (output)
        *output = out + errors;
    return status == 0 || status == 3;
}

// What qpdf tells of a file's protection when given `password`: the method,
// the permissions, whether the password is the owner's.
QByteArray encryptionReport(const QString &file, const QString &password)
{
    QByteArray report;
    runQpdf({QStringLiteral("--show-encryption"), QStringLiteral("--password=") + password, file}, &report);
    return report;
}

// The first string of a file's /ID, in lower-case hex.
QByteArray firstId(const QByteArray &pdf)
{
    static const QRegularExpression id(QStringLiteral("/ID\\s*\\[\\s*<([0-9A-Fa-f]+)>"));
    return id.match(QString::fromLatin1(pdf)).captured(1).toLower().toLatin1();
}

enum class Damage {
    None,
    BrokenXref,
    WrongStartxref,
    CutNearEnd,
    CutBeforeXref,
    OwnerKeyByte,
    CatalogDestroyed,
    PagesRootDestroyed,
};

// The last cross-reference section made unreadable: a table's entries
// blanked, or a stream's data overwritten. The trailer, which names the
// encryption dictionary, stays.
QByteArray breakXref(QByteArray pdf)
{
    static const QRegularExpression xrefStream(QStringLiteral("/Type\\s*/XRef"));
    const qsizetype table = pdf.lastIndexOf("\nxref\n");
    if (table >= 0) {
        const qsizetype trailer = pdf.indexOf("trailer", table);
        for (qsizetype i = table + 1; i < trailer; ++i)
            pdf[i] = ' ';
        return pdf;
    }
    QRegularExpressionMatchIterator it = xrefStream.globalMatch(QString::fromLatin1(pdf));
    qsizetype dict = -1;
    while (it.hasNext())
        dict = it.next().capturedStart();
    const qsizetype data = pdf.indexOf("stream", dict) + 7;
    const qsizetype end = pdf.indexOf("endstream", data);
    for (qsizetype i = data; i < end; ++i)
        pdf[i] = 'X';
    return pdf;
}

QByteArray withDamage(QByteArray pdf, Damage damage)
{
    switch (damage) {
    case Damage::None:
        return pdf;
    case Damage::BrokenXref:
        return breakXref(pdf);
    case Damage::WrongStartxref: {
        // Into the middle of the file, as many digits as before.
        static const QRegularExpression number(QStringLiteral("startxref\\s+(\\d+)"));
        const QRegularExpressionMatch m = number.match(QString::fromLatin1(pdf), pdf.lastIndexOf("startxref"));
        const QByteArray middle = QByteArray::number(pdf.size() / 2).left(m.capturedLength(1));
        return pdf.replace(m.capturedStart(1), m.capturedLength(1), middle.rightJustified(m.capturedLength(1), '0'));
    }
    case Damage::CutNearEnd:
        return pdf.left(pdf.size() * 9 / 10);
    case Damage::CutBeforeXref:
        return pdf.left(pdf.lastIndexOf("\nxref\n"));
    case Damage::CatalogDestroyed:
    case Damage::PagesRootDestroyed: {
        // Names and numbers are not encrypted.
        static const QRegularExpression root(QStringLiteral("/Root\\s+(\\d+)\\s+0\\s+R"));
        static const QRegularExpression pages(QStringLiteral("/Pages\\s+(\\d+)\\s+0\\s+R"));
        const int catalog = root.match(QString::fromLatin1(pdf), pdf.lastIndexOf("trailer")).captured(1).toInt();
        if (damage == Damage::CatalogDestroyed)
            return withDestroyed(pdf, catalog);
        const qsizetype at = pdf.indexOf("\n" + num(catalog) + " 0 obj");
        return withDestroyed(pdf, pages.match(QString::fromLatin1(pdf), at).captured(1).toInt());
    }
    case Damage::OwnerKeyByte: {
        // One byte of the owner key's hex string turned into a letter that
        // is no hex digit.
        static const QRegularExpression ownerKey(QStringLiteral("/O\\s*<[0-9A-Fa-f]{10}"));
        const QRegularExpressionMatch m = ownerKey.match(QString::fromLatin1(pdf));
        if (m.hasMatch())
            pdf[m.capturedEnd() - 1] = 'x';
        return pdf;
    }
    }
    return pdf;
}

// reuse-xref-stream.pdf: an incremental update redefines the font
// dictionary of its one page, from Helvetica to Times.
const QString kReusedFont = QStringLiteral("reuse-xref-stream.pdf");

// The bytes of a zlib stream, as a FlateDecode filter reads them.
QByteArray flate(const QByteArray &data)
{
    return qCompress(data).mid(4); // without Qt's length in front
}

// A content stream object of `data` under `dictionary` entries.
QByteArray streamObject(const QByteArray &data, const QByteArray &entries = QByteArray())
{
    return "<< /Length " + QByteArray::number(data.size()) + entries + " >>\nstream\n" + data + "\nendstream";
}

// Sixty lines of text, one under the other, in a 200 x 600 point page.
QByteArray linesOfText()
{
    QByteArray text;
    for (int line = 1; line <= 60; ++line)
        text += "BT /F1 8 Tf 10 " + QByteArray::number(600 - 10 * line) + " Td (Line " + QByteArray::number(line)
            + ") Tj ET\n";
    return text;
}

const QByteArray kTextPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 600] /Contents 4 0 R "
                             "/Resources << /Font << /F1 5 0 R >> >> >>";
const QByteArray kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// A one-page file of the text page, its content stream and its font.
QByteArray textFile(const QByteArray &content, const QByteArray &font = kHelvetica,
                    const QList<QByteArray> &more = {})
{
    return buildPdf(QList<QByteArray>{kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kTextPage, content, font}
                    + more);
}

// The decoded contents of page 1 of `file`, as qpdf writes them in its QDF
// form; null when qpdf cannot.
QByteArray pageOneContents(const QString &file)
{
    QByteArray qdf;
    if (runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), file,
                                         QStringLiteral("-")},
                &qdf) != 0)
        return QByteArray();
    const qsizetype page = qdf.indexOf("%% Contents for page 1");
    const qsizetype start = page < 0 ? -1 : qdf.indexOf("stream\n", page);
    const qsizetype end = start < 0 ? -1 : qdf.indexOf("endstream", start);
    return end < 0 ? QByteArray() : qdf.mid(start + 7, end - start - 7);
}

// The dictionary of the first content stream of page 1 of `file`, as qpdf
// shows it; null when qpdf cannot.
QByteArray pageOneContentsDictionary(const QString &file)
{
    QByteArray pages;
    if (runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-pages"), file}, &pages) != 0)
        return QByteArray();
    static const QRegularExpression content(QStringLiteral("^page 1: .*\\n\\s*content:\\n\\s*(\\d+) 0 R"));
    const QRegularExpressionMatch m = content.match(QString::fromLatin1(pages));
    QByteArray dictionary;
    if (!m.hasMatch()
        || runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + m.captured(1), file}, &dictionary) != 0)
        return QByteArray();
    return dictionary;
}

// The objects of `file` whose dictionary or array refers to the object
// itself, as qpdf reads them.
QList<int> selfReferringObjects(const QString &file)
{
    QByteArray qdf;
    if (runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), file,
                                         QStringLiteral("-")},
                &qdf) != 0)
        return {-1};
    QList<int> found;
    static const QRegularExpression object(QStringLiteral("^(\\d+) 0 obj\\n(.*?)^(?:stream|endobj)$"),
                                           QRegularExpression::MultilineOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    for (const QRegularExpressionMatch &m : object.globalMatch(QString::fromLatin1(qdf))) {
        const QRegularExpression self(QStringLiteral("(^|\\D)") + m.captured(1) + QStringLiteral(" 0 R"));
        if (m.captured(2).contains(self))
            found << m.captured(1).toInt();
    }
    return found;
}

// `data` through one of Ghostscript's PostScript encoding filters, an
// encoder of its own; null when Ghostscript is not installed.
QByteArray gsEncode(const QByteArray &filter, const QByteArray &data)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in"));
    if (!writeFile(in, data))
        return QByteArray();
    const QString program = QStringLiteral("/o (%stdout) (w) file ") + QString::fromLatin1(filter)
        + QStringLiteral(" filter def /i (") + in
        + QStringLiteral(") (r) file def { i 4096 string readstring exch o exch writestring not { exit } if } loop "
                         "o closefile quit");
    QByteArray out;
    if (runTool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNODISPLAY"), QStringLiteral("-dNOSAFER"),
                                       QStringLiteral("-dBATCH"), QStringLiteral("-c"), program},
                &out) != 0)
        return QByteArray();
    return out;
}

} // namespace

class tst_PdfKit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void pristine_data();
    void pristine();
    void pictureSize_data();
    void pictureSize();
    void encrypted_data();
    void encrypted();
    void protectedByQpdf_data();
    void protectedByQpdf();
    void leadingBytes_data();
    void leadingBytes();
    void headerOffset_data();
    void headerOffset();
    void encryptionNamed_data();
    void encryptionNamed();
    void damaged_data();
    void damaged();
    void damagedStaysQuiet();

    void pageTree_data();
    void pageTree();
    void reconstruction_data();
    void reconstruction();
    void drawnAsTheOriginal_data();
    void drawnAsTheOriginal();
    void measuringAPageStops();
    void soundCopy_data();
    void soundCopy();
    void copyCheck_data();
    void copyCheck();
    void cutOffObject_data();
    void cutOffObject();
    void notOpened_data();
    void notOpened();
    void slowSecondOpinionIsCut();

    void instances();
    void instancesOnTwoThreads();
    void renderRefused_data();
    void renderRefused();
    void renderCannotCreate();
    void renderFailureLeavesNoFile();
    void writeTargets();

    void salvage_data();
    void salvage();
    void newObjectNumbers_data();
    void newObjectNumbers();
    void rebuiltTreeTakesNoReferencedNumber();
    void contentSyntax_data();
    void contentSyntax();
    void contentFonts_data();
    void contentFonts();
    void contentDrawing_data();
    void contentDrawing();
    void losslessFilter_data();
    void losslessFilter();

    void mupdfPrivateFieldsChecked();
};

void tst_PdfKit::initTestCase()
{
    PELLUMBRA_REQUIRE_CORPUS(QString());
    pdfkit_startup();
    pdfkit_startup(); // harmless twice
}

void tst_PdfKit::pristine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pages");
    const QHash<QString, int> pages = manifestPages();
    QVERIFY(pages.size() >= 60);
    for (auto it = pages.cbegin(); it != pages.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key() << it.value();
}

// Every valid file opens with the page count qpdf gives, survives a write and
// a reopen unchanged, and draws its first page.
void tst_PdfKit::pristine()
{
    QFETCH(QString, name);
    QFETCH(int, pages);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());

    const int kit = pdfkit_new_instance();
    QVERIFY(kit != 0);
    QCOMPARE(pdfkit_open_file(kit, corpusFile("pristine", name), QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), pages);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    const QString picture = tmp.filePath("page1.jpg");
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, picture), 1);
    QCOMPARE(pdfkit_free_instance(kit), 1);

    QVERIFY(readFile(copy).startsWith("%PDF-"));
    QCOMPARE(pagesOf(copy), pages);
    QByteArray report;
    const int checked = qpdfCheck(copy, &report);
    QVERIFY2(checked <= 0, report.constData());
    const Picture pic = decodeJpeg(readFile(picture));
    QVERIFY2(pic.valid, "not a decodable RGB JPEG");
    QVERIFY(pic.width > 0 && pic.height > 0);
}

void tst_PdfKit::pictureSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Sizes at 50 dpi of the page as shown: the crop box, turned by /Rotate.
    QTest::newRow("Letter: 612 x 792 pt") << "11-pages.pdf" << 425 << 550;
    QTest::newRow("Letter inherited from the Pages node") << "page-inherit-mediabox.pdf" << 425 << 550;
    QTest::newRow("Letter turned by /Rotate 90") << "annotations-rotated-90.pdf" << 550 << 425;
    QTest::newRow("crop box inside the media box") << "boxes.pdf" << 398 << 509;
}

void tst_PdfKit::pictureSize()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir tmp;
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile("pristine", name), QString()), 1);
    const QString picture = tmp.filePath("p.jpg");
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, picture), 1);
    pdfkit_free_instance(kit);
    const Picture pic = decodeJpeg(readFile(picture));
    QVERIFY(pic.valid);
    QVERIFY2(std::abs(pic.width - width) <= 1 && std::abs(pic.height - height) <= 1,
             qPrintable(QStringLiteral("%1 x %2").arg(pic.width).arg(pic.height)));
    // Drawn on white: a text page is mostly light.
    QVERIFY2(pic.mean > 180, qPrintable(QString::number(pic.mean)));
}

void tst_PdfKit::encrypted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pages");
    QTest::newRow("AES, empty user password: repaired, still protected") << "V4-aes.pdf" << 30;
    QTest::newRow("user password required: refused, the engine reports it") << "20-pages.pdf" << 0;
}

void tst_PdfKit::encrypted()
{
    QFETCH(QString, name);
    QFETCH(int, pages);
    QTemporaryDir tmp;
    const QString source = corpusFile("controls", name);
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), pages ? 1 : 0);
    QCOMPARE(pdfkit_count_pages(kit), pages);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), pages ? 1 : 0);
    pdfkit_free_instance(kit);
    if (!pages) {
        QVERIFY(!QFile::exists(copy));
        return;
    }
    // Written protected as the source is (its owner password is empty too),
    // and the empty password still opens every page.
    QVERIFY(readFile(copy).contains("/Encrypt"));
    QCOMPARE(pagesOf(copy), pages);
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QSKIP("qpdf is not installed");
    const QByteArray report = encryptionReport(copy, QString());
    QVERIFY2(report.contains("Supplied password is owner password"), report.constData());
    QCOMPARE(report, encryptionReport(source, QString()));
    QCOMPARE(firstId(readFile(copy)), firstId(readFile(source)));
    QByteArray check;
    QVERIFY2(qpdfCheck(copy, &check) <= 0, check.constData());
}

void tst_PdfKit::protectedByQpdf_data()
{
    QTest::addColumn<QStringList>("protection"); // qpdf's options
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("opens");

    // An empty user password and an owner password that withholds rights, as
    // most protected files in the wild have.
    const QStringList methods[] = {
        {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--print=low", "--extract=n",
         "--modify=form", "--"},
        {"--encrypt", "", "owner", "128", "--use-aes=y", "--print=none", "--modify=none", "--"},
        {"--encrypt", "", "owner", "256", "--print=none", "--extract=n", "--"},
    };
    const char *const names[] = {"RC4-128", "AES-128", "AES-256"};
    const QStringList plain = {"--object-streams=disable"};
    const QStringList streams = {"--object-streams=generate"};
    const QStringList linearized = {"--object-streams=disable", "--linearize"};
    for (int m = 0; m < 3; ++m) {
        const QStringList &method = methods[m];
        QTest::addRow("%s, undamaged", names[m]) << method << plain << int(Damage::None) << true;
        QTest::addRow("%s, cross-reference table broken", names[m])
            << method << plain << int(Damage::BrokenXref) << true;
        QTest::addRow("%s, startxref wrong", names[m]) << method << plain << int(Damage::WrongStartxref) << true;
        QTest::addRow("%s, object streams, undamaged", names[m]) << method << streams << int(Damage::None) << true;
        QTest::addRow("%s, object streams, cross-reference stream broken", names[m])
            << method << streams << int(Damage::BrokenXref) << true;
        QTest::addRow("%s, object streams, startxref wrong", names[m])
            << method << streams << int(Damage::WrongStartxref) << true;
        // Found again among the objects, which decrypt as the file opened.
        QTest::addRow("%s, catalog destroyed", names[m]) << method << plain << int(Damage::CatalogDestroyed) << true;
        QTest::addRow("%s, root Pages node destroyed", names[m])
            << method << plain << int(Damage::PagesRootDestroyed) << true;
        // The first page's trailer, in front, names the encryption dictionary.
        QTest::addRow("%s, linearized, last tenth cut off", names[m])
            << method << linearized << int(Damage::CutNearEnd) << true;
        // The encryption dictionary is there, but no trailer names it: a
        // copy would carry the encrypted strings and streams unprotected.
        QTest::addRow("%s, cut before its trailer: refused", names[m])
            << method << plain << int(Damage::CutBeforeXref) << false;
    }
    // The empty password still opens it (AES-256 checks the user key
    // alone), but the owner password would open neither it nor a copy.
    QTest::newRow("AES-256, a byte of the owner key damaged: refused")
        << methods[2] << plain << int(Damage::OwnerKeyByte) << false;
    QTest::newRow("AES-256, user password: refused")
        << QStringList{"--encrypt", "user", "owner", "256", "--"} << plain << int(Damage::None) << false;
    QTest::newRow("RC4-128, user password, cross-reference table broken: refused")
        << QStringList{"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"} << plain
        << int(Damage::BrokenXref) << false;
}

// Protected files that open with the empty password are repaired and come
// back protected as they were: the same method, permissions and owner
// password (qpdf's report given the owner password), the same first /ID
// string, every page, and the empty password still opens them. MuPDF's own
// repair of such files garbles the owner and user keys.
void tst_PdfKit::protectedByQpdf()
{
    QFETCH(QStringList, protection);
    QFETCH(QStringList, layout);
    QFETCH(int, damage);
    QFETCH(bool, opens);
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QSKIP("qpdf is not installed");
    QTemporaryDir tmp;
    const QString undamaged = tmp.filePath("protected.pdf");
    QByteArray made;
    QVERIFY2(runQpdf(layout + protection + QStringList{corpusFile("pristine", "11-pages.pdf"), undamaged}, &made),
             made.constData());
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, withDamage(readFile(undamaged), Damage(damage))));

    const int kit = pdfkit_new_instance();
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_open_file(kit, source, QString()), opens ? 1 : 0);
    QCOMPARE(pdfkit_count_pages(kit), opens ? 11 : 0);
    QCOMPARE(pdfkit_write_file(kit, copy), opens ? 1 : 0);
    pdfkit_free_instance(kit);
    if (!opens) {
        QVERIFY(!QFile::exists(copy));
        return;
    }

    const QByteArray report = encryptionReport(copy, QStringLiteral("owner"));
    QVERIFY2(report.contains("Supplied password is owner password"), report.constData());
    QCOMPARE(report, encryptionReport(undamaged, QStringLiteral("owner")));
    QCOMPARE(firstId(readFile(copy)), firstId(readFile(undamaged)));
    QVERIFY(!firstId(readFile(copy)).isEmpty());
    QByteArray check;
    QVERIFY2(qpdfCheck(copy, &check) <= 0, check.constData());
    // MuPDF reads it anew with the empty password, and the preview draws
    // every page of it.
    QCOMPARE(pagesOf(copy), 11);
    const int preview = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(preview, copy, QString()), 1);
    for (int page = 1; page <= 11; ++page)
        QCOMPARE(pdfkit_render_page_file(preview, 10, page, PdfKitJpeg, tmp.filePath("p.jpg")), 1);
    pdfkit_free_instance(preview);
}

void tst_PdfKit::leadingBytes_data()
{
    QTest::addColumn<QByteArray>("junk");
    QRandomGenerator random(17);
    for (int length : {64, 100, 512, 900, 1024, 4096, 65536}) {
        QByteArray bytes(length, '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        // Random bytes may hold a header of their own.
        bytes.replace("%PDF-", "%PDF_");
        QTest::addRow("%d random bytes", length) << bytes;
    }
    QTest::newRow("a mail's headers")
        << QByteArray("Received: from mail.example.org (mail.example.org [192.0.2.7])\r\n"
                      "\tby mx.example.net with ESMTPS id 4Qx; Mon, 2 Sep 2024 10:11:12 +0200\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                      "Content-Transfer-Encoding: binary\r\n\r\n")
               .repeated(12);
    QTest::newRow("a web server's response headers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 1447\r\n\r\n");
}

// Bytes before the header: MuPDF rebuilds the table by scanning and takes the
// font of the first revision; read from its header, the file keeps the
// current one and draws as the undamaged file does.
void tst_PdfKit::leadingBytes()
{
    QFETCH(QByteArray, junk);
    QTemporaryDir tmp;
    const QString pristine = corpusFile("pristine", kReusedFont);
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, junk + readFile(pristine)));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), 1);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    pdfkit_free_instance(kit);

    const QByteArray written = readFile(copy);
    QVERIFY(written.startsWith("%PDF-"));
    QVERIFY2(written.contains("/Times-Italics") && !written.contains("/Helvetica"), "the old font came back");
    QByteArray pictures[2];
    const QString files[2] = {copy, pristine};
    for (int i = 0; i < 2; ++i) {
        const int drawer = pdfkit_new_instance();
        QCOMPARE(pdfkit_open_file(drawer, files[i], QString()), 1);
        QCOMPARE(pdfkit_render_page_file(drawer, 72, 1, PdfKitJpeg, tmp.filePath("p.jpg")), 1);
        pdfkit_free_instance(drawer);
        pictures[i] = readFile(tmp.filePath("p.jpg"));
    }
    QVERIFY(decodeJpeg(pictures[0]).valid);
    QVERIFY2(pictures[0] == pictures[1], "the copy draws differently from the undamaged file");
}

void tst_PdfKit::headerOffset_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("offset");
    const QByteArray header = "%PDF-1.7\n1 0 obj\n<< >>\nendobj\n";
    QTest::newRow("at the start") << header << qint64(0);
    QTest::newRow("after one byte") << "x" + header << qint64(1);
    QTest::newRow("after NUL bytes") << QByteArray(3, '\0') + header << qint64(3);
    QTest::newRow("after 1023 bytes") << QByteArray(1023, 'a') + header << qint64(1023);
    QTest::newRow("at the farthest place looked at") << QByteArray(64 * 1024, 'a') + header << qint64(64 * 1024);
    QTest::newRow("one byte beyond it") << QByteArray(64 * 1024 + 1, 'a') + header << qint64(-1);
    QTest::newRow("a marker without a version first") << "%PDF-x %PDF-\n" + header << qint64(13);
    QTest::newRow("a marker without a version only") << QByteArray("junk %PDF-") << qint64(-1);
    QTest::newRow("no header") << QByteArray("Dear customer,\n") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

// Where the header stands when bytes come before it.
void tst_PdfKit::headerOffset()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, offset);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("junk.pdf");
    QVERIFY(writeFile(path, file));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(pdfkit_core::headerOffset(fd, file.size()), offset);
    ::close(fd);
}

void tst_PdfKit::encryptionNamed_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("named");
    const QByteArray page = "3 0 obj\n<< /Type /Page /StructParents 0 >>\nendobj\n";
    QTest::newRow("a trailer naming its encryption dictionary") << "trailer\n<< /Encrypt 9 0 R >>" + page << true;
    QTest::newRow("an encryption dictionary, spaced")
        << page + "9 0 obj\n<< /Filter /Standard /V 2 /R 3 >>\nendobj\n" << true;
    QTest::newRow("an encryption dictionary, tight") << QByteArray("9 0 obj<</Filter/Standard/V 4>>endobj") << true;
    QTest::newRow("an encryption dictionary at the end") << page + "<</Filter\r\n/Standard" << true;
    QTest::newRow("an encryption key across a read block")
        << QByteArray((1 << 20) - 10, ' ') + "<< /Filter /Standard >>" << true;
    // Structure types and font encodings of unprotected files.
    QTest::newRow("/Standard as a structure type") << page + "<< /RoleMap << /Standard /P >> >>" << false;
    QTest::newRow("/Standard as a marked-content tag") << "/Standard<</MCID 0>> BDC" + page << false;
    QTest::newRow("/StandardEncoding") << "<< /Filter /StandardEncoding >>" + page << false;
    QTest::newRow("/EncryptMetadata alone") << "<< /EncryptMetadata false >>" + page << false;
    QTest::newRow("/Filter far before /Standard") << "/Filter /FlateDecode /S /Standard" + page << false;
    QTest::newRow("neither") << page << false;
}

// Whether a file still shows that it was encrypted, where MuPDF's reading of
// it shows no encryption.
void tst_PdfKit::encryptionNamed()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, named);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("named.pdf");
    QVERIFY(writeFile(path, file));
    const pdfkit_core::NameUse encryption[] = {{"/Encrypt", nullptr}, {"/Standard", "/Filter"}};
    QCOMPARE(pdfkit_core::fileUsesName(QFile::encodeName(path).constData(), encryption, 2), named);
}

void tst_PdfKit::damaged_data()
{
    QTest::addColumn<QString>("name");
    const QStringList files = QDir(kCorpus + "/damaged-public").entryList({"*.pdf"}, QDir::Files, QDir::Name);
    QVERIFY(files.size() >= 30);
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << f;
}

// Damaged files either open or not, without a crash; those that open are
// written to a file that opens again with the same pages, which all draw.
void tst_PdfKit::damaged()
{
    QFETCH(QString, name);
    QTemporaryDir tmp;
    const int kit = pdfkit_new_instance();
    if (pdfkit_open_file(kit, corpusFile("damaged-public", name), QString()) != 1) {
        QCOMPARE(pdfkit_count_pages(kit), 0);
        QCOMPARE(pdfkit_write_file(kit, tmp.filePath("copy.pdf")), 0);
        pdfkit_free_instance(kit);
        return;
    }
    const int pages = pdfkit_count_pages(kit);
    QVERIFY(pages > 0);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath("a.jpg")), 1);
    pdfkit_free_instance(kit);

    QCOMPARE(pagesOf(copy), pages);
    const int again = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(again, copy, QString()), 1);
    QCOMPARE(pdfkit_count_pages(again), pages);
    for (int p = 1; p <= pages; ++p)
        QCOMPARE(pdfkit_render_page_file(again, 10, p, PdfKitJpeg, tmp.filePath("b.jpg")), 1);
    pdfkit_free_instance(again);
    QVERIFY(decodeJpeg(readFile(tmp.filePath("a.jpg"))).valid);
    // Damaged content streams are copied as they are, so qpdf may warn about
    // them, but the file structure must hold.
    QByteArray report;
    QVERIFY2(qpdfCheck(copy, &report) != 2, report.constData());
}

// MuPDF reports every repair on stderr by default; the kit must keep the
// terminal clean.
void tst_PdfKit::damagedStaysQuiet()
{
    QTemporaryDir tmp;
    const QString log = tmp.filePath("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && fd >= 0);
    ::dup2(fd, 2);
    ::close(fd);

    int opened = 0;
    QStringList files;
    for (const QString &f : QDir(kCorpus + "/damaged-public").entryList({"*.pdf"}))
        files << kCorpus + "/damaged-public/" + f;
    files << corpusFile("controls", "20-pages.pdf");
    for (const QString &f : files) {
        const int kit = pdfkit_new_instance();
        if (pdfkit_open_file(kit, f, QString()) == 1) {
            ++opened;
            pdfkit_write_file(kit, tmp.filePath("copy.pdf"));
            pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath("p.jpg"));
        }
        pdfkit_free_instance(kit);
    }

    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QVERIFY2(opened > 0, "no damaged file opened: nothing was exercised");
    const QByteArray printed = readFile(log);
    QVERIFY2(printed.isEmpty(), printed.left(300).constData());
}

void tst_PdfKit::pageTree_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("width"); // of page 1 at 72 dpi
    QTest::addColumn<int>("height");

    QTest::newRow("regular: two pages")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", kPage, kPage, kContent})
        << 2 << 200 << 100;
    QTest::newRow("second kid is a font, not a page")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", kPage,
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", kContent})
        << 1 << 200 << 100;
    QTest::newRow("first kid is a number")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 >>", kPage, "42", kContent})
        << 1 << 200 << 100;
    QTest::newRow("kid refers to a missing object")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>", kPage, "null", kContent})
        << 1 << 200 << 100;
    QTest::newRow("forged /Count of two billion")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>", kPage, "null", kContent})
        << 1 << 200 << 100;
    QTest::newRow("Pages node lists itself")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", kPage, "null", kContent})
        << 1 << 200 << 100;
    QTest::newRow("one page listed twice")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", kPage, "null", kContent})
        << 2 << 200 << 100;
    QTest::newRow("catalog points at the page itself")
        << buildPdf({"<< /Type /Catalog /Pages 3 0 R >>", "null",
                     "<< /Type /Page /MediaBox [0 0 200 100] /Contents 5 0 R >>", "null", kContent})
        << 1 << 200 << 100;
    // The rebuilt tree must carry the inherited box and rotation into the page.
    QTest::newRow("untyped page inherits box and rotation through a bad node")
        << buildPdf({kCatalog,
                     "<< /Type /Pages /Kids [3 0 R] /Count 7 /MediaBox [0 0 300 150] /Rotate 90 >>",
                     "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 6 0 R] /Count 2 >>",
                     "<< /Parent 3 0 R /Contents 5 0 R >>", kContent, "(not a page)"})
        << 1 << 150 << 300;
    // One flipped byte in a node's type must not hide the pages under it.
    QTest::newRow("intermediate node typed /Pagesq")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
                     "<< /Type /Pagesq /Parent 2 0 R /Kids [4 0 R 6 0 R] /Count 2 >>",
                     "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 100] /Contents 5 0 R >>", kContent,
                     "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 100] /Contents 5 0 R >>"})
        << 2 << 200 << 100;
    // MuPDF drops a dictionary with a stray token among its keys, and the page
    // with it; qpdf's reading keeps the page and its box.
    QTest::newRow("stray number among a page's keys")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 >>", kPage,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 150] 7 /Contents 5 0 R >>", kContent})
        << 2 << 300 << 150;
    // MuPDF alone gives up on the whole file when its last object is cut off
    // inside a dictionary or an array.
    {
        const QByteArray whole = buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", kPage,
                                           kPage, kContent,
                                           "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>"});
        const qsizetype last = whole.indexOf("6 0 obj");
        QTest::newRow("file cut off inside its last dictionary") << whole.left(last + 20) << 2 << 200 << 100;
        QTest::newRow("file cut off inside its last array") << whole.left(last + 50) << 2 << 200 << 100;
    }
    // The page loads either way, but MuPDF alone draws it blank.
    QTest::newRow("stray number in the content stream's dictionary")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage, "null",
                     "<< /Length 14 7 >>\nstream\n0 0 50 50 re f\nendstream"})
        << 1 << 200 << 100;
}

// A page tree that names something other than a page is rebuilt to hold
// exactly the pages that load; the written file keeps only those.
void tst_PdfKit::pageTree()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, pages);
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, pdf));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), pages);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    pdfkit_free_instance(kit);

    // The written tree itself: one Pages node, counting exactly these pages,
    // each a page object of its own.
    const QByteArray written = readFile(copy);
    static const QRegularExpression pagesNode(QStringLiteral("/Type\\s*/Pages\\b"));
    static const QRegularExpression count(QStringLiteral("/Count\\s+(\\d+)"));
    static const QRegularExpression pageObject(QStringLiteral("/Type\\s*/Page\\b"));
    QCOMPARE(QString::fromLatin1(written).count(pagesNode), 1);
    QCOMPARE(QString::fromLatin1(written).count(pageObject), pages);
    const QRegularExpressionMatch m = count.match(QString::fromLatin1(written));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(1).toInt(), pages);

    QByteArray report;
    QVERIFY2(qpdfCheck(copy, &report) <= 0, report.constData());

    const int again = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(again, copy, QString()), 1);
    QCOMPARE(pdfkit_count_pages(again), pages);
    const QString picture = tmp.filePath("p.jpg");
    QCOMPARE(pdfkit_render_page_file(again, 72, 1, PdfKitJpeg, picture), 1);
    pdfkit_free_instance(again);
    const Picture pic = decodeJpeg(readFile(picture));
    QVERIFY(pic.valid);
    QCOMPARE(pic.width, width);
    QCOMPARE(pic.height, height);
    QVERIFY2(pic.mean < 250, "the page content was not drawn");
}

namespace {

// Pages of the reconstruction fixtures: page k is 100 + 10 k points wide, so
// that the sizes of the copy's pages tell their order, and draws a black
// square.
QByteArray pageUnder(int parent, int k, int contents = 9)
{
    return "<< /Type /Page /Parent " + num(parent) + " 0 R /MediaBox [0 0 " + num(100 + 10 * k)
        + " 100] /Contents " + num(contents) + " 0 R >>";
}

QSize pageSize(int k)
{
    return QSize(100 + 10 * k, 100);
}

QByteArray pagesNode(int parent, const QByteArray &kids, int count, const QByteArray &more = QByteArray())
{
    return "<< /Type /Pages" + (parent ? " /Parent " + num(parent) + " 0 R" : QByteArray()) + " /Kids [" + kids
        + "] /Count " + num(count) + more + " >>";
}

// A page that draws its square through a form in its resources, and a font
// beside it: without the resources it inherits it stays blank.
const QByteArray kFormContent = "<< /Length 6 >>\nstream\n/X1 Do\nendstream";
const QByteArray kForm =
    "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 16 >>\nstream\n0 0 100 100 re f\nendstream";
const QByteArray kFormResources = "<< /XObject << /X1 7 0 R >> /Font << /F1 8 0 R >> >>";

} // namespace

void tst_PdfKit::reconstruction_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QList<QSize>>("sizes"); // of the copy's pages at 72 dpi, in order
    QTest::addColumn<QByteArrayList>("kept"); // bytes the copy still holds

    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QList<QSize> two = {pageSize(1), pageSize(2)};
    const QList<QSize> four = {pageSize(1), pageSize(2), pageSize(3), pageSize(4)};

    // The root lists the pages against their numbers and places in the file.
    QTest::newRow("catalog destroyed, one level: the root's order")
        << withDestroyed(buildPdf({catalog, pagesNode(0, "4 0 R 3 0 R", 2), pageUnder(2, 2), pageUnder(2, 1), "null",
                               "null", "null", "null", kContent}),
                     1)
        << two << QByteArrayList();
    QTest::newRow("catalog destroyed, two levels")
        << withDestroyed(buildPdf({catalog, pagesNode(0, "3 0 R 4 0 R", 4), pagesNode(2, "5 0 R 6 0 R", 2),
                               pagesNode(2, "7 0 R 8 0 R", 2), pageUnder(3, 1), pageUnder(3, 2), pageUnder(4, 3),
                               pageUnder(4, 4), kContent}),
                     1)
        << four << QByteArrayList();
    // The orphaned nodes in the order of the file, not of their numbers; the
    // pages of each in its order.
    QTest::newRow("root node destroyed, intermediate nodes survive")
        << withDestroyed(buildPdfObjects({{1, catalog},
                                      {2, pagesNode(0, "4 0 R 3 0 R", 4)},
                                      {4, pagesNode(2, "6 0 R 5 0 R", 2)},
                                      {3, pagesNode(2, "8 0 R 7 0 R", 2)},
                                      {5, pageUnder(4, 2)},
                                      {6, pageUnder(4, 1)},
                                      {7, pageUnder(3, 4)},
                                      {8, pageUnder(3, 3)},
                                      {9, kContent}}),
                     2)
        << four << QByteArrayList();
    QTest::newRow("intermediate node destroyed: its pages in its place")
        << withDestroyed(buildPdfObjects({{1, catalog},
                                      {2, pagesNode(0, "3 0 R 4 0 R 5 0 R", 4)},
                                      {3, pagesNode(2, "6 0 R", 1)},
                                      {4, pagesNode(2, "7 0 R 8 0 R", 2)},
                                      {5, pagesNode(2, "10 0 R", 1)},
                                      {10, pageUnder(5, 4)},
                                      {6, pageUnder(3, 1)},
                                      {7, pageUnder(4, 2)},
                                      {8, pageUnder(4, 3)},
                                      {9, kContent}}),
                     4)
        << four << QByteArrayList();

    // Box, rotation and resources (a form and a font) only on a node that
    // survives; the pages must keep them when that node goes.
    const QByteArray bare = "<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>";
    QTest::newRow("attributes on a surviving node, root destroyed")
        << withDestroyed(buildPdf({catalog, pagesNode(0, "3 0 R", 2),
                               pagesNode(2, "4 0 R 5 0 R", 2, " /MediaBox [0 0 300 150] /Rotate 90 /Resources 9 0 R"),
                               bare, bare, kFormContent, kForm, kHelvetica, kFormResources}),
                     2)
        << QList<QSize>{QSize(150, 300), QSize(150, 300)} << QByteArrayList{"Helvetica"};
    const QByteArray bareUnderRoot = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>";
    QTest::newRow("attributes on the root, catalog destroyed")
        << withDestroyed(buildPdf({catalog,
                               pagesNode(0, "4 0 R 5 0 R", 2, " /MediaBox [0 0 300 150] /Resources 9 0 R"), "null",
                               bareUnderRoot, bareUnderRoot, kFormContent, kForm, kHelvetica, kFormResources}),
                     1)
        << QList<QSize>{QSize(300, 150), QSize(300, 150)} << QByteArrayList{"Helvetica"};

    // LaTeX writes its pages into object streams, "/Type /Page" with a blank.
    const Objects latexPages = {{2, pagesNode(0, "3 0 R 4 0 R", 2)}, {3, pageUnder(2, 1, 5)}, {4, pageUnder(2, 2, 5)}};
    QTest::newRow("pages in an object stream, catalog destroyed")
        << withDestroyed(buildObjectStreamPdf({{1, catalog}, {5, kContent}}, latexPages), 1) << two << QByteArrayList();
    // MuPDF cannot unpack a stream with a blanked member: it reads the next
    // member in its place and loses the whole stream.
    QTest::newRow("catalog blanked inside the object stream of the pages")
        << buildObjectStreamPdf({{5, kContent}}, Objects{{1, QByteArray(catalog.size(), ' ')}} + latexPages) << two
        << QByteArrayList();
    QTest::newRow("root node blanked inside the object stream of the pages")
        << buildObjectStreamPdf({{5, kContent}},
                                {{1, catalog}, {2, QByteArray(latexPages[0].second.size(), ' ')}, latexPages[1],
                                 latexPages[2]})
        << two << QByteArrayList();

    // What else the catalog holds stays with it.
    QTest::newRow("catalog's /Pages entry destroyed: outlines and form stay")
        << buildPdf({"<< /Type /Catalog             /Outlines 6 0 R /AcroForm << /Fields [8 0 R] >> >>",
                     pagesNode(0, "3 0 R 4 0 R", 2),
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 110 100] /Contents 5 0 R /Annots [8 0 R] >>",
                     pageUnder(2, 2, 5), kContent, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                     "<< /Title (Chapter one) /Parent 6 0 R /Dest [3 0 R /Fit] >>",
                     "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 10 90 30] /P 3 0 R >>"})
        << two << QByteArrayList{"/Outlines", "(Chapter one)", "/AcroForm", "(name)"};

    // No catalog, no root, no cross-reference table: the pages in the order
    // of the file.
    QTest::newRow("only two pages and their contents survive")
        << QByteArray("%PDF-1.4\n4 0 obj\n" + pageUnder(2, 1, 5) + "\nendobj\n3 0 obj\n" + pageUnder(2, 2, 5)
                      + "\nendobj\n5 0 obj\n" + kContent + "\nendobj\n%%EOF\n")
        << two << QByteArrayList();

    // An incremental update took page 2 out of the tree; its object stays in
    // the file. The copy must not bring it back.
    const QByteArray deleted = withRevision(
        buildPdf({catalog, pagesNode(0, "3 0 R 4 0 R", 2), pageUnder(2, 1, 5), pageUnder(2, 2, 5), kContent}),
        {{2, pagesNode(0, "3 0 R", 1)}});
    QTest::newRow("page deleted by an incremental update") << deleted << QList<QSize>{pageSize(1)} << QByteArrayList();
    QTest::newRow("page deleted by an incremental update, catalog destroyed")
        << withDestroyed(deleted, 1) << QList<QSize>{pageSize(1)} << QByteArrayList();

    // Hostile: orphaned nodes that list each other.
    QTest::newRow("orphaned nodes listing each other")
        << withDestroyed(buildPdf({catalog, "null", pagesNode(4, "4 0 R 5 0 R", 2), pagesNode(3, "3 0 R 6 0 R", 2),
                               pageUnder(3, 1), pageUnder(4, 1), "null", "null", kContent}),
                     1)
        << QList<QSize>{pageSize(1), pageSize(1)} << QByteArrayList();
}

// A file whose catalog or page tree is gone is loaded with the pages found
// among its objects, in the document's order and with what they inherit; the
// copy holds them in one sound tree.
void tst_PdfKit::reconstruction()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QList<QSize>, sizes);
    QFETCH(QByteArrayList, kept);
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, pdf));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), sizes.size());
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    pdfkit_free_instance(kit);

    QByteArray report;
    QVERIFY2(qpdfCheck(copy, &report) <= 0, report.constData());
    QCOMPARE(pagesOf(copy), sizes.size());
    const QByteArray written = readFile(copy);
    for (const QByteArray &bytes : kept)
        QVERIFY2(written.contains(bytes), bytes.constData());

    const int again = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(again, copy, QString()), 1);
    for (int p = 0; p < sizes.size(); ++p) {
        const QString picture = tmp.filePath(QStringLiteral("p%1.jpg").arg(p + 1));
        QCOMPARE(pdfkit_render_page_file(again, 72, p + 1, PdfKitJpeg, picture), 1);
        const Picture pic = decodeJpeg(readFile(picture));
        QVERIFY(pic.valid);
        QCOMPARE(QSize(pic.width, pic.height), sizes[p]);
        QVERIFY2(pic.mean < 230, qPrintable(QStringLiteral("page %1 drawn blank").arg(p + 1)));
    }
    pdfkit_free_instance(again);
}

namespace {

// `pdf` with the cross-reference entry of object `number` made the same as
// that of object `like`: loading `number` finds another object's header, and
// MuPDF repairs the whole file on the spot.
QByteArray withEntryOf(QByteArray pdf, int number, int like)
{
    const qsizetype table = pdf.lastIndexOf("\nxref\n0 ") + 1;
    const qsizetype first = pdf.indexOf('\n', pdf.indexOf('\n', table) + 1) + 1;
    constexpr int kEntry = 20;
    pdf.replace(first + number * kEntry, kEntry, pdf.mid(first + like * kEntry, kEntry));
    return pdf;
}

// `pdf` whose last startxref points `by` bytes past its table.
QByteArray withStartxrefMoved(QByteArray pdf, int by)
{
    const qsizetype at = pdf.lastIndexOf("startxref\n") + 10;
    const qsizetype end = pdf.indexOf('\n', at);
    return pdf.replace(at, end - at, num(pdf.mid(at, end - at).toLongLong() + by));
}

// An object whose stream never ends: MuPDF's repair, scanning for its
// "endstream", reads every object after it as part of its data.
const QByteArray kEndlessStream = "<< /Length 10 >>\nstream\n0123456789";

} // namespace

void tst_PdfKit::soundCopy_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QList<QSize>>("sizes"); // of the copy's pages at 72 dpi, in order
    QTest::addColumn<QByteArrayList>("words"); // poppler shows them in the copy

    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    // The table reads fine until object 6, which is another object's header:
    // the repair then forgets the tree and loses everything after the
    // endless stream, the catalog with it. Copies were written without /Root.
    QTest::newRow("a repair while writing would leave no catalog")
        << withEntryOf(buildPdfObjects({{4, kEndlessStream},
                                        {1, catalog},
                                        {2, pagesNode(0, "3 0 R", 1)},
                                        {3, pageUnder(2, 1, 5)},
                                        {5, kContent},
                                        {6, "<< /Foo 1 >>"}}),
                       6, 5)
        << QList<QSize>{pageSize(1)} << QByteArrayList();
    // The same repair loses the second page after the tree was settled;
    // the write freed it and kept "/Kids [3 0 R null]" under /Count 2.
    QTest::newRow("a repair while writing would leave a null kid")
        << withEntryOf(buildPdfObjects({{1, catalog},
                                        {2, pagesNode(0, "3 0 R 4 0 R", 2)},
                                        {3, pageUnder(2, 1, 5)},
                                        {5, kContent},
                                        {7, kEndlessStream},
                                        {4, pageUnder(2, 2, 5)},
                                        {6, "<< /Foo 1 >>"}}),
                       6, 5)
        << QList<QSize>{pageSize(1), pageSize(2)} << QByteArrayList();
    // A tagged file whose structure element 1344 lost a digit of its header:
    // MuPDF's repair takes "13-4 0 obj" for object 13, a page, and made the
    // element a blank Letter page; qpdf's reading keeps the page.
    QTest::newRow("a damaged header swaps a page for a structure element")
        << withStartxrefMoved(buildPdfObjects({{1, catalog},
                                               {2, pagesNode(0, "3 0 R 13 0 R", 2)},
                                               {3, pageUnder(2, 1)},
                                               {13, pageUnder(2, 2)},
                                               {9, kContent},
                                               {1344, "<< /S /P /P 13 0 R /Pg 3 0 R /K [0] >>"}})
                                  .replace("1344 0 obj", "13-4 0 obj"),
                              -300)
        << QList<QSize>{pageSize(1), pageSize(2)} << QByteArrayList();
    // An update added two pages; a stream of it lost its end, so MuPDF's
    // repair reads past the new tree and finds the first revision's, which
    // looks whole with one page. qpdf's reading holds all three.
    QTest::newRow("a repair finds fewer pages than qpdf's reading")
        << withStartxrefMoved(
               withRevision(buildPdf({catalog, pagesNode(0, "3 0 R", 1), pageUnder(2, 1), "null", "null", "null", "null",
                                      "null", kContent}),
                            {{10, "<< /Length 99 >>\nstream\n0 0 10 10 re f\nendstreax"},
                             {2, pagesNode(0, "3 0 R 4 0 R 5 0 R", 3)},
                             {4, pageUnder(2, 2)},
                             {5, pageUnder(2, 3)},
                             {11, streamObject("% nothing")}}),
               7)
        << QList<QSize>{pageSize(1), pageSize(2), pageSize(3)} << QByteArrayList();
    // A truncated file: its table ends at 7, a later page's font resources
    // were object 7. The stand-in for page 1's lost font took number 7 and
    // then was "mended" into 7 0 obj << /BaseFont 7 0 R /Subtype 7 0 R ... >>.
    QTest::newRow("the stand-in font would take a dangling reference's number")
        << buildPdf({catalog, pagesNode(0, "3 0 R 4 0 R", 2),
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R "
                     "/Resources << /Font << /F1 20 0 R >> >> >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 6 0 R /Resources << /Font 7 0 R >> >>",
                     streamObject("BT /F1 24 Tf 20 50 Td (Hello) Tj 0 0 50 50 re f ET"),
                     streamObject("BT /F1 24 Tf 20 50 Td (World) Tj 0 0 50 50 re f ET")})
        << QList<QSize>{QSize(200, 100), QSize(200, 100)} << QByteArrayList{"Hello", "World"};
    // One flipped bit in the filter's name: the data is plain zlib, which
    // other viewers then left undecoded and drew nothing of.
    QTest::newRow("a flipped filter name on Flate contents")
        << textFile(streamObject(flate(linesOfText() + "0 0 200 300 re f\n"), " /Filter /FlateDecod#ec"))
        << QList<QSize>{QSize(200, 600)} << QByteArrayList{"Line 1", "Line 60"};
}

// The copy of a damaged file is sound whichever way it came: its catalog,
// its tree without holes, the document's own pages, all of them; qpdf reads
// it without a word and counts the pages the kit reports.
void tst_PdfKit::soundCopy()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QList<QSize>, sizes);
    QFETCH(QByteArrayList, words);
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QSKIP("qpdf is needed to read the copy");
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, pdf));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    QCOMPARE(pdfkit_count_pages(kit), sizes.size());
    pdfkit_free_instance(kit);

    QByteArray report;
    QVERIFY2(qpdfCheck(copy, &report) == 0, report.constData());
    QByteArray count;
    QCOMPARE(runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), copy}, &count), 0);
    QCOMPARE(count.trimmed().toInt(), sizes.size());

    const int again = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(again, copy, QString()), 1);
    for (int p = 0; p < sizes.size(); ++p) {
        const QString picture = tmp.filePath(QStringLiteral("p%1.jpg").arg(p + 1));
        QCOMPARE(pdfkit_render_page_file(again, 72, p + 1, PdfKitJpeg, picture), 1);
        const Picture pic = decodeJpeg(readFile(picture));
        QVERIFY(pic.valid);
        QCOMPARE(QSize(pic.width, pic.height), sizes[p]);
        QVERIFY2(pic.mean < 230, qPrintable(QStringLiteral("page %1 drawn blank").arg(p + 1)));
    }
    pdfkit_free_instance(again);

    // poppler draws every page without a complaint, and shows the text.
    QByteArray out;
    QByteArray errors;
    if (runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), copy, tmp.filePath("poppler")},
                &out, &errors) < 0)
        QSKIP("pdftoppm (poppler-utils) is needed to draw the copy");
    QVERIFY2(errors.isEmpty(), errors.constData());
    QCOMPARE(runTool(QStringLiteral("pdftotext"), {copy, QStringLiteral("-")}, &out, &errors), 0);
    QVERIFY2(errors.isEmpty(), errors.constData());
    for (const QByteArray &word : words)
        QVERIFY2(out.contains(word), out.left(300).constData());
}

namespace {

// What poppler complains of while it draws `file`, each complaint once,
// without the offsets it names (a copy holds its objects elsewhere).
QSet<QByteArray> popplerComplaints(const QString &file, const QString &prefix)
{
    QByteArray out;
    QByteArray errors;
    if (runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), file, prefix}, &out, &errors)
        != 0)
        return {"pdftoppm failed"};
    static const QRegularExpression offset(QStringLiteral("\\(\\d+\\)"));
    QSet<QByteArray> complaints;
    for (const QByteArray &line : errors.split('\n'))
        if (!line.isEmpty())
            complaints.insert(QString::fromLatin1(line).remove(offset).toLatin1());
    return complaints;
}

// Page 1 of `file` as poppler draws it in gray at 30 dpi: its width, height
// and pixels; empty when it cannot.
struct Gray
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

Gray popplerGray(const QString &file, const QString &prefix)
{
    QByteArray out;
    if (runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-gray"),
                                             QStringLiteral("-singlefile"), file, prefix},
                &out)
        != 0)
        return Gray();
    const QByteArray pgm = readFile(prefix + QStringLiteral(".pgm"));
    // "P5 width height 255" and one byte a pixel.
    static const QRegularExpression header(QStringLiteral("^P5\\s+(\\d+)\\s+(\\d+)\\s+255\\s"));
    const QRegularExpressionMatch m = header.match(QString::fromLatin1(pgm.left(40)));
    Gray gray;
    if (!m.hasMatch())
        return gray;
    gray.width = m.captured(1).toInt();
    gray.height = m.captured(2).toInt();
    gray.pixels = pgm.mid(m.capturedLength());
    return gray;
}

// A TrueType program's glyph for each character of `text`, through its
// Unicode cmap (format 4); 0 where it has none.
QList<int> trueTypeGlyphs(const QByteArray &font, const QByteArray &text)
{
    const auto u16 = [&font](qsizetype at) {
        return at + 2 <= font.size() ? int(uchar(font[at])) << 8 | int(uchar(font[at + 1])) : 0;
    };
    const auto u32 = [&](qsizetype at) { return qsizetype(u16(at)) << 16 | u16(at + 2); };
    qsizetype cmap = 0;
    for (int i = 0; i < u16(4); ++i)
        if (font.mid(12 + 16 * i, 4) == "cmap")
            cmap = u32(12 + 16 * i + 8);
    qsizetype table = 0;
    for (int i = 0; cmap && i < u16(cmap + 2); ++i)
        if (u16(cmap + 4 + 8 * i) == 3 && u16(cmap + 6 + 8 * i) == 1)
            table = cmap + u32(cmap + 8 + 8 * i);
    QList<int> glyphs;
    const int segments = table && u16(table) == 4 ? u16(table + 6) / 2 : 0;
    for (const char c : text) {
        const int code = uchar(c);
        int glyph = 0;
        for (int i = 0; i < segments; ++i) {
            const qsizetype ends = table + 14;
            const qsizetype starts = ends + 2 * segments + 2;
            const qsizetype deltas = starts + 2 * segments;
            const qsizetype offsets = deltas + 2 * segments;
            if (code > u16(ends + 2 * i))
                continue;
            if (code >= u16(starts + 2 * i)) {
                const int rangeOffset = u16(offsets + 2 * i);
                glyph = rangeOffset == 0
                    ? (code + u16(deltas + 2 * i)) & 0xffff
                    : u16(offsets + 2 * i + rangeOffset + 2 * (code - u16(starts + 2 * i)));
            }
            break;
        }
        glyphs << glyph;
    }
    return glyphs;
}

// A Type 1 program of the system as a PDF embeds it: the clear part up to
// eexec and its line end, the encrypted part, the zeros and cleartomark;
// /Length1, /Length2 and /Length3 for it. Null when it is not installed.
QByteArray type1Program(const QString &path, QByteArray *lengths)
{
    const QByteArray program = readFile(path);
    const qsizetype eexec = program.indexOf("eexec");
    qsizetype trailer = program.lastIndexOf("cleartomark");
    if (eexec < 0 || trailer < eexec)
        return QByteArray();
    qsizetype clear = eexec + 5;
    while (clear < trailer && (program[clear] == '\r' || program[clear] == '\n'))
        ++clear;
    while (trailer > clear && (program[trailer - 1] == '0' || program[trailer - 1] == '\r' || program[trailer - 1] == '\n'))
        --trailer;
    *lengths = " /Length1 " + num(clear) + " /Length2 " + num(trailer - clear) + " /Length3 "
        + num(program.size() - trailer);
    return program;
}

// A page showing `text` in a typewriter's Type 1 program (every width 600),
// embedded as a simple font of WinAnsi encoding: object 5 the font, 6 its
// descriptor, 7 the program as `program` gives it, 8 its /Widths.
Objects typewriterObjects(const QByteArray &text, const QByteArray &program, const QByteArray &lengths)
{
    QByteArray widths;
    for (int c = 32; c <= 126; ++c)
        widths += " 600";
    return {{1, kCatalog},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>"},
            {4, streamObject("BT /F1 20 Tf 10 40 Td (" + text + ") Tj ET")},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /AAAAAA+Typewriter /FirstChar 32 /LastChar 126 "
                "/Widths 8 0 R /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>"},
            {6, "<< /Type /FontDescriptor /FontName /AAAAAA+Typewriter /Flags 32 /FontBBox [-12 -237 650 811] "
                "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>"},
            {7, streamObject(program, lengths)},
            {8, "[" + widths + " ]"}};
}

// A page showing "Hello World" in DejaVu Sans (`font`) as a CID font,
// Identity-H and glyph ids as codes, its program the stream object
// `program`; null without the font.
QByteArray identityFile(const QByteArray &program, const QByteArray &font)
{
    if (font.isEmpty())
        return QByteArray();
    QByteArray codes;
    for (int glyph : trueTypeGlyphs(font, "Hello World"))
        codes += QByteArray::number(glyph, 16).rightJustified(4, '0');
    const QByteArray toUnicode = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def "
                                 "/CMapName /Adobe-Identity-UCS def /CMapType 2 def "
                                 "1 begincodespacerange <0000> <FFFF> endcodespacerange 11 beginbfchar\n";
    QByteArray chars;
    const QList<int> glyphs = trueTypeGlyphs(font, "Hello World");
    for (int i = 0; i < glyphs.size(); ++i)
        chars += "<" + QByteArray::number(glyphs[i], 16).rightJustified(4, '0') + "> <"
            + QByteArray::number(uchar(QByteArray("Hello World")[i]), 16).rightJustified(4, '0') + ">\n";
    return buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >> >>",
                     streamObject("BT /F1 20 Tf 10 40 Td <" + codes + "> Tj ET"),
                     "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                     "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>",
                     "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity /DW 600 >>",
                     "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                     "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 9 0 R >>",
                     streamObject(toUnicode + chars + "endbfchar endcmap CMapName currentdict /CMap defineresource pop "
                                                      "end end"),
                     program});
}

// A TrueType program as a Flate stream object.
QByteArray trueTypeStream(const QByteArray &program)
{
    return streamObject(flate(program), " /Filter /FlateDecode /Length1 " + num(program.size()));
}

// The fonts and picture of the files below whose root /Pages node alone
// held the pages' size and resources, as groff writes them: fonts and
// pictures named by /Name, but for F3.
const Objects kNamedResources = {
    {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /F1 >>"},
    {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Name /F2 >>"},
    {9, "<< /Type /XObject /Subtype /Image /Name /Im1 /Width 2 /Height 2 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Length 4 >>\nstream\n" + QByteArray("\x00\xff\xff\x00", 4) + "\nendstream"},
    {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>"}};

// Pages 11, 12... drawing `contents` (objects 21, 22...), whose size and
// resources only the root held; the root destroyed.
QByteArray rootOnlyFile(const QByteArray &mediaBox, const QList<QByteArray> &contents)
{
    QByteArray kids;
    Objects objects = kNamedResources;
    for (int i = 0; i < contents.size(); ++i) {
        kids += num(11 + i) + " 0 R ";
        objects << qMakePair(11 + i, "<< /Type /Page /Parent 2 0 R /Contents " + num(21 + i) + " 0 R >>")
                << qMakePair(21 + i, streamObject(contents[i]));
    }
    objects.prepend({2, pagesNode(0, kids, int(contents.size()),
                                  " /MediaBox " + mediaBox
                                      + " /Resources << /Font << /F1 7 0 R /F2 8 0 R /F3 10 0 R >> "
                                        "/XObject << /Im1 9 0 R >> /ProcSet [/PDF /Text /ImageB] >>")});
    objects.prepend({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    return withDestroyed(buildPdfObjects(objects), 2);
}

// The pages of the order fixtures: page k (1 to 4) is object 10 + k, says
// kOrderWords[k - 1] and is pageSize(k); `order` lists them as the file
// holds them, `parents` and `more` give each its /Parent and further keys.
const QByteArrayList kOrderWords = {"First", "Second", "Third", "Fourth"};
const QList<QSize> kOrderSizes = {pageSize(1), pageSize(2), pageSize(3), pageSize(4)};

Objects orderPages(const QList<int> &order, const QList<int> &parents = {2, 2, 2, 2},
                   const QByteArrayList &more = {"", "", "", ""})
{
    Objects objects;
    for (int k : order)
        objects << qMakePair(10 + k, "<< /Type /Page /Parent " + num(parents[k - 1]) + " 0 R /MediaBox [0 0 "
                                         + num(100 + 10 * k) + " 100] /Contents " + num(20 + k)
                                         + " 0 R /Resources << /Font << /F1 30 0 R >> >>" + more[k - 1] + " >>");
    for (int k = 1; k <= 4; ++k)
        objects << qMakePair(20 + k, streamObject("BT /F1 12 Tf 10 40 Td (" + kOrderWords[k - 1]
                                                  + ") Tj ET 0 0 20 20 re f"));
    objects << qMakePair(30, kHelvetica);
    return objects;
}

} // namespace

void tst_PdfKit::drawnAsTheOriginal_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QList<QSize>>("sizes"); // of the copy's pages at 72 dpi, in order; none: not checked
    QTest::addColumn<QByteArrayList>("words"); // poppler shows them in the copy, in this order
    QTest::addColumn<QByteArrayList>("kept"); // bytes the copy still holds
    // The file as it was before the damage: poppler draws page 1 of the copy
    // as it draws that; none: not compared.
    QTest::addColumn<QByteArray>("undamaged");

    QTest::newRow("a valid page")
        << textFile(streamObject(flate(linesOfText()), " /Filter /FlateDecode")) << QList<QSize>{QSize(200, 600)}
        << QByteArrayList{"Line 1", "Line 2", "Line 60"} << QByteArrayList{"/Helvetica"} << QByteArray();

    // MuPDF's interpreter drops the whole array, which other viewers draw
    // without the operator; nothing here asks for a rewrite, and where
    // something else does, a rewrite that loses the array is not taken.
    const QByteArray operatorInArray = "BT /F1 24 Tf 20 500 Td [(Hello) 0 Tc -250 (World)] TJ ET";
    QTest::newRow("a valid page whose TJ array holds 0 Tc")
        << textFile(streamObject(operatorInArray)) << QList<QSize>{QSize(200, 600)}
        << QByteArrayList{"Hello", "World"} << QByteArrayList{operatorInArray} << textFile(streamObject(operatorInArray));
    QTest::newRow("an unknown operator, and a TJ array holding 0 Tc")
        << textFile(streamObject("foo " + operatorInArray)) << QList<QSize>{QSize(200, 600)}
        << QByteArrayList{"Hello", "World"} << QByteArrayList{"[(Hello) 0 Tc -250 (World)] TJ"}
        << textFile(streamObject("foo " + operatorInArray));

    // MuPDF reads the font's name as its first 127 bytes, in the resources
    // and in contents it parses, while the writer copies the contents as they
    // are. The page, and a form that draws with the page's resources, name
    // it in full.
    const auto namedFont = [](const QByteArray &name) {
        return buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 600] /Contents 4 0 R "
                         "/Resources << /Font << /" + name + " 5 0 R >> /XObject << /Fm1 6 0 R >> >> >>",
                         streamObject("BT /" + name + " 24 Tf 20 500 Td (Hello) Tj ET /Fm1 Do"), kHelvetica,
                         streamObject("BT /" + name + " 24 Tf 20 400 Td (World) Tj ET",
                                      " /Type /XObject /Subtype /Form /BBox [0 0 200 600]")});
    };
    QTest::newRow("a valid page whose font is named in 150 bytes, and a form that uses it")
        << namedFont(QByteArray(150, 'F')) << QList<QSize>{QSize(200, 600)} << QByteArrayList{"Hello", "World"}
        << QByteArrayList{"/Helvetica"} << namedFont("F1");
    const QByteArray longest(int(pdfkit_core::kMaxReadName), 'F');
    QTest::newRow("a valid page whose font is named in 127 bytes")
        << namedFont(longest) << QList<QSize>{QSize(200, 600)} << QByteArrayList{"Hello", "World"}
        << QByteArrayList{"BT /" + longest + " 24 Tf", "/" + longest + " 5 0 R"} << namedFont("F1");

    // One flipped bit in a font program's first bytes, in a file whose table
    // points nowhere: FreeType refuses the program by its version tag or
    // header, and a copy without it draws none of the glyphs of the CID font
    // (no font stands in for glyph ids) and another typewriter's. The bit is
    // set back, and the copy draws as the file did before the damage.
    const QByteArray dejaVu = readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    QByteArray versionFlipped = dejaVu;
    if (!versionFlipped.isEmpty())
        versionFlipped[1] = char(versionFlipped[1] ^ 0x01);
    QTest::newRow("a CID font (Identity-H) whose TrueType program has one flipped bit")
        << withDamage(identityFile(trueTypeStream(versionFlipped), dejaVu), Damage::WrongStartxref)
        << QList<QSize>{QSize(200, 100)} << QByteArrayList{"Hello", "World"} << QByteArrayList{"/FontFile2"}
        << identityFile(trueTypeStream(dejaVu), dejaVu);
    QByteArray lengths;
    const QByteArray typewriter =
        type1Program(QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1"), &lengths);
    QByteArray headerFlipped = typewriter;
    if (!headerFlipped.isEmpty())
        headerFlipped[3] = char(headerFlipped[3] ^ 0x01); // %!PS- to %!PR-
    QTest::newRow("a Type 1 program with one flipped bit in its header")
        << (typewriter.isEmpty() ? QByteArray()
                                 : withDamage(buildPdfObjects(typewriterObjects("Hello World", headerFlipped, lengths)),
                                              Damage::WrongStartxref))
        << QList<QSize>{QSize(200, 100)} << QByteArrayList{"Hello World"} << QByteArrayList{"/FontFile 7 0 R"}
        << buildPdfObjects(typewriterObjects("Hello World", typewriter, lengths));
    QByteArray eexecFlipped = typewriter;
    const qsizetype eexec = typewriter.indexOf("eexec");
    if (eexec > 0)
        eexecFlipped[eexec + 2] = char(eexecFlipped[eexec + 2] ^ 0x01); // eexec to eeyec
    QTest::newRow("a Type 1 program with one flipped bit in its keyword eexec")
        << (typewriter.isEmpty() ? QByteArray()
                                 : withDamage(buildPdfObjects(typewriterObjects("Hello World", eexecFlipped, lengths)),
                                              Damage::WrongStartxref))
        << QList<QSize>{QSize(200, 100)} << QByteArrayList{"Hello World"} << QByteArrayList{"/FontFile 7 0 R"}
        << buildPdfObjects(typewriterObjects("Hello World", typewriter, lengths));
    // The font's /Widths were in an object stream whose data is gone: other
    // viewers would space the typewriter's text as they guess.
    Objects plain = typewriterObjects("iiiii WWWWW", typewriter, lengths);
    const Objects packed{plain.takeLast()};
    QByteArray widthsLost = buildObjectStreamPdf(plain, packed);
    const qsizetype objectStream = widthsLost.indexOf("stream\n", widthsLost.indexOf("/Type /ObjStm")) + 7;
    for (qsizetype i = objectStream; i < widthsLost.indexOf("\nendstream", objectStream); ++i)
        widthsLost[i] = 'X';
    QTest::newRow("a typewriter font whose widths were lost with an object stream")
        << (typewriter.isEmpty() ? QByteArray() : widthsLost) << QList<QSize>{QSize(200, 100)}
        << QByteArrayList{"iiiii WWWWW"} << QByteArrayList{"/FontFile 7 0 R"}
        << buildObjectStreamPdf(plain, packed);

    // The root alone held size and resources. Set on A4 with equal side
    // margins there, and a top margin twice the bottom one that would sit
    // better on Letter; the fonts the file names come back, F3 is a stand-in.
    QTest::newRow("root destroyed: A4 and named fonts only on the root")
        << rootOnlyFile("[0 0 595 842]",
                        {"BT /F1 12 Tf 72 730 Td (Alpha) Tj ET BT /F2 12 Tf 72 710 Td (Beta) Tj ET "
                         "BT /F3 12 Tf 72 690 Td (Gamma) Tj ET 72 660 451 1 re f "
                         "q 100 0 0 100 72 520 cm /Im1 Do Q BT /F1 10 Tf 292 60 Td (1) Tj ET",
                         "BT /F1 12 Tf 72 730 Td (Delta) Tj ET 72 660 451 1 re f BT /F1 10 Tf 292 60 Td (2) Tj ET"})
        << QList<QSize>{QSize(595, 842), QSize(595, 842)} << QByteArrayList{"Alpha", "Beta", "Gamma", "Delta"}
        << QByteArrayList{"/Courier", "/Helvetica"} << QByteArray();
    QTest::newRow("root destroyed: Letter landscape only on the root")
        << rootOnlyFile("[0 0 792 612]",
                        {"BT /F1 12 Tf 72 560 Td (Wide) Tj ET 72 540 648 1 re f BT /F1 10 Tf 392 40 Td (1) Tj ET"})
        << QList<QSize>{QSize(792, 612)} << QByteArrayList{"Wide"} << QByteArrayList{"/Helvetica"} << QByteArray();
    // No paper holds it: the page is the box of what it draws.
    QTest::newRow("root destroyed: a banner no paper holds")
        << rootOnlyFile("[0 0 1300 200]", {"0.8 g 0 0 1300 200 re f 0 g BT /F1 48 Tf 500 80 Td (Banner) Tj ET"})
        << QList<QSize>{QSize(1300, 200)} << QByteArrayList{"Banner"} << QByteArrayList{"/Helvetica"} << QByteArray();

    // Root destroyed, pages out of order in the file. A tagged file's pages
    // number their structure parents in the document's order.
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>";
    const QByteArrayList structParents = {" /StructParents 0", " /StructParents 1", " /StructParents 2",
                                          " /StructParents 3"};
    QTest::newRow("root destroyed: a tagged file's order")
        << withDestroyed(buildPdfObjects(Objects{{1, catalog}, {2, pagesNode(0, "", 4)}}
                                         + orderPages({3, 1, 4, 2}, {2, 2, 2, 2}, structParents)),
                         2)
        << kOrderSizes << kOrderWords << QByteArrayList() << QByteArray();
    // A surviving node's kids keep their order, though page 1 was inserted
    // later with the highest structure parent; the nodes go by the lowest
    // of their pages'.
    QTest::newRow("root destroyed: surviving nodes' kids, then structure order")
        << withDestroyed(buildPdfObjects(Objects{{1, catalog},
                                                 {2, pagesNode(0, "4 0 R 3 0 R", 4)},
                                                 {4, pagesNode(2, "13 0 R 14 0 R", 2)},
                                                 {3, pagesNode(2, "11 0 R 12 0 R", 2)}}
                                         + orderPages({4, 2, 3, 1}, {3, 3, 4, 4},
                                                      {" /StructParents 4", " /StructParents 0",
                                                       " /StructParents 1", " /StructParents 2"})),
                         2)
        << kOrderSizes << kOrderWords << QByteArrayList() << QByteArray();
    // Outline items in the order a reader meets them, children before the
    // next item, through a destination, an action and a named destination;
    // page 2, not in the outline, follows the page before it in the file.
    QTest::newRow("root destroyed: outline order")
        << withDestroyed(
               buildPdfObjects(
                   Objects{{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R /Names << /Dests 43 0 R >> >>"},
                           {2, pagesNode(0, "", 4)}}
                   + orderPages({4, 3, 1, 2})
                   + Objects{{40, "<< /Type /Outlines /First 41 0 R /Last 42 0 R /Count 3 >>"},
                             {41, "<< /Title (Part one) /Parent 40 0 R /Dest [11 0 R /XYZ 0 100 0] /First 44 0 R "
                                  "/Last 44 0 R /Count 1 /Next 42 0 R >>"},
                             {44, "<< /Title (Details) /Parent 41 0 R /A << /S /GoTo /D [13 0 R /Fit] >> >>"},
                             {42, "<< /Title (Part two) /Parent 40 0 R /Prev 41 0 R /Dest (two) >>"},
                             {43, "<< /Names [(two) << /D [14 0 R /Fit] >>] >>"}}),
               2)
        << kOrderSizes << kOrderWords << QByteArrayList() << QByteArray();
    // An outline that comes back to a page it left is no reading order (the
    // outlines of qpdf's test files, bookmarks added by hand): the file's
    // order stands.
    QTest::newRow("root destroyed: an outline back and forth moves nothing")
        << withDestroyed(
               buildPdfObjects(Objects{{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R >>"},
                                       {2, pagesNode(0, "", 4)}}
                               + orderPages({1, 2, 3, 4})
                               + Objects{{40, "<< /Type /Outlines /First 41 0 R >>"},
                                         {41, "<< /Title (c) /Dest [13 0 R /Fit] /Next 42 0 R >>"},
                                         {42, "<< /Title (a) /Dest [11 0 R /Fit] /Next 43 0 R >>"},
                                         {43, "<< /Title (c again) /Dest [13 0 R /Fit] >>"}}),
               2)
        << kOrderSizes << kOrderWords << QByteArrayList() << QByteArray();
    // Page labels tie to pages where a destination is named after each
    // page's label, as hyperref names them.
    QTest::newRow("root destroyed: page labels through named destinations")
        << withDestroyed(
               buildPdfObjects(
                   Objects{{1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >> "
                               "/Names << /Dests 40 0 R >> >>"},
                           {2, pagesNode(0, "", 4)}}
                   + orderPages({3, 1, 4, 2})
                   + Objects{{40, "<< /Kids [41 0 R 42 0 R] >>"},
                             {41, "<< /Limits [(page.1) (page.2)] /Names [(page.1) [13 0 R /Fit] "
                                  "(page.2) [14 0 R /Fit]] >>"},
                             {42, "<< /Limits [(page.i) (page.ii)] /Names [(page.i) [11 0 R /Fit] "
                                  "(page.ii) << /D [12 0 R /Fit] >>] >>"}}),
               2)
        << kOrderSizes << kOrderWords << QByteArrayList() << QByteArray();
    // Hostile: an outline item is its own child and the next item leads
    // back, name and number trees list themselves. What they do say stands.
    QTest::newRow("root destroyed: outline and trees in loops")
        << withDestroyed(
               buildPdfObjects(
                   Objects{{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R /PageLabels 45 0 R "
                               "/Names << /Dests 43 0 R >> >>"},
                           {2, pagesNode(0, "", 4)}}
                   + orderPages({2, 3, 4, 1})
                   + Objects{{40, "<< /First 41 0 R >>"},
                             {41, "<< /Title (a) /Dest [11 0 R /Fit] /First 41 0 R /Next 42 0 R >>"},
                             {42, "<< /Title (b) /Dest (x) /Next 41 0 R /First 40 0 R >>"},
                             {43, "<< /Kids [43 0 R 44 0 R] >>"},
                             {44, "<< /Kids [43 0 R 44 0 R] /Names [(x) [12 0 R /Fit] (page.1) 44 0 R] >>"},
                             {45, "<< /Kids [45 0 R] /Nums [0 << /S /D /St -5 >> 99999999999 null] >>"}}),
               2)
        << kOrderSizes << kOrderWords << QByteArrayList() << QByteArray();
}

// The copy draws what the file still draws: in poppler, without a
// complaint the file did not bring, every word of the text in its order,
// each page at its size, and page 1 as the file drew before the damage.
// Nothing a valid page draws is lost to the repair, and what a damaged one
// lost but the file still tells is brought back.
void tst_PdfKit::drawnAsTheOriginal()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QList<QSize>, sizes);
    QFETCH(QByteArrayList, words);
    QFETCH(QByteArrayList, kept);
    QFETCH(QByteArray, undamaged);
    if (pdf.isEmpty())
        QSKIP("the fixture needs a font that is not installed (fonts-dejavu-core, fonts-urw-base35)");
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QSKIP("poppler-utils and qpdf are needed to read the copy");
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, pdf));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    const int pages = pdfkit_count_pages(kit);
    pdfkit_free_instance(kit);

    QByteArray report;
    QVERIFY2(qpdfCheck(copy, &report) != 2, report.constData());
    const QByteArray written = readFile(copy);
    for (const QByteArray &bytes : kept)
        QVERIFY2(written.contains(bytes), bytes.constData());

    // poppler complains of the copy no more than of the file.
    const QSet<QByteArray> before = popplerComplaints(source, tmp.filePath("s"));
    const QSet<QByteArray> after = popplerComplaints(copy, tmp.filePath("p"));
    QVERIFY2(before.contains(after), QByteArrayList(after.begin(), after.end()).join('\n').constData());
    if (!undamaged.isEmpty()) {
        const QString original = tmp.filePath("undamaged.pdf");
        QVERIFY(writeFile(original, undamaged));
        const Gray expected = popplerGray(original, tmp.filePath("u"));
        const Gray drawn = popplerGray(copy, tmp.filePath("c"));
        QVERIFY(!expected.pixels.isEmpty());
        QCOMPARE(QSize(drawn.width, drawn.height), QSize(expected.width, expected.height));
        QCOMPARE(drawn.pixels.size(), expected.pixels.size());
        qsizetype differ = 0;
        for (qsizetype i = 0; i < drawn.pixels.size(); ++i)
            differ += std::abs(int(uchar(drawn.pixels[i])) - int(uchar(expected.pixels[i]))) > 64;
        QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differ)));
    }

    QByteArray out;
    QByteArray errors;
    QCOMPARE(runTool(QStringLiteral("pdftotext"), {copy, QStringLiteral("-")}, &out, &errors), 0);
    qsizetype at = 0;
    for (const QByteArray &word : words) {
        const qsizetype found = out.indexOf(word, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" missing or out of order in: %2")
                                            .arg(QString::fromUtf8(word), QString::fromUtf8(out.left(400)))));
        at = found + word.size();
    }

    if (sizes.isEmpty())
        return;
    QCOMPARE(pages, sizes.size());
    const int again = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(again, copy, QString()), 1);
    for (int p = 0; p < sizes.size(); ++p) {
        const QString picture = tmp.filePath(QStringLiteral("p%1.jpg").arg(p + 1));
        QCOMPARE(pdfkit_render_page_file(again, 72, p + 1, PdfKitJpeg, picture), 1);
        const Picture pic = decodeJpeg(readFile(picture));
        QVERIFY(pic.valid);
        QCOMPARE(QSize(pic.width, pic.height), sizes[p]);
    }
    pdfkit_free_instance(again);
}

// A page that inherits no size is drawn to measure what it draws. Forms that
// draw each other ten billion times are cut short, and the page gets the
// size MuPDF shows a page without one, Letter; poppler would draw it for
// ever, so only its box is read.
void tst_PdfKit::measuringAPageStops()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        QSKIP("pdfinfo (poppler-utils) is needed to read the copy's page size");
    const QByteArray form = " /Type /XObject /Subtype /Form /BBox [0 0 10 10]";
    Objects objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                       {2, pagesNode(0, "11 0 R", 1, " /MediaBox [0 0 595 842]")},
                       {11, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R "
                            "/Resources << /XObject << /Y 30 0 R >> >> >>"},
                       {21, streamObject("/Y Do")}};
    constexpr int kLevels = 11;
    for (int level = 0; level < kLevels; ++level)
        objects << qMakePair(30 + level, streamObject(QByteArray("/Y Do ").repeated(10),
                                                      form + " /Resources << /XObject << /Y " + num(31 + level)
                                                          + " 0 R >> >>"));
    objects << qMakePair(30 + kLevels, streamObject("0 0 10 10 re f", form));
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    QVERIFY(writeFile(source, withDestroyed(buildPdfObjects(objects), 2)));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_count_pages(kit), 1);
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    pdfkit_free_instance(kit);

    QByteArray info;
    QCOMPARE(runTool(QStringLiteral("pdfinfo"), {copy}, &info), 0);
    QVERIFY2(info.contains("Page size:       612 x 792 pts"), info.constData());
}

void tst_PdfKit::copyCheck_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<int>("pages"); // the pages the copy is to hold
    QTest::addColumn<bool>("sound");

    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray page = pageUnder(2, 1, 4);
    const QByteArray two = buildPdf({catalog, pagesNode(0, "3 0 R 5 0 R", 2), page, kContent, pageUnder(2, 2, 4)});
    QTest::newRow("two pages") << two << 2 << true;
    QTest::newRow("two levels")
        << buildPdf({catalog, pagesNode(0, "3 0 R 5 0 R", 3), pagesNode(2, "4 0 R", 1), pageUnder(3, 1, 6),
                     pagesNode(2, "7 0 R 8 0 R", 2), kContent, pageUnder(5, 2, 6), pageUnder(5, 3, 6)})
        << 3 << true;
    QTest::newRow("fewer pages than reported") << two << 3 << false;
    QTest::newRow("more pages than reported") << two << 1 << false;
    QTest::newRow("trailer without /Root") << QByteArray(two).replace("/Root 1 0 R", "") << 2 << false;
    QTest::newRow("root that is no catalog")
        << buildPdf({"<< /Pages 2 0 R >>", pagesNode(0, "3 0 R", 1), page, kContent}) << 1 << false;
    QTest::newRow("null kid under the old count")
        << buildPdf({catalog, pagesNode(0, "3 0 R null", 2), page, kContent}) << 1 << false;
    QTest::newRow("kid naming a missing object")
        << buildPdf({catalog, pagesNode(0, "3 0 R 9 0 R", 2), page, kContent}) << 1 << false;
    QTest::newRow("kid that is a font")
        << buildPdf({catalog, pagesNode(0, "3 0 R 5 0 R", 1), page, kContent, kHelvetica}) << 1 << false;
    QTest::newRow("page written in place of its reference")
        << buildPdf({catalog, pagesNode(0, page, 1), "null", kContent}).replace("/Parent 2 0 R ", "") << 1 << false;
    QTest::newRow("count above the pages")
        << buildPdf({catalog, pagesNode(0, "3 0 R", 2), page, kContent}) << 1 << false;
    QTest::newRow("node listing itself")
        << buildPdf({catalog, pagesNode(0, "3 0 R 2 0 R", 1), page, kContent}) << 1 << false;
    QTest::newRow("page listed twice")
        << buildPdf({catalog, pagesNode(0, "3 0 R 3 0 R", 2), page, kContent}) << 2 << false;
    QTest::newRow("a table that needs a repair") << withStartxrefMoved(two, -40) << 2 << false;
    QTest::newRow("not a PDF") << QByteArray("%PDF-1.4\nnothing\n") << 1 << false;
}

// What the kit checks of every copy before it takes its name.
void tst_PdfKit::copyCheck()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, pages);
    QFETCH(bool, sound);
    QTemporaryDir tmp;
    const QString copy = tmp.filePath("copy.pdf");
    QVERIFY(writeFile(copy, pdf));
    QCOMPARE(pdfkit_core::checkCopy(QFile::encodeName(copy).constData(), pages), sound);
}

void tst_PdfKit::cutOffObject_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("end"); // of the complete objects, 0 for none

    const QByteArray body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const qint64 bodyEnd = body.size() - 1; // before the last line break
    QTest::newRow("ends with its trailer")
        << body + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R >>\nstartxref\n9\n%%EOF\n"
        << qint64(0);
    QTest::newRow("ends right after endobj") << body << qint64(0);
    QTest::newRow("cut inside an object's dictionary") << body + "2 0 obj\n<< /Type /Pa" << bodyEnd;
    QTest::newRow("cut inside a stream") << body + "2 0 obj\n<< /Length 99 >>\nstream\nq 1 0 0 1 re" << bodyEnd;
    QTest::newRow("header straight after endobj") << body.chopped(1) + "2 0 obj<<" << bodyEnd;
    QTest::newRow("cut inside the first object") << QByteArray("%PDF-1.4\n1 0 obj\n<< /Type") << qint64(0);
    QTest::newRow("letters obj inside a word") << body + "(subobj)" << qint64(0);
    QTest::newRow("obj at the very start") << QByteArray("obj") << qint64(0);
    QTest::newRow("too short") << QByteArray("ob") << qint64(0);
    QTest::newRow("empty") << QByteArray() << qint64(0);

    // The file is read backwards in windows of 64 KiB: keywords on and near
    // the edges of a window are found whole.
    const qint64 window = 64 * 1024;
    for (qint64 shift = -8; shift <= 8; ++shift) {
        // endobj far behind the last object header
        QByteArray far = body;
        far += QByteArray(window + shift - 12, ' ') + "\n2 0 obj\n<<";
        QTest::addRow("endobj %lld bytes before the end", qlonglong(far.size() - bodyEnd)) << far << bodyEnd;
        // the header right behind endobj, its stream running to the end
        QByteArray near = body + "2 0 obj\n<< /Length 9 >>\nstream\n";
        near += QByteArray(window + shift - (near.size() - body.size()), 'q');
        QTest::addRow("header and endobj %lld bytes before the end", qlonglong(near.size() - bodyEnd))
            << near << bodyEnd;
    }
}

// Where a file cut off inside an object keeps its last complete object.
void tst_PdfKit::cutOffObject()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, end);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("cut.pdf");
    QVERIFY(writeFile(path, file));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    const qint64 found = pdfkit_core::endOfCompleteObjects(fd, file.size());
    ::close(fd);
    QCOMPARE(found, end);
    if (end > 0)
        QVERIFY(file.left(end).endsWith("endobj"));
}

void tst_PdfKit::notOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // written to `name` unless null
    QTest::newRow("empty file") << "empty.pdf" << QByteArray("");
    QTest::newRow("text file") << "notes.pdf" << QByteArray("Just some text.\nNot a PDF at all.\n");
    QTest::newRow("header and nothing else") << "header.pdf" << QByteArray("%PDF-1.4\n%%EOF\n");
    QTest::newRow("page tree without kids")
        << "nokids.pdf" << buildPdf({kCatalog, "<< /Type /Pages /Kids [] /Count 0 >>"});
    QTest::newRow("page tree of fonts only")
        << "fonts.pdf"
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    QTest::newRow("no catalog") << "nocat.pdf" << buildPdf({"<< /Type /Pages /Kids [] /Count 0 >>"});
    // Only the first revision's trailer names the encryption: MuPDF sees it
    // when the destroyed catalog makes it rebuild its table, after it set up
    // decryption, and would copy the objects undecrypted.
    {
        QByteArray first = buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", kPage, kPage, kContent,
                                     "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <"
                                         + QByteArray(64, '1') + "> /U <" + QByteArray(64, '2') + "> >>"});
        first.replace("/Root 1 0 R >>", "/Root 1 0 R /Encrypt 6 0 R >>");
        QTest::newRow("encryption named only by an earlier trailer, catalog destroyed")
            << "encrypted.pdf" << withDestroyed(withRevision(first, {{4, kPage}}), 1);
        // A linearized file's last trailer has no /Encrypt; MuPDF's rebuilt
        // table keeps that one.
        QTest::newRow("encryption dictionary named by no trailer, catalog destroyed")
            << "unnamed.pdf" << withDestroyed(buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", kPage,
                                                       kPage, kContent,
                                                       "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <"
                                                           + QByteArray(64, '1') + "> /U <" + QByteArray(64, '2') + "> >>"}),
                                              1);
    }
    QTest::newRow("missing file") << "absent.pdf" << QByteArray();
    QTest::newRow("a folder") << "folder.pdf" << QByteArray();
    QTest::newRow("empty name") << "" << QByteArray();
}

// qpdf's reconstruction slows down sharply on long runs of lines without
// objects (about 30 s for 4 MB, minutes for these 16 MB); the kit's open
// must not wait for it. Its budget is at most 30 s, so the ceiling below is
// reached only when qpdf is let run.
void tst_PdfKit::slowSecondOpinionIsCut()
{
    QTemporaryDir tmp;
    const QByteArray line = "% " + QByteArray(1000, 'x') + "\n";
    QByteArray pdf = "%PDF-1.4\n" + line.repeated(16000);
    // An object and a trailer, but no catalog and no page (a lone page would
    // be found among the objects): MuPDF finds nothing, and qpdf is asked.
    pdf += "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    const QString source = tmp.filePath("padded.pdf");
    QVERIFY(writeFile(source, pdf));

    const int kit = pdfkit_new_instance();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 0);
    const qint64 took = clock.elapsed();
    pdfkit_free_instance(kit);
    QVERIFY2(took < 90000, qPrintable(QString::number(took)));
}

void tst_PdfKit::notOpened()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir tmp;
    QString path = name.isEmpty() ? QString() : tmp.filePath(name);
    if (!content.isNull())
        QVERIFY(writeFile(path, content));
    if (name == "folder.pdf")
        QVERIFY(QDir(tmp.path()).mkdir(name));

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, path, QString()), 0);
    QCOMPARE(pdfkit_count_pages(kit), 0);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath("copy.pdf")), 0);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath("p.jpg")), 0);
    QCOMPARE(pdfkit_free_instance(kit), 1);
    QVERIFY(!QFile::exists(tmp.filePath("copy.pdf")));
    QVERIFY(!QFile::exists(tmp.filePath("p.jpg")));
}

void tst_PdfKit::instances()
{
    const QString eleven = corpusFile("pristine", "11-pages.pdf");
    const QString twenty = corpusFile("pristine", "append-page-content.pdf");
    const int a = pdfkit_new_instance();
    const int b = pdfkit_new_instance();
    QVERIFY(a != 0 && b != 0 && a != b);

    QCOMPARE(pdfkit_open_file(a, eleven, QString()), 1);
    QCOMPARE(pdfkit_open_file(b, twenty, QString()), 1);
    QCOMPARE(pdfkit_count_pages(a), 11);
    QCOMPARE(pdfkit_count_pages(b), 30);

    // A failed open leaves the instance without a document.
    QCOMPARE(pdfkit_open_file(a, corpusFile("pristine", "no-such-file.pdf"), QString()), 0);
    QCOMPARE(pdfkit_count_pages(a), 0);
    QCOMPARE(pdfkit_count_pages(b), 30);

    QCOMPARE(pdfkit_free_instance(a), 1);
    QCOMPARE(pdfkit_free_instance(a), 0);
    QCOMPARE(pdfkit_count_pages(b), 30); // the other is untouched

    // A freed or never issued ID is refused everywhere.
    QTemporaryDir tmp;
    for (int id : {a, 0, -1, 987654321}) {
        QCOMPARE(pdfkit_open_file(id, eleven, QString()), 0);
        QCOMPARE(pdfkit_count_pages(id), 0);
        QCOMPARE(pdfkit_write_file(id, tmp.filePath("x.pdf")), 0);
        QCOMPARE(pdfkit_render_page_file(id, 50, 1, PdfKitJpeg, tmp.filePath("x.jpg")), 0);
        QCOMPARE(pdfkit_free_instance(id), 0);
    }
    QVERIFY(QDir(tmp.path()).isEmpty());

    // IDs are not reused.
    const int c = pdfkit_new_instance();
    QVERIFY(c != 0 && c != a && c != b);
    QCOMPARE(pdfkit_free_instance(b), 1);
    QCOMPARE(pdfkit_free_instance(c), 1);
}

// The worker and the preview may use their own instances on different threads.
void tst_PdfKit::instancesOnTwoThreads()
{
    QTemporaryDir tmp;
    std::atomic<int> failures{0};
    auto work = [&](const QString &file, int pages, const QString &tag) {
        for (int round = 0; round < 4; ++round) {
            const int kit = pdfkit_new_instance();
            if (pdfkit_open_file(kit, file, QString()) != 1 || pdfkit_count_pages(kit) != pages
                || pdfkit_write_file(kit, tmp.filePath(tag + ".pdf")) != 1
                || pdfkit_render_page_file(kit, 50, pages, PdfKitJpeg, tmp.filePath(tag + ".jpg")) != 1)
                ++failures;
            pdfkit_free_instance(kit);
        }
    };
    QThread *one = QThread::create(work, corpusFile("pristine", "11-pages.pdf"), 11, QStringLiteral("one"));
    QThread *two = QThread::create(work, corpusFile("pristine", "append-page-content.pdf"), 30, QStringLiteral("two"));
    one->start();
    two->start();
    QVERIFY(one->wait(120000));
    QVERIFY(two->wait(120000));
    delete one;
    delete two;
    QCOMPARE(failures.load(), 0);
}

void tst_PdfKit::renderRefused_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("format");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("page 0") << 50.0 << 0 << int(PdfKitJpeg);
    QTest::newRow("page after the last") << 50.0 << 12 << int(PdfKitJpeg);
    QTest::newRow("negative page") << 50.0 << -1 << int(PdfKitJpeg);
    QTest::newRow("zero dpi") << 0.0 << 1 << int(PdfKitJpeg);
    QTest::newRow("negative dpi") << -50.0 << 1 << int(PdfKitJpeg);
    QTest::newRow("NaN dpi") << nan << 1 << int(PdfKitJpeg);
    QTest::newRow("infinite dpi") << inf << 1 << int(PdfKitJpeg);
    QTest::newRow("unknown format") << 50.0 << 1 << 2;
}

void tst_PdfKit::renderRefused()
{
    QFETCH(double, dpi);
    QFETCH(int, page);
    QFETCH(int, format);
    QTemporaryDir tmp;
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile("pristine", "11-pages.pdf"), QString()), 1);
    QCOMPARE(pdfkit_render_page_file(kit, dpi, page, format, tmp.filePath("p.jpg")), 0);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 11, PdfKitJpeg, tmp.filePath("last.jpg")), 1);
    pdfkit_free_instance(kit);
    QVERIFY(!QFile::exists(tmp.filePath("p.jpg")));
}

void tst_PdfKit::renderCannotCreate()
{
    QTemporaryDir tmp;
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile("pristine", "11-pages.pdf"), QString()), 1);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath("no/such/folder/p.jpg")), 2);
    QVERIFY(QDir(tmp.path()).mkdir("taken.jpg"));
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, tmp.filePath("taken.jpg")), 2);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, QString()), 2);
    pdfkit_free_instance(kit);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"taken.jpg"});
}

// A page too large to draw fails without leaving a picture or a temporary
// file behind, and an existing picture of that name stays as it was.
void tst_PdfKit::renderFailureLeavesNoFile()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath("huge.pdf");
    QVERIFY(writeFile(source, buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14000000 14000000] >>"})));
    const QString picture = tmp.filePath("p.jpg");
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, picture), 0);
    QVERIFY(!QFile::exists(picture));
    QVERIFY(writeFile(picture, "old"));
    QCOMPARE(pdfkit_render_page_file(kit, 50, 1, PdfKitJpeg, picture), 0);
    pdfkit_free_instance(kit);
    QCOMPARE(readFile(picture), QByteArray("old"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void tst_PdfKit::writeTargets()
{
    QTemporaryDir tmp;
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, corpusFile("pristine", "11-pages.pdf"), QString()), 1);
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath("no/such/folder/copy.pdf")), 0);
    QVERIFY(QDir(tmp.path()).mkdir("taken.pdf"));
    QCOMPARE(pdfkit_write_file(kit, tmp.filePath("taken.pdf")), 0);
    QCOMPARE(pdfkit_write_file(kit, QString()), 0);

    // An existing file is replaced as a whole.
    const QString copy = tmp.filePath("copy.pdf");
    QVERIFY(writeFile(copy, "old contents"));
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    // The document stays usable after a write.
    QCOMPARE(pdfkit_count_pages(kit), 11);
    QCOMPARE(pdfkit_render_page_file(kit, 50, 11, PdfKitJpeg, tmp.filePath("p.jpg")), 1);
    pdfkit_free_instance(kit);
    QVERIFY(readFile(copy).startsWith("%PDF-"));
    QCOMPARE(pagesOf(copy), 11);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             (QStringList{"copy.pdf", "p.jpg", "taken.pdf"}));
}

void tst_PdfKit::salvage_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("contents"); // -1: either way
    QTest::addColumn<int>("fonts");
    QTest::addColumn<QByteArray>("kept"); // in the copy's page contents
    QTest::addColumn<QByteArray>("lost"); // not in them
    QTest::addColumn<QStringList>("protection"); // qpdf's options; none: not protected
    // Words poppler draws in the copy, without a word on its error output,
    // where the damage made it complain; none: not drawn by poppler.
    QTest::addColumn<QByteArrayList>("words");
    QTest::addColumn<QByteArray>("filter"); // in the dictionary of the copy's page contents
    QTest::addColumn<int>("check"); // qpdf --check of the copy: 0 clean, 2 errors

    const QByteArray text = flate(linesOfText());
    QByteArray flipped = text;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0xff);
    // What decodes before the flipped byte is kept, the rest is lost; the
    // garbage zlib may make of the bytes just before its error can leave a
    // broken operator, which the rewrite of the page drops.
    QTest::newRow("Flate contents, one byte flipped in the middle")
        << textFile(streamObject(flipped, " /Filter /FlateDecode")) << 1 << -1 << 0 << QByteArray("(Line 1)")
        << QByteArray("(Line 60)") << QStringList()
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("Flate contents cut short")
        << textFile(streamObject(text.left(text.size() / 2), " /Filter /FlateDecode")) << 1 << -1 << 0
        << QByteArray("(Line 1)") << QByteArray("(Line 60)") << QStringList()
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("a Q without its q, an unknown operator")
        << textFile(streamObject("q 1 0 0 rg 0 0 50 50 re f Q Q foo 0 0 1 rg 100 0 50 50 re f")) << 0 << 1 << 0
        << QByteArray("100 0 50 50 re") << QByteArray("foo") << QStringList()
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("a string that never ends")
        << textFile(streamObject("BT /F1 8 Tf 10 500 Td (Line 1) Tj ET BT (never ends")) << 0 << 1 << 0
        << QByteArray("(Line 1)") << QByteArray("never ends") << QStringList()
        << QByteArrayList() << QByteArray() << 0;
    // qpdf reports each entry that is no stream as an error.
    QTest::newRow("contents array naming a missing object")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 600] /Contents [4 0 R 9 0 R] "
                     "/Resources << /Font << /F1 5 0 R >> >> >>",
                     streamObject(text, " /Filter /FlateDecode"), kHelvetica})
        << 0 << 1 << 0 << QByteArray("(Line 60)") << QByteArray() << QStringList()
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("intact") << textFile(streamObject(text, " /Filter /FlateDecode")) << 0 << 0 << 0
                            << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList()
                            << QByteArray("/Filter /FlateDecode") << 0;

    // A font whose object the damage took: poppler draws none of its text,
    // MuPDF draws it in Times-Roman, which the copy then names.
    QTest::newRow("font resource that is no dictionary")
        << textFile(streamObject(text, " /Filter /FlateDecode"), "/Contents") << 0 << 0 << 1
        << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList{"Line 60"} << QByteArray()
        << 0;
    QTest::newRow("font resource naming a missing object")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 600] /Contents 4 0 R "
                     "/Resources << /Font << /F1 9 0 R >> >> >>",
                     streamObject(text, " /Filter /FlateDecode")})
        << 0 << 0 << 1 << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList{"Line 60"}
        << QByteArray() << 0;
    // A file cut short: its table ends at 7 and references past it dangle.
    // The stand-in font must take none of their numbers, or page 2's /Font
    // would come to name the stand-in, and the stand-in its own keys.
    QTest::newRow("font resources past the end of the table, on two pages")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R "
                     "/Resources << /Font << /F1 20 0 R >> >> >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 6 0 R "
                     "/Resources << /Font 7 0 R >> >>",
                     streamObject("BT /F1 24 Tf 20 50 Td (Hello) Tj ET"),
                     streamObject("BT /F1 24 Tf 20 50 Td (World) Tj ET")})
        << 0 << 0 << 2 << QByteArray("(Hello)") << QByteArray() << QStringList() << QByteArrayList{"Hello", "World"}
        << QByteArray() << 0;
    // What is left of /BaseFont 12 0 R and /FontDescriptor 13 0 R once their
    // objects are gone.
    QTest::newRow("font dictionary whose font name the damage took")
        << textFile(streamObject(text, " /Filter /FlateDecode"),
                    "<< /Type /Font /Subtype /TrueType /BaseFont null /FontDescriptor null >>")
        << 0 << 0 << 1 << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList{"Line 60"}
        << QByteArray() << 0;
    QTest::newRow("page without resources selecting a font")
        << buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 600] /Contents 4 0 R >>",
                     streamObject(text, " /Filter /FlateDecode")})
        << 0 << 0 << 1 << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList{"Line 60"}
        << QByteArray() << 0;
    // A Type 3 font needs no /BaseFont: a sound file keeps its fonts.
    QTest::newRow("Type 3 font without a font name")
        << textFile(streamObject("BT /F1 24 Tf 20 500 Td (aaa) Tj ET"),
                    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                    "/CharProcs << /a 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
                    "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>",
                    {streamObject("1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")})
        << 0 << 0 << 0 << QByteArray("(aaa)") << QByteArray() << QStringList() << QByteArrayList() << QByteArray()
        << 0;

    // A TrueType program whose zlib data breaks in the middle: what decodes
    // is half a font, which FreeType cannot load and poppler reports.
    QFile dejaVu(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    QByteArray program;
    if (dejaVu.open(QIODevice::ReadOnly))
        program = dejaVu.readAll();
    QByteArray font = flate(program);
    font[font.size() / 2] = char(font[font.size() / 2] ^ 0xff);
    QByteArray widths;
    for (int c = 32; c <= 126; ++c)
        widths += " 600";
    QTest::newRow("embedded TrueType program, one byte flipped")
        << (program.isEmpty()
                ? QByteArray()
                : textFile(streamObject("BT /F1 24 Tf 20 500 Td (Hello) Tj ET"),
                           "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 "
                           "/Widths [" + widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
                           {"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                            "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
                            streamObject(font, " /Filter /FlateDecode /Length1 " + QByteArray::number(program.size()))}))
        << 1 << 0 << 1 << QByteArray("(Hello)") << QByteArray() << QStringList() << QByteArrayList{"Hello"}
        << QByteArray() << 0;
    // The same half a program where no font of a viewer's own can stand in:
    // it is kept, and viewers draw what glyphs of it they can.
    QTest::newRow("embedded TrueType program of a symbolic font, one byte flipped")
        << (program.isEmpty()
                ? QByteArray()
                : textFile(streamObject("BT /F1 24 Tf 20 500 Td (Hello) Tj ET"),
                           "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 "
                           "/Widths [" + widths + "] /FontDescriptor 6 0 R >>",
                           {"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontBBox [-1021 -463 1793 1232] "
                            "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
                            streamObject(font, " /Filter /FlateDecode /Length1 " + QByteArray::number(program.size()))}))
        << 1 << 0 << 0 << QByteArray("(Hello)") << QByteArray() << QStringList() << QByteArrayList()
        << QByteArray() << 0;
    QTest::newRow("embedded TrueType program of a CID font (Identity-H), one byte flipped")
        << identityFile(streamObject(font, " /Filter /FlateDecode /Length1 " + QByteArray::number(program.size())),
                        program)
        << 1 << 0 << 0 << QByteArray("> Tj") << QByteArray() << QStringList() << QByteArrayList() << QByteArray() << 0;

    // A filter name the damage garbled: MuPDF reads the data undecoded,
    // poppler and qpdf refuse it. The one lossless filter the data decodes
    // under gives the name; its parameters stay.
    QTest::newRow("Flate contents under a garbled filter name")
        << textFile(streamObject(text, " /Filter /FlateDecod#ec")) << 1 << 0 << 0 << QByteArray("(Line 60)")
        << QByteArray() << QStringList() << QByteArrayList{"Line 60"} << QByteArray("/Filter /FlateDecode") << 0;
    QTest::newRow("ASCIIHex contents under a garbled filter name, in an array")
        << textFile(streamObject(linesOfText().toHex() + ">", " /Filter [/ASCIIHexDecod]")) << 1 << 0 << 0
        << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList{"Line 60"}
        << QByteArray("/Filter [ /ASCIIHexDecode ]") << 0;
    const QByteArray lzw = gsEncode("<< /EarlyChange 0 >> /LZWEncode", linesOfText());
    QTest::newRow("LZW contents (EarlyChange 0) under a garbled filter name")
        << (lzw.isEmpty() ? QByteArray()
                          : textFile(streamObject(lzw, " /Filter /LZWDecod#e5 /DecodeParms << /EarlyChange 0 >>")))
        << 1 << 0 << 0 << QByteArray("(Line 60)") << QByteArray() << QStringList() << QByteArrayList{"Line 60"}
        << QByteArray("/DecodeParms << /EarlyChange 0 >> /Filter /LZWDecode") << 0;
    // Data that decodes under no filter is left as it is, and qpdf still
    // reports the filter.
    QTest::newRow("unknown filter name over data no filter decodes")
        << textFile(streamObject("0 0 1 rg 10 10 50 50 re f", " /Filter /Foo")) << 0 << 0 << 0
        << QByteArray("50 50 re f") << QByteArray() << QStringList() << QByteArrayList() << QByteArray("/Filter /Foo")
        << 2;

    // The same damage in protected files that open with the empty password:
    // what the salvage rewrites (a stream's data, a page's new contents) is
    // written encrypted like the rest, once, so the copy decrypts and reads.
    QTest::newRow("protected (RC4-128), Flate contents with one byte flipped")
        << textFile(streamObject(flipped, " /Filter /FlateDecode")) << 1 << -1 << 0 << QByteArray("(Line 1)")
        << QByteArray("(Line 60)")
        << QStringList{"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--print=low", "--"}
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("protected (AES-128), Flate contents cut short")
        << textFile(streamObject(text.left(text.size() / 2), " /Filter /FlateDecode")) << 1 << -1 << 0
        << QByteArray("(Line 1)") << QByteArray("(Line 60)")
        << QStringList{"--encrypt", "", "owner", "128", "--use-aes=y", "--modify=none", "--"}
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("protected (AES-256), a Q without its q, an unknown operator")
        << textFile(streamObject("q 1 0 0 rg 0 0 50 50 re f Q Q foo 0 0 1 rg 100 0 50 50 re f")) << 0 << 1 << 0
        << QByteArray("100 0 50 50 re") << QByteArray("foo")
        << QStringList{"--encrypt", "", "owner", "256", "--extract=n", "--"}
        << QByteArrayList() << QByteArray() << 0;
    // MuPDF would write an empty stream of an AES-protected file with the
    // length of an IV and a padding block, but neither of them.
    QTest::newRow("protected (AES-128), Flate contents of which nothing decodes")
        << textFile(streamObject("no zlib data at all", " /Filter /FlateDecode")) << 1 << -1 << 0 << QByteArray()
        << QByteArray() << QStringList{"--encrypt", "", "owner", "128", "--use-aes=y", "--"}
        << QByteArrayList() << QByteArray() << 0;
    QTest::newRow("protected (AES-256), empty contents")
        << textFile(streamObject("")) << 0 << 0 << 0 << QByteArray() << QByteArray()
        << QStringList{"--encrypt", "", "owner", "256", "--"}
        << QByteArrayList() << QByteArray() << 0;
}

// What damage left in a stream, a page's contents or a font is rewritten in
// the copy, which qpdf then checks without a word; what decodes, parses and
// loads is copied as it is.
void tst_PdfKit::salvage()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, streams);
    QFETCH(int, contents);
    QFETCH(int, fonts);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, lost);
    QFETCH(QStringList, protection);
    QFETCH(QByteArrayList, words);
    QFETCH(QByteArray, filter);
    QFETCH(int, check);
    if (pdf.isEmpty())
        QSKIP("the fixture needs DejaVu Sans (fonts-dejavu-core) or Ghostscript, which is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QSKIP("qpdf is needed to read the copy");
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    if (protection.isEmpty()) {
        QVERIFY(writeFile(source, pdf));
    } else {
        // qpdf copies the damaged data as it is, encrypted.
        const QString plain = tmp.filePath("plain.pdf");
        QVERIFY(writeFile(plain, pdf));
        QByteArray made;
        QVERIFY2(runQpdf(protection + QStringList{plain, source}, &made), made.constData());
    }

    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_render_page_file(kit, 30, 1, PdfKitJpeg, tmp.filePath("source.jpg")), 1);
    const PdfKitSalvage before = pdfkit_salvaged();
    const QString copy = tmp.filePath("copy.pdf");
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    const PdfKitSalvage after = pdfkit_salvaged();
    pdfkit_free_instance(kit);

    QCOMPARE(after.streams - before.streams, streams);
    if (contents >= 0)
        QCOMPARE(after.contents - before.contents, contents);
    QCOMPARE(after.fonts - before.fonts, fonts);

    QByteArray report;
    QVERIFY2(qpdfCheck(copy, &report) == check, report.constData());
    QCOMPARE(selfReferringObjects(copy), QList<int>());
    if (!filter.isEmpty()) {
        const QByteArray dictionary = pageOneContentsDictionary(copy);
        QVERIFY2(dictionary.contains(filter), dictionary.constData());
    }
    const QByteArray page = pageOneContents(copy);
    QVERIFY2(page.contains(kept), page.left(300).constData());
    if (!lost.isEmpty())
        QVERIFY2(!page.contains(lost), page.left(300).constData());
    pdfkit_core::ContentSyntax syntax;
    syntax.feed(reinterpret_cast<const unsigned char *>(page.constData()), size_t(page.size()));
    QVERIFY2(syntax.finish(), page.left(300).constData());
    if (!protection.isEmpty()) {
        const QByteArray encryption = encryptionReport(copy, QStringLiteral("owner"));
        QVERIFY2(encryption.contains("Supplied password is owner password"), encryption.constData());
        QCOMPARE(encryption, encryptionReport(source, QStringLiteral("owner")));
    }

    // Where no data was lost, MuPDF draws the copy as it drew the damaged
    // file. (MuPDF itself drops the last few KiB that decoded before a zlib
    // error, which the copy keeps.)
    const int again = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(again, copy, QString()), 1);
    QCOMPARE(pdfkit_render_page_file(again, 30, 1, PdfKitJpeg, tmp.filePath("copy.jpg")), 1);
    pdfkit_free_instance(again);
    if (streams == 0)
        QCOMPARE(readFile(tmp.filePath("copy.jpg")), readFile(tmp.filePath("source.jpg")));

    if (streams == 0 && contents == 0) {
        // Nothing is recompressed: the content stream's bytes are in the copy.
        const qsizetype data = pdf.indexOf("stream\n", pdf.indexOf("4 0 obj")) + 7;
        QVERIFY(readFile(copy).contains(pdf.mid(data, pdf.indexOf("\nendstream", data) - data)));
    }
    if (!words.isEmpty()) {
        // poppler draws the text, in a font of its own where the font was
        // lost, without an error.
        QByteArray out;
        QByteArray errors;
        if (runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), source,
                                                 tmp.filePath("poppler-source")}, &out, &errors) < 0)
            QSKIP("pdftoppm (poppler-utils) is needed to draw the copy");
        QVERIFY2(!errors.isEmpty(), "the damage does not trouble poppler: the fixture shows nothing");
        QCOMPARE(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), copy,
                                                      tmp.filePath("poppler-copy")}, &out, &errors), 0);
        QVERIFY2(errors.isEmpty(), errors.constData());
        QCOMPARE(runTool(QStringLiteral("pdftotext"), {copy, QStringLiteral("-")}, &out, &errors), 0);
        for (const QByteArray &word : words)
            QVERIFY2(out.contains(word), out.left(300).constData());
    }
}

void tst_PdfKit::newObjectNumbers_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<int>("standIn"); // the number of the stand-in font in the copy
    // One page whose font is gone (its table ends at 5), with `more` in its
    // resources and `entries` in its content stream's dictionary.
    const auto lostFont = [](const QByteArray &more, const QByteArray &entries = QByteArray()) {
        return buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                         "/Resources << /Font << /F1 20 0 R >> "
                             + more + " >> >>",
                         streamObject("BT /F1 24 Tf 20 50 Td (Hello) Tj ET", entries)});
    };
    QTest::newRow("a font past the end of the table") << lostFont("") << 21;
    QTest::newRow("a number further out in the trailer")
        << lostFont("").replace("/Root 1 0 R", "/Root 1 0 R /Info 30 0 R") << 31;
    QTest::newRow("a number further out, deep in a stream's dictionary")
        << lostFont("", " /Foo [[<< /A [1 40 0 R] >>]]") << 41;
    // A hostile number would grow the table by millions of entries.
    QTest::newRow("a number far out is left") << lostFont("/XObject << /X 8000000 0 R >>") << 21;
}

// New objects take numbers past every number the damaged file refers to,
// within reason: a dangling reference never comes to name one.
void tst_PdfKit::newObjectNumbers()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, standIn);
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    const QString copy = tmp.filePath("copy.pdf");
    QVERIFY(writeFile(source, pdf));
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    pdfkit_free_instance(kit);
    QByteArray fonts;
    if (runTool(QStringLiteral("pdffonts"), {copy}, &fonts) != 0)
        QSKIP("pdffonts (poppler-utils) is needed to read the copy's fonts");
    static const QRegularExpression timesRoman(QStringLiteral("^Times-Roman .* (\\d+) +0$"),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = timesRoman.match(QString::fromLatin1(fonts));
    QVERIFY2(m.hasMatch(), fonts.constData());
    QCOMPARE(m.captured(1).toInt(), standIn);
}

// The Pages node of a rebuilt tree is a new object too: it must not take the
// number that a page's annotation still points at (the table ends below
// it), or the annotation becomes the page tree.
void tst_PdfKit::rebuiltTreeTakesNoReferencedNumber()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.pdf");
    const QString copy = tmp.filePath("copy.pdf");
    QVERIFY(writeFile(source, buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R "
                                        "/Annots [7 0 R] >>",
                                        kPage.left(kPage.size() - 2) + "/Annots [6 0 R] >>", kContent,
                                        "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>"})));
    const int kit = pdfkit_new_instance();
    QCOMPARE(pdfkit_open_file(kit, source, QString()), 1);
    QCOMPARE(pdfkit_write_file(kit, copy), 1);
    pdfkit_free_instance(kit);
    const QString written = QString::fromLatin1(readFile(copy));
    static const QRegularExpression root(QStringLiteral("/Type\\s*/Catalog.*?/Pages\\s+(\\d+)\\s+0\\s+R|"
                                                        "/Pages\\s+(\\d+)\\s+0\\s+R.*?/Type\\s*/Catalog"));
    const QRegularExpressionMatch m = root.match(written);
    QVERIFY2(m.hasMatch(), qPrintable(written.left(400)));
    const QString node = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    QVERIFY2(!written.contains(QRegularExpression(QStringLiteral("/Annots\\s*\\[\\s*%1\\s+0\\s+R").arg(node))),
             qPrintable(written.left(600)));
    QCOMPARE(pagesOf(copy), 2);
}

void tst_PdfKit::contentSyntax_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("parses");
    QTest::newRow("path") << QByteArray("0 0 1 1 re f") << true;
    QTest::newRow("text") << QByteArray("BT /F1 12 Tf (Hi \\) (nested)) Tj [(a) -5 (b)] TJ ET") << true;
    QTest::newRow("numbers of every form") << QByteArray("-.5 +3 4. 0.25 1234567890.123456789 w") << true;
    QTest::newRow("hex string") << QByteArray("<48 65\n6c> Tj") << true;
    QTest::newRow("marked content with properties") << QByteArray("/P << /MCID 0 /A [1 2] >> BDC EMC") << true;
    QTest::newRow("comment") << QByteArray("% a comment (\nq Q") << true;
    QTest::newRow("unknown operator inside BX/EX") << QByteArray("BX foo EX") << true;
    QTest::newRow("q left open at the end") << QByteArray("q 0 0 1 1 re f") << true;
    QTest::newRow("inline picture whose data holds EI") << QByteArray("BI /W 3 /H 1 /BPC 8 /CS /G ID \x01EI EI") << true;
    QTest::newRow("inline picture, then an operator") << QByteArray("q BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q") << true;
    // Viewers skip the operator and show both strings.
    QTest::newRow("operator inside an array") << QByteArray("[(Hello) 0 Tc -250 (World)] TJ") << true;

    QTest::newRow("Q without q") << QByteArray("q Q Q") << false;
    QTest::newRow("unknown operator") << QByteArray("1 0 0 rg foo") << false;
    QTest::newRow("misspelt number") << QByteArray("1.2.3 w") << false;
    QTest::newRow("string that never ends") << QByteArray("(never ends") << false;
    QTest::newRow("bad hex digit") << QByteArray("<4x> Tj") << false;
    QTest::newRow("stray )") << QByteArray(") Tj") << false;
    QTest::newRow("stray ]") << QByteArray("] TJ") << false;
    QTest::newRow("lone >") << QByteArray("q > Q") << false;
    QTest::newRow("braces") << QByteArray("{ 1 }") << false;
    QTest::newRow("dictionary key that is no name") << QByteArray("/P << 1 2 >> BDC") << false;
    QTest::newRow("dictionary never closed") << QByteArray("/P << /A 1 BDC") << false;
    QTest::newRow("operator inside a dictionary") << QByteArray("/P << /A 1 re >> BDC") << false;
    QTest::newRow("operator inside an array that never closes") << QByteArray("[(a) 0 Tc (b) TJ") << false;
    QTest::newRow("inline picture without ID") << QByteArray("BI /W 1 /H 1 EI") << false;
    QTest::newRow("inline picture without EI") << QByteArray("BI /W 1 /H 1 ID xxxx") << false;
    QTest::newRow("ID outside an inline picture") << QByteArray("ID") << false;
}

// The tokenizer that decides which pages are rewritten: real contents pass,
// each kind of damage is caught.
void tst_PdfKit::contentSyntax()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, parses);
    pdfkit_core::ContentSyntax whole;
    whole.feed(reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()));
    QCOMPARE(whole.finish(), parses);
    // Fed a byte at a time, as pieces of decoded data arrive.
    pdfkit_core::ContentSyntax bytes;
    for (char c : content)
        bytes.feed(reinterpret_cast<const unsigned char *>(&c), 1);
    QCOMPARE(bytes.finish(), parses);
}

void tst_PdfKit::contentFonts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("fonts");
    QTest::newRow("each font once, in order")
        << QByteArray("BT /F2 12 Tf (a) Tj /F1 9.5 Tf (b) Tj /F2 12 Tf (c) Tj ET") << QByteArrayList{"F2", "F1"};
    QTest::newRow("escaped bytes") << QByteArray("/F#31 12 Tf /T#c3#A9 1 Tf") << QByteArrayList{"F1", "T\xc3\xa9"};
    QTest::newRow("across a line break and a comment")
        << QByteArray("/F1\n% size next\n12\nTf") << QByteArrayList{"F1"};
    // Only a name two tokens before Tf is its font.
    QTest::newRow("names that select no font")
        << QByteArray("/F1 /F2 Tf 12 /F3 Tf /F4 1 2 Tf /F5 12 Tj [/F6] 12 Tf /P << /F7 12 >> BDC /F8 12 Tf")
        << QByteArrayList{"F8"};
    QTest::newRow("name with a zero byte, name with a broken escape, empty name")
        << QByteArray("/F#00 1 Tf /F#4 1 Tf / 1 Tf /G#4G 1 Tf") << QByteArrayList();
    const QByteArray longest(int(pdfkit_core::ContentSyntax::kMaxFontName), 'L');
    QTest::newRow("longest name kept, a longer one left out")
        << QByteArray("/" + longest + " 1 Tf /" + longest + "M 1 Tf") << QByteArrayList{longest};
    QByteArray many;
    QByteArrayList first;
    for (int i = 0; i <= pdfkit_core::ContentSyntax::kMaxFonts; ++i) {
        many += "/F" + QByteArray::number(i) + " 1 Tf ";
        if (i < pdfkit_core::ContentSyntax::kMaxFonts)
            first << "F" + QByteArray::number(i);
    }
    QTest::newRow("the first fonts only") << many << first;
}

// The fonts a page's contents select, which a page that lost them gets back:
// exactly the names Tf takes, escapes decoded, however the bytes arrive.
void tst_PdfKit::contentFonts()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, fonts);
    const auto selected = [](const pdfkit_core::ContentSyntax &syntax) {
        QByteArrayList names;
        for (int i = 0; i < syntax.fontCount(); ++i)
            names << QByteArray(syntax.font(i));
        return names;
    };
    pdfkit_core::ContentSyntax whole;
    whole.feed(reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()));
    QVERIFY(whole.finish());
    QCOMPARE(selected(whole), fonts);
    pdfkit_core::ContentSyntax bytes;
    for (char c : content)
        bytes.feed(reinterpret_cast<const unsigned char *>(&c), 1);
    QVERIFY(bytes.finish());
    QCOMPARE(selected(bytes), fonts);
}

void tst_PdfKit::contentDrawing_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("rewrite");
    QTest::addColumn<bool>("keepsAll");
    QTest::newRow("strings written another way, numbers too")
        << QByteArray("BT (Hel\\154o) Tj [(a\\)b) -250.0 <6364>] TJ 1 2 (x\\\ny) \" ET")
        << QByteArray("BT <48656c6c6f> Tj [(a\\)b) -250 (cd)] TJ 1 2 (xy) \" ET") << true;
    QTest::newRow("the array with an operator inside turned into null")
        << QByteArray("BT [(Hello) 0 Tc -250 (World)] TJ ET") << QByteArray("BT 0 Tc null TJ ET") << false;
    QTest::newRow("the operator taken out of the array")
        << QByteArray("BT [(Hello) 0 Tc -250 (World)] TJ ET") << QByteArray("BT 0 Tc [(Hello) -250 (World)] TJ ET")
        << true;
    QTest::newRow("a string shown twice, once in the rewrite")
        << QByteArray("(a) Tj (a) Tj") << QByteArray("(a) Tj") << false;
    QTest::newRow("a stroke lost") << QByteArray("0 0 1 1 re f 0 0 m 1 1 l S") << QByteArray("0 0 1 1 re f") << false;
    QTest::newRow("an XObject lost") << QByteArray("/Im1 Do /Im2 Do") << QByteArray("/Im2 Do") << false;
    QTest::newRow("an inline picture lost")
        << QByteArray("BI /W 1 /H 1 /BPC 8 /CS /G ID x EI 0 0 1 1 re f") << QByteArray("0 0 1 1 re f") << false;
    // What no viewer draws may go.
    QTest::newRow("unknown operator, broken string, empty strings, a path never painted")
        << QByteArray("foo (a) Tj () Tj [()] TJ 0 0 1 1 re n (never ends") << QByteArray("(a) Tj") << true;
    QTest::newRow("an odd hex digit, read as ending in 0, dropped")
        << QByteArray("<414> Tj") << QByteArray("<41> Tj") << false;
    QTest::newRow("an odd hex digit, read as ending in 0, kept")
        << QByteArray("<414> Tj") << QByteArray("<4140> Tj") << true;
    QTest::newRow("a string read on past a stray parenthesis")
        << QByteArray(") (a) Tj } (b) Tj") << QByteArray("(a) Tj") << false;
}

// The judge of a rewrite: it keeps what a tolerant viewer draws of the
// contents, however the rewrite spells it.
void tst_PdfKit::contentDrawing()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, rewrite);
    QFETCH(bool, keepsAll);
    pdfkit_core::ContentDrawing before;
    pdfkit_core::ContentSyntax reading(&before);
    reading.feed(reinterpret_cast<const unsigned char *>(original.constData()), size_t(original.size()));
    reading.finish();
    pdfkit_core::ContentDrawing after;
    pdfkit_core::ContentSyntax rewritten(&after);
    // A byte at a time: a string or a name may be cut anywhere.
    for (char c : rewrite)
        rewritten.feed(reinterpret_cast<const unsigned char *>(&c), 1);
    rewritten.finish();
    QVERIFY(before.count() > 0);
    QCOMPARE(pdfkit_core::ContentDrawing::keepsAll(before, after), keepsAll);
}

void tst_PdfKit::losslessFilter_data()
{
    using pdfkit_core::LosslessFilter;
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("earlyChange");
    QTest::addColumn<LosslessFilter>("filter");
    const QByteArray text = linesOfText();
    const QByteArray zlib = flate(text);
    QTest::newRow("zlib data, a line break after it") << zlib + "\r\n" << true << LosslessFilter::Flate;
    QTest::newRow("zlib data, a byte after it") << zlib + "x" << true << LosslessFilter::None;
    QTest::newRow("zlib data cut short") << zlib.left(zlib.size() - 8) << true << LosslessFilter::None;
    QByteArray checksum = zlib;
    checksum[1] = char(checksum[1] ^ 1);
    QTest::newRow("zlib header with a wrong checksum") << checksum << true << LosslessFilter::None;
    QTest::newRow("raw deflate data, no zlib header") << zlib.mid(2) << true << LosslessFilter::None;

    QTest::newRow("hex, ended by >") << text.toHex() + "> \n" << true << LosslessFilter::AsciiHex;
    QTest::newRow("hex with white space, no end") << QByteArray("48 65\n6C6c 6") << true << LosslessFilter::AsciiHex;
    QTest::newRow("hex, a byte after its end") << QByteArray("4865>x") << true << LosslessFilter::None;
    QTest::newRow("hex without a digit") << QByteArray(" >") << true << LosslessFilter::None;
    QTest::newRow("plain contents") << text << true << LosslessFilter::None;

    QTest::newRow("ASCII85, 'z' starting a group") << QByteArray("z87cURDZ~>\n") << true << LosslessFilter::Ascii85;
    QTest::newRow("ASCII85 without its end") << QByteArray("87cURD]i") << true << LosslessFilter::None;
    QTest::newRow("ASCII85, 'z' inside a group") << QByteArray("87z~>") << true << LosslessFilter::None;
    QTest::newRow("ASCII85 group past 32 bits") << QByteArray("uuuuu~>") << true << LosslessFilter::None;
    QTest::newRow("ASCII85, one character left over") << QByteArray("87cURD~>") << true << LosslessFilter::None;

    QTest::newRow("run length, ended")
        << QByteArray("\x02" "abc\xfe" "x\x80\n", 8) << true << LosslessFilter::RunLength;
    QTest::newRow("run length, a run past the end") << QByteArray("\x05" "abc\x80", 5) << true << LosslessFilter::None;
    QTest::newRow("run length without its end") << QByteArray("\x02" "abc\xfe" "x", 6) << true << LosslessFilter::None;

    // Ghostscript's encoders, which the kit shares nothing with; 16 KiB of
    // mixed bytes fill LZW's table again and again, so its codes reach 12
    // bits and clears follow.
    QByteArray mixed;
    for (int i = 0; i < 16 * 1024; ++i)
        mixed += char((i * 7919) >> (i % 5));
    for (const QByteArray &data : {text, mixed}) {
        const QByteArray kind = data == text ? "text" : "mixed bytes";
        QTest::newRow(kind + ", Ghostscript's ASCII85")
            << gsEncode("/ASCII85Encode", data) << true << LosslessFilter::Ascii85;
        QTest::newRow(kind + ", Ghostscript's run length")
            << gsEncode("0 /RunLengthEncode", data) << true << LosslessFilter::RunLength;
        const QByteArray early = gsEncode("/LZWEncode", data);
        const QByteArray late = gsEncode("<< /EarlyChange 0 >> /LZWEncode", data);
        QTest::newRow(kind + ", Ghostscript's LZW") << early << true << LosslessFilter::Lzw;
        QTest::newRow(kind + ", Ghostscript's LZW read with EarlyChange 0") << early << false << LosslessFilter::None;
        QTest::newRow(kind + ", Ghostscript's LZW with EarlyChange 0") << late << false << LosslessFilter::Lzw;
        QTest::newRow(kind + ", Ghostscript's LZW cut short") << early.left(early.size() - 2) << true
                                                             << LosslessFilter::None;
    }
}

// Which filter a garbled filter name is mended to: data decodes under one
// filter only if it decodes completely and ends where its format ends it.
void tst_PdfKit::losslessFilter()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, earlyChange);
    QFETCH(pdfkit_core::LosslessFilter, filter);
    if (data.isEmpty())
        QSKIP("Ghostscript (gs) is needed to encode the data");
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    QCOMPARE(pdfkit_core::soleLosslessFilter(bytes, size_t(data.size()), earlyChange, size_t(1) << 20), filter);
}

// The kit reaches into a few private fields of MuPDF (pdfkit_mupdf_private.h)
// whose meaning was read from one version: a new MuPDF must be looked at
// before they are trusted again.
void tst_PdfKit::mupdfPrivateFieldsChecked()
{
    QVERIFY2(pdfkit_inproc::mupdfVersion() == pdfkit_inproc::mupdfFieldsCheckedFor(),
             qPrintable(QStringLiteral("MuPDF is now %1, the private-field workarounds were checked against %2: "
                                       "check every PDFKIT_MUPDF_PRIVATE_FIELDS use in pdfkit/ against the new "
                                       "MuPDF, then update kMupdfFieldsCheckedFor and the version check")
                            .arg(pdfkit_inproc::mupdfVersion(), pdfkit_inproc::mupdfFieldsCheckedFor())));
}

QTEST_GUILESS_MAIN(tst_PdfKit)
#include "tst_pdfkit.moc"
