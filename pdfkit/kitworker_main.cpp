// pellumbra-kit: runs one kit job over MuPDF in its own process and exits, so
// that a file which crashes MuPDF or keeps it busy takes only this process
// down. The program starts it through pdfkit.h (pdfkit_client.cpp).
//
//   pellumbra-kit resave SOURCE OUT            opens SOURCE, writes the copy to OUT
//   pellumbra-kit render SOURCE PAGE DPI OUT   opens SOURCE, draws PAGE as JPEG into OUT
//
// Prints one line "OPEN PAGES RESULT": the open's result (1 or 0), the page
// count, and the write's or the render's result (as pdfkit.h gives them; 0
// when the open failed). Exit status 0 when the line was printed, 2 on a usage
// error.

#include "pdfkit.h"
#include "pdfkit_inproc.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define PELLUMBRA_KIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLUMBRA_KIT_ASAN 1
#endif
#endif

namespace {

// Address space for the whole process. MuPDF's own allocations are capped at
// 1 GiB per instance; this also bounds the libraries it calls with plain
// malloc (libjpeg, OpenJPEG, HarfBuzz). AddressSanitizer maps terabytes of
// shadow memory up front, so sanitizer builds leave this limit out.
constexpr rlim_t kAddressSpace = rlim_t(3) << 30;
// CPU seconds; the program's wall-clock limit normally ends a job first.
constexpr rlim_t kCpuSeconds = 300;

void setLimit(int resource, rlim_t value)
{
    rlimit limit;
    limit.rlim_cur = value;
    limit.rlim_max = value;
    setrlimit(resource, &limit);
}

void setLimits()
{
#ifndef PELLUMBRA_KIT_ASAN
    setLimit(RLIMIT_AS, kAddressSpace);
#endif
    setLimit(RLIMIT_CPU, kCpuSeconds);
    // A crash on a hostile file leaves no core file behind.
    setLimit(RLIMIT_CORE, 0);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: pellumbra-kit resave SOURCE OUT\n"
                 "       pellumbra-kit render SOURCE PAGE DPI OUT\n");
    return 2;
}

void report(int opened, int pages, int result)
{
    std::printf("%d %d %d\n", opened, pages, result);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    setLimits();
    if (argc < 2)
        return usage();
    const bool resave = std::strcmp(argv[1], "resave") == 0 && argc == 4;
    const bool render = std::strcmp(argv[1], "render") == 0 && argc == 6;
    if (!resave && !render)
        return usage();

    const QString source = QFile::decodeName(argv[2]);
    int page = 0;
    double dpi = 0.0;
    bool numbers = true;
    if (render) {
        bool ok = false;
        page = QString::fromLatin1(argv[3]).toInt(&ok);
        numbers = ok;
        dpi = QString::fromLatin1(argv[4]).toDouble(&ok);
        numbers = numbers && ok;
    }
    if (!numbers)
        return usage();
    const QString out = QFile::decodeName(argv[resave ? 3 : 5]);

    pdfkit_inproc::startup();
    const int kit = pdfkit_inproc::newInstance();
    const int opened = pdfkit_inproc::openFile(kit, source, QString());
    const int pages = pdfkit_inproc::countPages(kit);
    int result = 0;
    if (opened == 1) {
        result = resave ? pdfkit_inproc::writeFile(kit, out)
                        : pdfkit_inproc::renderPageFile(kit, dpi, page, PdfKitJpeg, out);
    }
    pdfkit_inproc::freeInstance(kit);
    report(opened, pages, result);
    return 0;
}
