#pragma once

// The kit's operations in the calling process, straight over MuPDF, for
// tests, benchmarks and fuzz targets only: the library that holds them
// (pellumbra_pdfkit_inproc) carries MuPDF, and the program links none of it.
// Same contracts as the functions of pdfkit.h.

#include <QString>

namespace pdfkit_inproc {

void startup();
int newInstance();
int freeInstance(int instance);
int openFile(int instance, const QString &file, const QString &password);
int countPages(int instance);
int writeFile(int instance, const QString &file);
int renderPageFile(int instance, double dpi, int page, int format, const QString &file);

// From now on, new instances of pdfkit.h run in this process: for the fuzz
// targets, which must see MuPDF itself (its crashes included) and cannot
// afford a process per input. False restores the worker.
void runPublicKitHere(bool on);

// The MuPDF version the kit is built with, and the one whose private fields
// its workarounds were read from.
QString mupdfVersion();
QString mupdfFieldsCheckedFor();

} // namespace pdfkit_inproc
