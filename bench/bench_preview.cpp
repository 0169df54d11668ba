// The preview's page buttons on a large repaired copy.
//
//   bench_preview [DIR]   (default: a folder under the temporary folder)
//
// Writes a 100 MB PDF of 5,000 pages without its cross-reference table and
// repairs it with the per-file driver, as a repair run does (the kit's path:
// MuPDF rebuilds the table). Then runs the kit calls of the preview on the
// repaired copy exactly as the main window makes them: a row click (start-up,
// new instance, open, render page 1 at 50 dpi into preview.jpeg, count, free)
// and Next clicks (start-up, new instance, open, render the next page, free).
// Prints the row click and the median and slowest of 20 Next clicks.

#include "appstate.h"
#include "benchsupport.h"
#include "pdfkit.h"
#include "pdfrepair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPages = 5000;
constexpr int kNextClicks = 20;
constexpr double kPreviewDpi = 50.0;

// One click's kit calls; milliseconds, or -1 when the page was not drawn.
double click(const QString &copy, const QString &picture, int page, bool counts)
{
    QElapsedTimer clock;
    clock.start();
    pdfkit_startup();
    const int instance = pdfkit_new_instance();
    pdfkit_open_file(instance, copy, QString());
    const int drawn = pdfkit_render_page_file(instance, kPreviewDpi, page, PdfKitJpeg, picture);
    if (counts)
        pdfkit_count_pages(instance);
    pdfkit_free_instance(instance);
    const double ms = clock.nsecsElapsed() / 1e6;
    return drawn == 1 ? ms : -1.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = bench::useBenchFolder(argc, argv);
    if (folder.isEmpty())
        return 1;

    const QString source = folder + "/preview-100mb-noxref.pdf";
    if (!bench::writeLargePdf(source, kPages, 20'000, false)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    clearWorkFolder();
    repairedNames.clear();
    pageCounts.clear();
    QElapsedTimer repairClock;
    repairClock.start();
    {
        PdfRepair repair;
        repair.RepairFile(source);
    }
    const double repairMs = repairClock.nsecsElapsed() / 1e6;
    if (repairedNames.isEmpty() || pageCounts.value(0) != kPages) {
        std::fprintf(stderr, "the repair did not make a copy of %d pages\n", kPages);
        return 1;
    }
    const QString copy = workFilePath(repairedNames.first());
    const QString picture = workFilePath(QStringLiteral("preview.jpeg"));
    bench::timeCommandMs("cat '" + copy + "' > /dev/null"); // warm the cache

    const double rowClick = click(copy, picture, 1, true);
    std::vector<double> next;
    for (int page = 2; page <= kNextClicks + 1; ++page)
        next.push_back(click(copy, picture, page, false));
    clearWorkFolder();
    if (rowClick < 0 || std::any_of(next.begin(), next.end(), [](double ms) { return ms < 0; })) {
        std::fprintf(stderr, "a page was not drawn\n");
        return 1;
    }
    std::sort(next.begin(), next.end());

    std::printf("repaired copy\t%.1f MB\t%d pages\trepaired in %.1f ms\n", QFileInfo(source).size() / 1e6, kPages,
                repairMs);
    std::printf("row click (open, render page 1, count)\t%.1f ms\n", rowClick);
    std::printf("Next click (open, render the next page)\tmedian %.1f ms\tslowest %.1f ms\tof %d\n",
                next[next.size() / 2], next.back(), kNextClicks);
    return 0;
}
