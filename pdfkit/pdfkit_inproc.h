#pragma once

// The kit's operations run in the calling process, straight over MuPDF. Same
// contracts as the functions of pdfkit.h. Used by the worker process
// (pellumbra-kit) and by the public functions when no worker can be found or
// setAlwaysInProcess asks for it; everything else goes through pdfkit.h,
// which keeps MuPDF in a child process.

#include "pdfkit_core.h"

#include <QString>

namespace pdfkit_inproc {

// Largest resolution a page is drawn at.
constexpr double kMaxDpi = pdfkit_core::kMaxDpi;

void startup();
int newInstance();
int freeInstance(int instance);
int openFile(int instance, const QString &file, const QString &password);
int countPages(int instance);
int writeFile(int instance, const QString &file);
int renderPageFile(int instance, double dpi, int page, int format, const QString &file);

// From now on, new instances of pdfkit.h run in this process even when the
// worker program exists: for the fuzz targets, which must see MuPDF itself
// and cannot afford a process per input.
void setAlwaysInProcess(bool on);

} // namespace pdfkit_inproc
