#pragma once

#include "appstate.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdio>
#include <sys/resource.h>

namespace bench {

// The benchmarks' folder (argv[1], or one under the temporary folder), made
// the temporary folder of this process so that the working folder lies in it.
// Empty, with a message, when the working folder cannot be made there.
inline QString useBenchFolder(int argc, char **argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/pellumbra-bench";
    QDir().mkpath(folder);
    qputenv("TMPDIR", QFile::encodeName(folder));
    if (!prepareWorkFolder()) {
        std::fprintf(stderr, "working folder under %s is not usable\n", qPrintable(folder));
        return QString();
    }
    outputFolder = workFolderPath();
    workFolder = outputFolder;
    return folder;
}

inline long peakRssKiB()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Wall-clock milliseconds of a shell command.
inline double timeCommandMs(const QString &command)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return clock.nsecsElapsed() / 1e6;
}

// A large PDF whose bytes are mostly page content: `pages` pages, each with a
// content stream of `contentBytes` bytes, plus a catalog, a page tree and a
// font. The cross-reference table is left out when `withXref` is false.
// With `headersAfterEof`, every object header follows a "%%EOF" on its line,
// as an update appended without a line break leaves it: the kit's readers
// take the rest of the line for a comment and find no object, the own
// scanner finds them all.
inline bool writeLargePdf(const QString &path, int pages, qint64 contentBytes, bool withXref,
                          bool headersAfterEof = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QList<qint64> offsets;
    auto object = [&](int number, const QByteArray &body) {
        while (offsets.size() < number)
            offsets.append(0);
        offsets[number - 1] = file.pos();
        file.write((headersAfterEof ? "%%EOF" : "") + QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n");
    };
    file.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Content that looks like real drawing operators.
    QByteArray line = "0.5 0.5 0.5 rg 10 10 200 300 re f q 1 0 0 1 72 72 cm BT /F1 9 Tf (Lorem ipsum dolor sit) Tj ET Q\n";
    QByteArray content;
    while (content.size() < contentBytes)
        content += line;
    content.truncate(contentBytes);
    for (int i = 0; i < pages; ++i) {
        object(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                              + QByteArray::number(5 + 2 * i) + " 0 R >>");
        object(5 + 2 * i, "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const qint64 xref = file.pos();
    if (withXref) {
        file.write("xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n");
        for (qint64 offset : offsets)
            file.write(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
    }
    file.write("trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
               + QByteArray::number(withXref ? xref : 0) + "\n%%EOF\n");
    return file.error() == QFile::NoError;
}

} // namespace bench
