// pellumbra-kit: holds one document for one kit instance of the program, so
// that a file which crashes MuPDF or keeps it busy takes only this process
// down. The program starts it through pdfkit.h (pdfkit_client.cpp) and kills
// it when the instance is freed.
//
//   pellumbra-kit open SOURCE   probes SOURCE: chooses its best reading and
//                               settles its page tree
//   pellumbra-kit load SOURCE   loads SOURCE as it is: a copy this kit wrote
//
// Then prints one line "OPENED PAGES" (1 and the page count, or 0 0). After
// a 0 it exits; after a 1 it answers commands read from standard input, one
// per line, each with one line holding the result as pdfkit.h gives it:
//
//   write FILE                writes the document into FILE; the result is
//                             followed by what the write salvaged in the copy
//                             (pdfkit_salvaged) and the pages the copy holds:
//                             "1 STREAMS CONTENTS FONTS PAGES", or 0
//   render PAGE DPI FILE      draws PAGE at DPI as JPEG into FILE
//
// FILE is percent-encoded (every byte but letters, digits and "/._-" as %XX),
// DPI is printed in the C locale. It exits at the end of its input, and with
// status 2 on a usage error or a command it does not know. It never outlives
// the program that started it: the system kills it when the program ends,
// however the program ends, and it exits at once (status 3) when the program
// has ended before it could ask for that.

#include "pdfkit_core.h"
#include "programfolder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELLUMBRA_KIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELLUMBRA_KIT_SANITIZED 1
#endif
#endif

namespace {

// Address space for the whole process. MuPDF's own allocations are capped at
// 1 GiB per instance; this also bounds the libraries it calls with plain
// malloc (libjpeg, OpenJPEG, HarfBuzz). AddressSanitizer and
// ThreadSanitizer map terabytes of shadow memory up front, so sanitizer
// builds leave this limit out.
#ifndef PELLUMBRA_KIT_SANITIZED
constexpr rlim_t kAddressSpace = rlim_t(3) << 30;
#endif
// CPU seconds; the program's wall-clock limits normally end a job first.
constexpr rlim_t kCpuSeconds = 300;
// Longest command line: a command, two numbers and an encoded path.
constexpr size_t kMaxLine = 3 * PATH_MAX + 256;

void setLimit(int resource, rlim_t value)
{
    rlimit limit;
    limit.rlim_cur = value;
    limit.rlim_max = value;
    setrlimit(resource, &limit);
}

void setLimits()
{
#ifndef PELLUMBRA_KIT_SANITIZED
    setLimit(RLIMIT_AS, kAddressSpace);
#endif
    setLimit(RLIMIT_CPU, kCpuSeconds);
    // A crash on a hostile file leaves no core file behind.
    setLimit(RLIMIT_CORE, 0);
}

// A file can keep MuPDF busy for minutes, without reading the input whose
// end would tell the worker that the program is gone: a program killed with
// SIGKILL (or crashed) would leave it running on its own until its CPU limit.
// The kernel ends it instead. It does so when the thread that started the
// worker ends, not only the whole program: the engine and the preview free
// each instance on the thread that opened it, before that thread ends.
void endWithProgram()
{
    // The program made the socket on our standard input, so the socket names
    // the program even when it has ended already and we have a new parent.
    pid_t program = ::getppid();
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
        program = peer.pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Ended before the call above took effect: no signal will come.
    if (::getppid() != program)
        ::_exit(3);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: pellumbra-kit open SOURCE\n"
                 "       pellumbra-kit load SOURCE\n"
                 "then, on standard input: write FILE | render PAGE DPI FILE\n");
    return 2;
}

bool readInt(const std::string &text, int *value)
{
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || number < INT_MIN || number > INT_MAX)
        return false;
    *value = int(number);
    return true;
}

// The program prints the resolution in the C locale, and the worker never
// changes its locale.
bool readDouble(const std::string &text, double *value)
{
    char *end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && !*end && !errno;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes the percent-encoding; false on a broken escape or an encoded NUL.
bool decodePath(const std::string &text, std::string *path)
{
    path->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path->push_back(text[i]);
            continue;
        }
        const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            return false;
        path->push_back(char(high * 16 + low));
        i += 2;
    }
    return !path->empty();
}

// One line of standard input without its line feed; false at the end of
// input or on a line longer than any command.
bool readLine(std::string *line)
{
    line->clear();
    for (;;) {
        const int c = std::getchar();
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
        if (line->size() >= kMaxLine)
            return false;
        line->push_back(char(c));
    }
}

// Splits at single blanks.
int splitWords(const std::string &line, std::string *words, int most)
{
    int count = 0;
    size_t start = 0;
    while (count < most) {
        const size_t blank = line.find(' ', start);
        words[count++] = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (blank == std::string::npos)
            return count;
        start = blank + 1;
    }
    return most + 1; // more words than any command has
}

void answer(int value)
{
    std::printf("%d\n", value);
    std::fflush(stdout);
}

void answerWrite(int kit, int written)
{
    if (written != 1) {
        answer(written);
        return;
    }
    const pdfkit_core::Salvaged salvaged = pdfkit_core::lastSalvaged(kit);
    std::printf("1 %d %d %d %d\n", salvaged.streams, salvaged.contents, salvaged.fonts,
                pdfkit_core::countPages(kit));
    std::fflush(stdout);
}

// Runs the commands until the input ends; 2 on one it does not know.
int serve(int kit)
{
    std::string line;
    std::string words[4];
    std::string path;
    while (readLine(&line)) {
        const int count = splitWords(line, words, 4);
        int page = 0;
        double dpi = 0.0;
        if (count == 2 && words[0] == "write" && decodePath(words[1], &path)) {
            answerWrite(kit, pdfkit_core::writeFile(kit, path.c_str()));
        } else if (count == 4 && words[0] == "render" && readInt(words[1], &page) && readDouble(words[2], &dpi)
                   && decodePath(words[3], &path)) {
            answer(pdfkit_core::renderPageFile(kit, dpi, page, pdfkit_core::kJpeg, path.c_str()));
        } else {
            return usage();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    endWithProgram();
    setLimits();
    if (argc != 3)
        return usage();
    const bool probe = std::strcmp(argv[1], "open") == 0;
    if (!probe && std::strcmp(argv[1], "load") != 0)
        return usage();

    // The qpdf module is installed beside the worker, in the build tree too.
    const std::string folder = platform::runningProgramFolder();
    if (!folder.empty())
        pdfkit_core::setQpdfModule((folder + "/pellumbra-kit-qpdf.so").c_str());
    pdfkit_core::startup();
    const int kit = pdfkit_core::newInstance();
    const int opened = probe ? pdfkit_core::openFile(kit, argv[2]) : pdfkit_core::loadWrittenFile(kit, argv[2]);
    std::printf("%d %d\n", opened, pdfkit_core::countPages(kit));
    std::fflush(stdout);
    const int status = opened == 1 ? serve(kit) : 0;
    pdfkit_core::freeInstance(kit);
    return status;
}
