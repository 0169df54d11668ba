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

#include "pdfkit_core.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

bool readInt(const char *text, int *value)
{
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end || errno || number < INT_MIN || number > INT_MAX)
        return false;
    *value = int(number);
    return true;
}

// The program passes the resolution as printed in the C locale, and the
// worker never changes its locale.
bool readDouble(const char *text, double *value)
{
    char *end = nullptr;
    errno = 0;
    *value = std::strtod(text, &end);
    return end != text && !*end && !errno;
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

    const char *source = argv[2];
    int page = 0;
    double dpi = 0.0;
    if (render && (!readInt(argv[3], &page) || !readDouble(argv[4], &dpi)))
        return usage();
    const char *out = argv[resave ? 3 : 5];

    pdfkit_core::startup();
    const int kit = pdfkit_core::newInstance();
    const int opened = pdfkit_core::openFile(kit, source);
    const int pages = pdfkit_core::countPages(kit);
    int result = 0;
    if (opened == 1) {
        result = resave ? pdfkit_core::writeFile(kit, out)
                        : pdfkit_core::renderPageFile(kit, dpi, page, pdfkit_core::kJpeg, out);
    }
    pdfkit_core::freeInstance(kit);
    report(opened, pages, result);
    return 0;
}
