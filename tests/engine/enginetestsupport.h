#pragma once

// Shared by the engine's tests: tiny PDF fixtures made in the test, and
// access to the writer's steps before the kit re-saves its file.

#include "appstate.h"
#include "pdfrepair.h"
#include "sourcereader.h"

#include "testsupport.h"

#include <memory>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <dirent.h>
#include <unistd.h>

class PdfRepairTestAccess
{
public:
    static PdfRepair::WriteEnd writeRebuilt(PdfRepair &repair, const QString &sourcePath)
    {
        return repair.writeRebuilt(sourcePath);
    }

    static PdfRepair::WriteEnd finishWithKit(PdfRepair &repair)
    {
        return repair.finishWithKit();
    }

    // Whether the last file had an object past the read bound.
    static bool objectTooLarge(const PdfRepair &repair)
    {
        return repair.objectTooLarge;
    }

    // The driver's own path, as it runs when the kit cannot load the source
    // (a kit instance must be ready).
    static void repairOwnPath(PdfRepair &repair, const QString &sourcePath)
    {
        repair.repairOwnPath(sourcePath, false);
    }

    // Sends the writer's output to a copy of an open descriptor.
    static void attachOutput(PdfRepair &repair, int fd)
    {
        repair.output = std::make_unique<OutputSink>(FileDescriptor(::dup(fd)));
    }

    static bool flushOutput(PdfRepair &repair)
    {
        const bool ok = repair.output && repair.output->close();
        repair.output.reset();
        return ok;
    }
};

namespace enginetest {

inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(bytes);
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Points the temporary folder at `dir` and makes the working folder there,
// so each test owns its QLMVTZ.
inline bool useTempFolder(const QTemporaryDir &dir)
{
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    if (!prepareWorkFolder())
        return false;
    outputFolder = workFolderPath();
    workFolder = outputFolder;
    return true;
}

// The process's open descriptors and what each names, from the kernel's own
// list (the listing's own descriptor left out).
inline QMap<int, QByteArray> openDescriptors()
{
    QMap<int, QByteArray> open;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return open;
    const int own = ::dirfd(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        if (!ok || fd == own)
            continue;
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + QByteArray(entry->d_name)).constData(), target, sizeof target);
        open.insert(fd, n > 0 ? QByteArray(target, n) : QByteArray());
    }
    ::closedir(dir);
    return open;
}

// The bytes this process has asked the kernel to read so far (read, pread
// and the like: "rchar" of /proc/self/io); -1 when it cannot tell.
inline qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = io.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The descriptors open on the file at `path`.
inline QList<int> descriptorsOn(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    QList<int> found;
    const QMap<int, QByteArray> open = openDescriptors();
    for (auto it = open.cbegin(); it != open.cend(); ++it) {
        if (it.value() == target)
            found << it.key();
    }
    return found;
}

// Runs the qpdf command with `arguments`: true when it wrote its output (exit
// 0, or 3 for warnings only). Empty `*missing` when qpdf ran.
inline bool runQpdf(const QStringList &arguments, QString *missing)
{
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    *missing = qpdf.isEmpty() ? QStringLiteral("qpdf is not installed") : QString();
    if (qpdf.isEmpty())
        return false;
    QProcess process;
    process.start(qpdf, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && (process.exitCode() == 0 || process.exitCode() == 3);
}

// What qpdf tells of a file's protection when given `password`: the method,
// the permissions, whether the password is the owner's.
inline QByteArray encryptionReport(const QString &file, const QString &password)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(QStringLiteral("qpdf")),
                  {QStringLiteral("--show-encryption"), QStringLiteral("--password=") + password, file});
    process.waitForFinished(60000);
    return process.readAll();
}

inline void resetSharedState()
{
    repairQueue.clear();
    repairedNames.clear();
    pageCounts.clear();
    saveList.clear();
    savedCopies.clear();
    stopRequested = false;
    saveMode = false;
    junkFile = false;
    encryptedFile = false;
    failedFile = false;
    kitReady = false;
}

// A PDF built from numbered object bodies, with a correct classic
// cross-reference table. Object i + 1 is bodies[i].
inline QByteArray buildPdf(const QList<QByteArray> &bodies, int rootNumber)
{
    QByteArray pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    QList<qint64> offsets;
    for (int i = 0; i < bodies.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + bodies.at(i) + "\nendobj\n";
    }
    const qint64 xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(bodies.size() + 1) + " /Root " + QByteArray::number(rootNumber)
        + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Replaces object `number` of a document with '#' of the same length.
inline QByteArray destroyObject(QByteArray pdf, int number)
{
    const QByteArray head = "\n" + QByteArray::number(number) + " 0 obj";
    const qsizetype start = pdf.indexOf(head) + 1;
    const qsizetype end = pdf.indexOf("endobj", start) + 6;
    for (qsizetype i = start; i < end; ++i)
        pdf[i] = '#';
    return pdf;
}

// The document without its last cross-reference table.
inline QByteArray withoutXref(QByteArray pdf)
{
    const qsizetype xref = pdf.lastIndexOf("xref\n0 ");
    const qsizetype trailer = pdf.indexOf("trailer", xref);
    return pdf.left(xref) + pdf.mid(trailer);
}

// `pdf` with every object header right after a "%%EOF" on its line, as an
// update appended without a line break leaves it. MuPDF and qpdf take the
// rest of such a line for a comment and find no object there, so the kit
// cannot load the file (it finds a lost catalog or page tree by itself); the
// own scanner ends an object number at the "F" and finds every object.
inline QByteArray headersAfterEof(const QByteArray &pdf)
{
    QByteArray out;
    out.reserve(pdf.size() + pdf.size() / 64);
    qsizetype from = 0;
    for (qsizetype at = pdf.indexOf(" 0 obj"); at >= 0; at = pdf.indexOf(" 0 obj", at + 1)) {
        qsizetype start = at;
        while (start > 0 && pdf[start - 1] >= '0' && pdf[start - 1] <= '9')
            --start;
        if (start == at || start == 0 || pdf[start - 1] != '\n')
            continue;
        out += pdf.mid(from, start - from) + "%%EOF";
        from = start;
    }
    return out + pdf.mid(from);
}

inline QByteArray contentStream(const QByteArray &text)
{
    const QByteArray ops = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    return "<< /Length " + QByteArray::number(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
}

// A plain document of `pages` pages: 1 catalog, 2 page tree root, 3 font,
// then a page and its content for each page.
inline QByteArray plainDocument(int pages)
{
    QList<QByteArray> bodies;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    bodies << "<< /Type /Catalog /Pages 2 0 R >>";
    bodies << "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pages) + " >>";
    bodies << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < pages; ++i) {
        bodies << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                + QByteArray::number(5 + 2 * i) + " 0 R >>";
        bodies << contentStream("Page " + QByteArray::number(i + 1));
    }
    return buildPdf(bodies, 1);
}

} // namespace enginetest
