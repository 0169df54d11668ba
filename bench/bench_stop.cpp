// Stop latency of the own repair path on a large file.
//
//   bench_stop [DIR]   (default: a folder under the temporary folder)
//
// Writes a 200 MB PDF of 4,000 pages whose catalog is destroyed and whose
// object headers each follow a "%%EOF" on their line: the kit declines it,
// so RepairFile takes the own path (scan, writer, kit's final write). Runs without a stop give the time of the kit's attempt and of the
// whole file (best of three). Then RepairFile runs on a worker thread while
// the main thread sets `stopRequested` at points spread over the own path, as
// the stop button does, and the time from that request to the end of
// RepairFile is measured. Goal: under 100 ms at every point. A stop that
// comes while the kit places its final copy is seen only once the copy is
// complete, and the file then ends repaired: such points are marked.

#include "appstate.h"
#include "benchdamage.h"
#include "benchsupport.h"
#include "pdfkit.h"
#include "pdfrepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

void resetFileState()
{
    junkFile = false;
    encryptedFile = false;
    failedFile = false;
    stopRequested = false;
    repairedNames.clear();
    pageCounts.clear();
    clearWorkFolder();
}

struct StopRun
{
    double requestMs = -1; // when the stop was requested, from the start of RepairFile
    double endMs = 0;      // when RepairFile returned
    bool completed = false; // the file was repaired all the same
};

// RepairFile on a worker thread; the stop is requested `stopAtMs` after its
// start (never when negative).
StopRun repairWithStop(const QString &path, double stopAtMs)
{
    resetFileState();
    PdfRepair repair;
    QElapsedTimer clock;
    StopRun run;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        repair.RepairFile(path);
        run.endMs = clock.nsecsElapsed() / 1e6;
    }));
    clock.start();
    worker->start();
    if (stopAtMs >= 0) {
        while (!worker->isFinished() && clock.nsecsElapsed() / 1e6 < stopAtMs)
            QThread::usleep(200);
        if (!worker->isFinished()) {
            stopRequested = true;
            run.requestMs = clock.nsecsElapsed() / 1e6;
        }
    }
    worker->wait();
    stopRequested = false;
    // A stop the engine or the kit sees leaves no page count; one that comes
    // after the kit's last check is seen only once the copy is complete.
    run.completed = !pageCounts.isEmpty() && pageCounts.last() > 0 && !junkFile && !failedFile;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = bench::useBenchFolder(argc, argv);
    if (folder.isEmpty())
        return 1;
    pdfkit_startup();

    const QString path = folder + "/stop-200mb-nocatalog.pdf";
    if (!bench::writeLargePdf(path, 4000, 50'000, true, true) || !bench::destroyCatalog(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const qint64 size = QFileInfo(path).size();
    bench::timeCommandMs("cat '" + path + "' > /dev/null"); // warm the cache

    // The kit's attempt, which RepairFile makes first.
    const int instance = pdfkit_new_instance();
    QElapsedTimer clock;
    clock.start();
    const int opened = pdfkit_open_file(instance, path, QString());
    const double kitMs = clock.nsecsElapsed() / 1e6;
    pdfkit_free_instance(instance);
    if (opened == 1) {
        std::fprintf(stderr, "the kit opens %s: the own path would not run\n", qPrintable(path));
        return 1;
    }

    StopRun full = repairWithStop(path, -1);
    for (int round = 0; round < 2; ++round) {
        const StopRun again = repairWithStop(path, -1);
        full.endMs = std::min(full.endMs, again.endMs);
    }
    const bool repaired = !junkFile && !failedFile && !repairedNames.isEmpty();
    const int pages = repaired && !pageCounts.isEmpty() ? pageCounts.last() : 0;
    std::printf("file\t%s\t%.1f MB\t4000 pages\tcatalog destroyed, headers after %%%%EOF\n", qPrintable(path), size / 1e6);
    std::printf("kit's attempt (declines)\t%.1f ms\n", kitMs);
    std::printf("RepairFile without stop (best of 3)\t%.1f ms\t%s\t%d pages\n", full.endMs, repaired ? "repaired" : "NOT repaired",
                pages);

    // Stop points spread over the own path, after the kit's attempt.
    const double ownMs = std::max(1.0, full.endMs - kitMs);
    double worstStopped = 0, worstAll = 0;
    int stopped = 0, late = 0;
    std::printf("stop at\trequested (ms)\tRepairFile ended (ms)\tlatency (ms)\tresult\n");
    for (int point = 1; point <= 12; ++point) {
        const double fraction = (point - 0.5) / 12;
        const StopRun run = repairWithStop(path, kitMs + fraction * ownMs);
        if (run.requestMs < 0) {
            std::printf("%.0f %% of the own path\t-\t%.1f\t-\tfinished before the stop\n", fraction * 100, run.endMs);
            continue;
        }
        const double latency = run.endMs - run.requestMs;
        worstAll = std::max(worstAll, latency);
        if (run.completed) {
            ++late;
        } else {
            ++stopped;
            worstStopped = std::max(worstStopped, latency);
        }
        std::printf("%.0f %% of the own path\t%.1f\t%.1f\t%.1f\t%s\n", fraction * 100, run.requestMs, run.endMs, latency,
                    run.completed ? "repaired anyway: the stop came after the kit's last look at it" : "stopped");
    }
    clearWorkFolder();
    std::printf("worst stop latency\t%.1f ms over %d stops (goal: under 100 ms)\n", worstAll, stopped + late);
    std::printf("worst latency of the stops that ended the repair\t%.1f ms over %d stops\n", worstStopped, stopped);
    std::printf("stops that came too late to end the repair\t%d\n", late);
    return stopped + late > 0 ? 0 : 1;
}
