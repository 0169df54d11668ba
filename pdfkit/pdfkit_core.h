#pragma once

// The kit's operations straight over MuPDF, without Qt: paths are file names
// in the system's encoding. The worker (pellumbra-kit) runs these, so it
// starts without loading Qt; the in-process kit (pdfkit_inproc.h) wraps them
// for Qt callers. Contracts as in pdfkit.h, plus loadWrittenFile.

namespace pdfkit_core {

// Largest resolution a page is drawn at.
constexpr double kMaxDpi = 9600.0;
// The one picture format; the value of PdfKitJpeg.
constexpr int kJpeg = 1;

void startup();
int newInstance();
int freeInstance(int instance);
int openFile(int instance, const char *path);
int countPages(int instance);
int writeFile(int instance, const char *path);

// What the instance's last writeFile salvaged in its copy (pdfkit.h,
// pdfkit_salvaged); all 0 before a write and after one that failed.
struct Salvaged
{
    int streams = 0;
    int contents = 0;
    int fonts = 0;
};
Salvaged lastSalvaged(int instance);
int renderPageFile(int instance, double dpi, int page, int format, const char *path);

// Loads a copy that writeFile wrote as the current document, as it is: its
// page tree is settled already, so none of openFile's probing and choosing
// is repeated. 1 when it opens with at least one page, 0 otherwise.
int loadWrittenFile(int instance, const char *path);

// Whether the file at `path` reads as a sound copy of `pages` pages: the
// check writeFile makes of every copy before it takes its name.
bool checkCopy(const char *path, int pages);

// Where the qpdf module for openFile's second opinion is; without one,
// openFile goes without it. Call before the first openFile.
void setQpdfModule(const char *path);

// The MuPDF version the kit is built with, and the one whose private fields
// its workarounds were checked against: a test compares the two.
const char *mupdfVersion();
const char *mupdfFieldsCheckedFor();

} // namespace pdfkit_core
