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
// path repairs it) against `mutool clean`. Peak memory of the own path counts
// this process and the largest child of the kit, if it runs one.

#include "appstate.h"
#include "benchdamage.h"
#include "benchsupport.h"
#include "pdfkit.h"
#include "pdfrepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run
{
    double ms = 1e18;
    int pages = 0;
    bool ok = false;
    long peakKiB = 0;
};

// One run of a program without a shell, reaped with wait4 for its own peak
// memory. Its output is discarded.
Run runProgram(const char *program, const QStringList &args)
{
    Run run;
    QList<QByteArray> storage{QByteArray(program)};
    for (const QString &arg : args)
        storage.append(QFile::encodeName(arg));
    std::vector<char *> argv;
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = clock.nsecsElapsed() / 1e6;
    run.peakKiB = usage.ru_maxrss;
    // qpdf ends with 3 when it repaired the file with warnings.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = code == 0 || (code == 3 && std::strcmp(program, "qpdf") == 0);
    return run;
}

// Largest peak memory of any child reaped so far (the kit's workers).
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
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = bench::useBenchFolder(argc, argv);
    if (folder.isEmpty())
        return 1;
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

    // The own path goes first, so that the largest child reaped until then is
    // one of the kit's workers.
    Run qpdf, own, mutool, kit;
    long ownRss = 0, ownChildRss = 0;
    const long rssBefore = bench::peakRssKiB();
    for (int round = 0; round < 3; ++round) {
        keepBest(own, ownPath(path));
        if (round == 0) {
            ownRss = bench::peakRssKiB();
            ownChildRss = childPeakRssKiB();
        }
        keepBest(qpdf, runProgram("qpdf", {path, qpdfOut}));
    }
    qpdf.pages = qpdf.ok ? pagesOf(qpdfOut) : 0;
    for (int round = 0; round < 3; ++round) {
        keepBest(mutool, runProgram("mutool", {QStringLiteral("clean"), path, mutoolOut}));
        keepBest(kit, driver(path));
    }
    mutool.pages = mutool.ok ? pagesOf(mutoolOut) : 0;
    clearWorkFolder();
    QFile::remove(qpdfOut);
    QFile::remove(mutoolOut);

    std::printf("file\t%s\t%.1f MB\t5000 pages\tcross-reference table destroyed\n", qPrintable(path), size / 1e6);
    std::printf("qpdf\t%.1f ms\t%s\t%d pages\tpeak memory %.1f MB\n", qpdf.ms, qpdf.ok ? "ok" : "FAILED", qpdf.pages,
                qpdf.peakKiB / 1024.0);
    std::printf("own path (scan + writer + kit's final write)\t%.1f ms\t%s\t%d pages\n", own.ms,
                own.ok ? "ok" : "FAILED", own.pages);
    std::printf("ratio own path / qpdf\t%.2f (goal: at most 1)\n", own.ms / qpdf.ms);
    // The program and a kit worker do not run at the same time, but their sum
    // is a bound that does not depend on it.
    const long ownTotal = ownRss + ownChildRss;
    std::printf("own path peak memory\t%.1f MB (this process: peak %.1f MB, %.1f MB before the runs; largest kit "
                "worker: %.1f MB)\t%.2f x the source (goal: under 2)\n",
                ownTotal / 1024.0, ownRss / 1024.0, rssBefore / 1024.0, ownChildRss / 1024.0,
                ownTotal * 1024.0 / size);
    std::printf("for reference: mutool clean\t%.1f ms\t%s\t%d pages\n", mutool.ms, mutool.ok ? "ok" : "FAILED",
                mutool.pages);
    std::printf("for reference: RepairFile (kit path)\t%.1f ms\t%s\t%d pages\tratio to mutool clean %.2f\n", kit.ms,
                kit.ok ? "ok" : "FAILED", kit.pages, kit.ms / mutool.ms);
    return own.ok && qpdf.ok ? 0 : 1;
}
