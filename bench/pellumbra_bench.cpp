// Repairs files with the engine the way a repair run does, for measuring.
//
//   pellumbra-bench --out DIR FILE...
//
// For each FILE: the per-file flags are cleared as the worker clears them,
// PdfRepair::RepairFile runs, and its outcome is read from the shared state.
// The repaired copy is placed in DIR under its repaired name and one
// tab-separated line is printed:
//
//   path  outcome  pages  milliseconds  copy-in-DIR-or-"-"  salvaged
//
// outcome is repaired-kit (the PDF kit loaded and re-saved the file),
// repaired-rebuilt (the own scanner and writer built the copy), encrypted,
// junk or failed. The milliseconds are those of RepairFile alone. salvaged
// is what the kit rewrote in the copy (pdfkit_salvaged): streams, content
// streams and fonts, as "2,0,1"; "-" without a copy.
//
// The working folder lives in a private temporary folder of this process, so
// a running Pellumbra and other runs of this tool are never disturbed.
// Exit status: 0 when every file was handled whatever its outcome, 1 when a
// copy could not be placed in DIR, 2 on a usage error.

#include "appstate.h"
#include "pdfkit.h"
#include "pdfrepair.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: pellumbra-bench --out DIR FILE...\n");
    return 2;
}

// A tab or line break in a path would break the line format.
QByteArray printable(const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    bytes.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
    return bytes;
}

// DIR/name, or "name (2).pdf" and so on when an earlier run left that name.
QString freeTarget(const QString &dir, const QString &name)
{
    QString target = dir + QLatin1Char('/') + name;
    const QString stem = target.chopped(4);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = stem + QStringLiteral(" (%1).pdf").arg(n);
    return target;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args.at(0) != QLatin1String("--out"))
        return usage();
    const QString outDir = QDir(args.at(1)).absolutePath();
    const QStringList files = args.mid(2);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 2;
    }

    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    if (!prepareWorkFolder()) {
        std::fprintf(stderr, "working folder under %s is not usable\n", qPrintable(temp.path()));
        return 2;
    }
    // As the main window sets them up for a repair run.
    outputFolder = workFolderPath();
    workFolder = outputFolder;
    saveMode = false;
    stopRequested = false;
    repairedNames.clear();
    pageCounts.clear();

    PdfRepair repair;
    pdfRepair = &repair;
    bool allHandled = true;

    for (const QString &file : files) {
        junkFile = false;
        encryptedFile = false;
        failedFile = false;
        // The scan names its scratch file first thing and the kit path never
        // scans: a path set afterwards means the own path ran.
        repair.scratchPath.clear();
        const qsizetype namesBefore = repairedNames.size();
        const qsizetype countsBefore = pageCounts.size();

        const PdfKitSalvage before = pdfkit_salvaged();
        QElapsedTimer clock;
        clock.start();
        repair.RepairFile(file);
        const double ms = clock.nsecsElapsed() / 1e6;
        const PdfKitSalvage after = pdfkit_salvaged();

        const bool ownPath = !repair.scratchPath.isEmpty();
        const int pages = pageCounts.size() > countsBefore ? pageCounts.last() : 0;
        const QString name = repairedNames.size() > namesBefore ? repairedNames.last() : QString();
        const QString workCopy = name.isEmpty() ? QString() : workFilePath(name);

        QString outcome;
        if (encryptedFile)
            outcome = QStringLiteral("encrypted");
        else if (junkFile)
            outcome = QStringLiteral("junk");
        else if (failedFile || name.isEmpty() || !QFileInfo(workCopy).isFile())
            outcome = QStringLiteral("failed");
        else
            outcome = ownPath ? QStringLiteral("repaired-rebuilt") : QStringLiteral("repaired-kit");

        QString placed = QStringLiteral("-");
        if (outcome.startsWith(QLatin1String("repaired"))) {
            // Moved when both folders share a file system (the working copy
            // is dropped next anyway), copied otherwise.
            const QString target = freeTarget(outDir, name);
            if (QFile::rename(workCopy, target)) {
                platform::setFileNormal(target);
                placed = target;
            } else {
                std::fprintf(stderr, "cannot copy %s to %s\n", qPrintable(workCopy), qPrintable(target));
                allHandled = false;
            }
        }
        // Keep the working folder small over long lists; the run's names stay
        // unique because the engine checks them against `repairedNames`.
        if (!workCopy.isEmpty())
            QFile::remove(workCopy);
        QFile::remove(workFilePath(QStringLiteral("pages")));
        QFile::remove(workFilePath(QStringLiteral("preview.pdf")));

        QByteArray salvaged = "-";
        if (placed != QLatin1String("-"))
            salvaged = QByteArray::number(after.streams - before.streams) + ','
                + QByteArray::number(after.contents - before.contents) + ','
                + QByteArray::number(after.fonts - before.fonts);
        std::printf("%s\t%s\t%d\t%.1f\t%s\t%s\n", printable(file).constData(), qPrintable(outcome), pages, ms,
                    printable(placed).constData(), salvaged.constData());
        std::fflush(stdout);
    }

    pdfRepair = nullptr;
    return allHandled ? 0 : 1;
}
