// The kit's reconstruction of a page tree that is gone, on 1,000 pages.
//
//   bench_reconstruct [DIR]   (default: a folder under the temporary folder)
//
// Writes a document of 1,000 pages under ten Pages nodes, and damaged copies
// of it: the catalog overwritten; the root Pages node overwritten; and the
// document as LaTeX writes it (pages and nodes in compressed object streams,
// a cross-reference stream) with its catalog blanked inside its object stream,
// which MuPDF cannot unpack. Each is opened and counted by the kit in this
// process, best of five; the time over the intact file's (of the same kind)
// is what finding the pages among the objects and listing them again costs,
// MuPDF's rebuild of its cross-reference table included.

#include "pdfkit_inproc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPages = 1000;
constexpr int kNodes = 10;
constexpr int kRuns = 5;

// Object numbers: 1 catalog, 2 root, the nodes, the pages, their contents, the font.
constexpr int kFirstNode = 3;
constexpr int kFirstPage = kFirstNode + kNodes;
constexpr int kFirstContent = kFirstPage + kPages;
constexpr int kFont = kFirstContent + kPages;

using Object = QPair<int, QByteArray>;

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

// The document's objects: the tree (catalog first) and the rest.
void documentObjects(QList<Object> *tree, QList<Object> *rest)
{
    QByteArray nodes;
    for (int n = 0; n < kNodes; ++n)
        nodes += num(kFirstNode + n) + " 0 R ";
    *tree << Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
          << Object(2, "<< /Type /Pages /Kids [" + nodes + "] /Count " + num(kPages) + " >>");
    const int perNode = kPages / kNodes;
    for (int n = 0; n < kNodes; ++n) {
        QByteArray kids;
        for (int p = 0; p < perNode; ++p)
            kids += num(kFirstPage + n * perNode + p) + " 0 R ";
        *tree << Object(kFirstNode + n,
                        "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + num(perNode) + " >>");
    }
    for (int p = 0; p < kPages; ++p) {
        *tree << Object(kFirstPage + p, "<< /Type /Page /Parent " + num(kFirstNode + p / perNode)
                                            + " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                                            + num(kFont) + " 0 R >> >> /Contents " + num(kFirstContent + p)
                                            + " 0 R >>");
        const QByteArray text = "BT /F1 24 Tf 72 700 Td (Page " + num(p + 1) + ") Tj ET";
        *rest << Object(kFirstContent + p, "<< /Length " + num(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    *rest << Object(kFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
}

// Plain objects and a cross-reference table.
QByteArray plainFile(const QList<Object> &objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QHash<int, qsizetype> offsets;
    for (const auto &[number, body] : objects) {
        offsets.insert(number, pdf.size());
        pdf += num(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    const int size = kFont + 1;
    pdf += "xref\n0 " + num(size) + "\n0000000000 65535 f \n";
    for (int n = 1; n < size; ++n)
        pdf += num(offsets.value(n)).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + num(size) + " /Root 1 0 R >>\nstartxref\n" + num(xref) + "\n%%EOF\n";
    return pdf;
}

// `packed` in compressed object streams of a hundred, `plain` beside them,
// and a cross-reference stream, as pdfTeX writes.
QByteArray objectStreamFile(const QList<Object> &plain, const QList<Object> &packed)
{
    QByteArray pdf = "%PDF-1.5\n";
    QHash<int, qsizetype> offsets;
    QHash<int, QPair<int, int>> members; // number -> stream, index
    auto add = [&pdf, &offsets](int number, const QByteArray &body) {
        offsets.insert(number, pdf.size());
        pdf += num(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto &[number, body] : plain)
        add(number, body);
    int next = kFont + 1;
    for (qsizetype first = 0; first < packed.size(); first += 100) {
        const int stream = next++;
        QByteArray header;
        QByteArray bodies;
        const qsizetype count = std::min<qsizetype>(100, packed.size() - first);
        for (qsizetype i = 0; i < count; ++i) {
            const Object &member = packed[first + i];
            header += num(member.first) + " " + num(bodies.size()) + " ";
            bodies += member.second + "\n";
            members.insert(member.first, qMakePair(stream, int(i)));
        }
        header += "\n";
        const QByteArray data = qCompress(header + bodies, 9).mid(4); // zlib data after Qt's length
        add(stream, "<< /Type /ObjStm /N " + num(count) + " /First " + num(header.size()) + " /Length "
                        + num(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data + "\nendstream");
    }
    const int xrefNumber = next;
    offsets.insert(xrefNumber, pdf.size());
    QByteArray rows;
    for (int n = 0; n <= xrefNumber; ++n) {
        const bool packedHere = members.contains(n);
        const int type = packedHere ? 2 : offsets.contains(n) ? 1 : 0;
        const qint64 field = packedHere ? members.value(n).first : offsets.value(n);
        const int last = packedHere ? members.value(n).second : type == 0 ? 0xffff : 0;
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field >> shift) & 0xff);
        rows += char((last >> 8) & 0xff);
        rows += char(last & 0xff);
    }
    pdf += num(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + num(xrefNumber + 1)
        + " /W [1 4 2] /Root 1 0 R /Length " + num(rows.size()) + " >>\nstream\n" + rows
        + "\nendstream\nendobj\nstartxref\n" + num(offsets.value(xrefNumber)) + "\n%%EOF\n";
    return pdf;
}

// `pdf` with object `number` overwritten in place.
QByteArray withDestroyed(QByteArray pdf, int number)
{
    const qsizetype at = pdf.indexOf("\n" + num(number) + " 0 obj") + 1;
    const qsizetype end = pdf.indexOf("endobj", at) + 6;
    pdf.replace(at, end - at, QByteArray(end - at, 'X'));
    return pdf;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Best milliseconds of opening and counting `path` in a fresh instance; -1
// when the kit does not find every page.
double openMs(const QString &path)
{
    double best = -1;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        const int kit = pdfkit_inproc::newInstance();
        const int pages = pdfkit_inproc::openFile(kit, path, QString()) == 1 ? pdfkit_inproc::countPages(kit) : 0;
        pdfkit_inproc::freeInstance(kit);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (pages != kPages)
            return -1;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/pellumbra-bench";
    QDir().mkpath(folder);
    pdfkit_inproc::startup();

    QList<Object> tree;
    QList<Object> rest;
    documentObjects(&tree, &rest);
    const QByteArray intact = plainFile(tree + rest);
    QList<Object> blanked = tree;
    blanked[0].second.fill(' ');
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool intact; // the time the next ones are set against
    } files[] = {
        {"intact", intact, true},
        {"catalog destroyed", withDestroyed(intact, 1), false},
        {"root Pages node destroyed", withDestroyed(intact, 2), false},
        {"object streams, intact", objectStreamFile(rest, tree), true},
        {"object streams, catalog blanked in its stream", objectStreamFile(rest, blanked), false},
    };

    std::printf("%d pages under %d Pages nodes; open and count in this process, best of %d\n", kPages, kNodes,
                kRuns);
    double base = 0;
    for (const auto &file : files) {
        const QString path = folder + "/reconstruct-" + QString::fromLatin1(file.name).replace(' ', '-') + ".pdf";
        if (!writeFile(path, file.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        const double ms = openMs(path);
        if (ms < 0) {
            std::printf("%-48s did not give %d pages\n", file.name, kPages);
            return 1;
        }
        if (file.intact)
            base = ms;
        std::printf("%-48s %8.1f ms", file.name, ms);
        if (!file.intact)
            std::printf("   %+8.1f ms over the intact file", ms - base);
        std::printf("\n");
    }
    return 0;
}
