// The own repair path against qpdf on a large file whose cross-reference table
// is destroyed.
//
//   bench_rebuild [DIR]   (default: a folder under the temporary folder)
//
// Writes a 100 MB PDF of 5,000 pages and overwrites its cross-reference table.
// Then, side by side and best of three each: `qpdf FILE OUT`, and the own path
// as RepairFile runs it once the kit has declined a file (ScanSource,
// ReadCatalog, WriteRepaired with the kit's final write). Prints both times,
// their ratio, the page counts of both copies and the peak memory of both
// processes against the source size. For reference it also times the per-file
// driver on the same file (MuPDF rebuilds a missing table itself, so the kit
// path repairs it) against `mutool clean`.

#include "appstate.h"
#include "benchdamage.h"
#include "benchsupport.h"
#include "pdfkit.h"
#include "pdfrepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

struct Run
{
    double ms = 1e18;
    int pages = 0;
    bool ok = false;
};

// Wall clock of one program run without a shell, so that the peak memory of
// the largest child is that of the program itself.
Run runProgram(const QString &program, const QStringList &args)
{
    Run run;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    const bool finished = process.waitForStarted(-1) && process.waitForFinished(-1);
    run.ms = clock.nsecsElapsed() / 1e6;
    // qpdf ends with 3 when it repaired the file with warnings.
    run.ok = finished && process.exitStatus() == QProcess::NormalExit
             && (process.exitCode() == 0 || (program == QLatin1String("qpdf") && process.exitCode() == 3));
    return run;
}

long childPeakRssKiB()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

int pagesOf(const QString &path)
{
    const int instance = pdfkit_new_instance();
    const int pages = pdfkit_open_file(instance, path, QString()) == 1 ? pdfkit_count_pages(instance) : 0;
    pdfkit_free_instance(instance);
    return pages;
}

void resetFileState()
{
    junkFile = false;
    encryptedFile = false;
    failedFile = false;
    repairedNames.clear();
    pageCounts.clear();
    clearWorkFolder();
}

// The own path exactly as RepairFile takes it after the kit's open failed.
Run ownPath(const QString &path)
{
    resetFileState();
    Run run;
    QElapsedTimer clock;
    clock.start();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    {
        PdfRepair repair;
        const PdfRepair::ScanEnd end = repair.ScanSource(path);
        if (end == PdfRepair::ScanEnd::Completed && !junkFile && repair.encryptNumber == 0
            && (!repair.pageList.isEmpty() || !repair.objectStreams.isEmpty())) {
            repair.ReadCatalog();
            run.ok = repair.WriteRepaired(path) == PdfRepair::WriteEnd::Repaired;
        }
    }
    run.ms = clock.nsecsElapsed() / 1e6;
    if (kitReady) // the kit's final write frees it; a failure before that does not
        pdfkit_free_instance(kitInstance);
    kitReady = false;
    run.pages = run.ok && !pageCounts.isEmpty() ? pageCounts.last() : 0;
    return run;
}

Run driver(const QString &path)
{
    resetFileState();
    Run run;
    QElapsedTimer clock;
    clock.start();
    PdfRepair repair;
    repair.RepairFile(path);
    run.ms = clock.nsecsElapsed() / 1e6;
    run.ok = !junkFile && !encryptedFile && !failedFile && !repairedNames.isEmpty();
    run.pages = run.ok && !pageCounts.isEmpty() ? pageCounts.last() : 0;
    return run;
}

void keepBest(Run &best, const Run &run)
{
    if (run.ms < best.ms)
        best.ms = run.ms;
    best.ok = run.ok;
    best.pages = run.pages;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/pellumbra-bench";
    QDir().mkpath(folder);
    qputenv("TMPDIR", QFile::encodeName(folder));
    if (!prepareWorkFolder()) {
        std::fprintf(stderr, "working folder under %s is not usable\n", qPrintable(folder));
        return 1;
    }
    outputFolder = workFolderPath();
    workFolder = outputFolder;
    pdfkit_startup();

    const QString path = folder + "/rebuild-100mb-noxref.pdf";
    if (!bench::writeLargePdf(path, 5000, 20'000, true) || !bench::destroyXrefTable(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const qint64 size = QFileInfo(path).size();
    const QString qpdfOut = folder + "/rebuild-qpdf.pdf";
    const QString mutoolOut = folder + "/rebuild-mutool.pdf";
    bench::timeCommandMs("cat '" + path + "' > /dev/null"); // warm the cache

    Run qpdf, own, mutool, kit;
    long qpdfRss = 0, ownRss = 0;
    const long rssBefore = bench::peakRssKiB();
    for (int round = 0; round < 3; ++round) {
        keepBest(qpdf, runProgram(QStringLiteral("qpdf"), {path, qpdfOut}));
        if (round == 0)
            qpdfRss = childPeakRssKiB();
        keepBest(own, ownPath(path));
        if (round == 0)
            ownRss = bench::peakRssKiB();
    }
    qpdf.pages = qpdf.ok ? pagesOf(qpdfOut) : 0;
    for (int round = 0; round < 3; ++round) {
        keepBest(mutool, runProgram(QStringLiteral("mutool"), {QStringLiteral("clean"), path, mutoolOut}));
        keepBest(kit, driver(path));
    }
    mutool.pages = mutool.ok ? pagesOf(mutoolOut) : 0;
    clearWorkFolder();
    QFile::remove(qpdfOut);
    QFile::remove(mutoolOut);

    std::printf("file\t%s\t%.1f MB\t5000 pages\tcross-reference table destroyed\n", qPrintable(path), size / 1e6);
    std::printf("qpdf\t%.1f ms\t%s\t%d pages\tpeak memory %.1f MB\n", qpdf.ms, qpdf.ok ? "ok" : "FAILED", qpdf.pages,
                qpdfRss / 1024.0);
    std::printf("own path (scan + writer + kit's final write)\t%.1f ms\t%s\t%d pages\n", own.ms,
                own.ok ? "ok" : "FAILED", own.pages);
    std::printf("ratio own path / qpdf\t%.2f (goal: at most 1)\n", own.ms / qpdf.ms);
    std::printf("own path peak memory\t%.1f MB (process before: %.1f MB)\t%.2f x the source (goal: under 2)\n",
                ownRss / 1024.0, rssBefore / 1024.0, ownRss * 1024.0 / size);
    std::printf("for reference: mutool clean\t%.1f ms\t%s\t%d pages\n", mutool.ms, mutool.ok ? "ok" : "FAILED",
                mutool.pages);
    std::printf("for reference: RepairFile (kit path)\t%.1f ms\t%s\t%d pages\tratio to mutool clean %.2f\n", kit.ms,
                kit.ok ? "ok" : "FAILED", kit.pages, kit.ms / mutool.ms);
    return own.ok && qpdf.ok ? 0 : 1;
}
