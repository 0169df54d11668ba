// Scan speed against reading the same file once from the page cache.
//
//   bench_scan [DIR]   (default: a folder under the temporary folder)
//
// Generates a 200 MB PDF (mostly content bytes, a few thousand objects),
// warms the page cache, then times `cat FILE > /dev/null` and a full scan side
// by side, best of three each, and prints both, their ratio and the scan's
// peak memory beyond the process's start.

#include "appstate.h"
#include "benchsupport.h"
#include "pdfrepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = bench::useBenchFolder(argc, argv);
    if (folder.isEmpty())
        return 1;
    const QString path = folder + "/scan-200mb.pdf";
    if (QFileInfo(path).size() < 190'000'000 && !bench::writeLargePdf(path, 4000, 50'000, true)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const qint64 size = QFileInfo(path).size();
    bench::timeCommandMs("cat '" + path + "' > /dev/null"); // warm the cache

    const long rssBefore = bench::peakRssKiB();
    double catMs = 1e18, scanMs = 1e18;
    int pages = 0;
    for (int round = 0; round < 3; ++round) {
        catMs = std::min(catMs, bench::timeCommandMs("cat '" + path + "' > /dev/null"));
        QElapsedTimer clock;
        clock.start();
        PdfRepair repair;
        const auto end = repair.ScanSource(path);
        scanMs = std::min(scanMs, clock.nsecsElapsed() / 1e6);
        pages = static_cast<int>(repair.pageList.size());
        if (end != PdfRepair::ScanEnd::Completed) {
            std::fprintf(stderr, "scan did not complete\n");
            return 1;
        }
    }
    const long rssGrowth = bench::peakRssKiB() - rssBefore;
    std::printf("file\t%s\t%.1f MB\t%d pages found\n", qPrintable(path), size / 1e6, pages);
    std::printf("cat\t%.1f ms\n", catMs);
    std::printf("scan\t%.1f ms\n", scanMs);
    std::printf("ratio\t%.2f (goal: at most 3)\n", scanMs / catMs);
    std::printf("peak memory growth\t%.1f MB (goal: under 64 MB)\n", rssGrowth / 1024.0);
    return 0;
}
