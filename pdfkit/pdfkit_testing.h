#pragma once

// Calls for tests, benchmarks and fuzz targets only; the program makes none.
// The program finds the kit's worker at one place relative to its own
// executable; a test binary in the build tree is not at that place, and some
// tests and the fuzz targets want the kit in their own process.

#include <QString>

namespace pdfkit_testing {

// The worker program for instances made from now on (an empty path restores
// the one at the installed place relative to the running program). Also
// forgets that a worker was found missing.
void setWorkerProgram(const QString &path);

// The worker of this build tree, which tests, benchmarks and fuzz targets run
// from the start (pdfkit_buildtree.cpp, linked into them only).
QString buildTreeWorker();

// The seven operations of pdfkit.h over another implementation, for
// instances made from now on; null restores the worker. pdfkit_inproc.h
// installs the in-process kit this way.
struct Operations
{
    int (*newInstance)();
    int (*freeInstance)(int instance);
    int (*openFile)(int instance, const QString &file, const QString &password);
    int (*countPages)(int instance);
    int (*writeFile)(int instance, const QString &file);
    int (*renderPageFile)(int instance, double dpi, int page, int format, const QString &file);
};
void setOperations(const Operations *operations);

} // namespace pdfkit_testing
