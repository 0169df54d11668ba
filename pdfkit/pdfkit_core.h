#pragma once

// The kit's operations straight over MuPDF, without Qt: paths are file names
// in the system's encoding. The worker (pellumbra-kit) calls these directly,
// so it starts without loading Qt; pdfkit_inproc.h wraps them for Qt callers.
// Contracts as in pdfkit.h.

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
int renderPageFile(int instance, double dpi, int page, int format, const char *path);

} // namespace pdfkit_core
