// The kit's open, count and write on arbitrary bytes: what the driver asks of
// MuPDF before the program's own path is tried. They run in this process, so
// that the fuzzer sees MuPDF's own code and its crashes; the program runs the
// same code in its worker, where such a crash ends as "cannot open". Crashes
// found in MuPDF itself are kept in ../mupdf-crashes/ and replayed through
// the worker (tests/pdfkit).

#include "fuzzsupport.h"
#include "pdfkit_inproc.h"

#include "appstate.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size);
    fuzzsupport::resetState();
    const int instance = pdfkit_inproc::newInstance();
    if (pdfkit_inproc::openFile(instance, path, QString()) == 1) {
        pdfkit_inproc::countPages(instance);
        pdfkit_inproc::writeFile(instance, workFilePath(QStringLiteral("copy.pdf")));
    }
    pdfkit_inproc::freeInstance(instance);
    fuzzsupport::checkAndClear(data, size);
    return 0;
}
