// The kit's open, count and write on arbitrary bytes: what the driver asks of
// MuPDF before the program's own path is tried. The kit runs MuPDF in its
// worker process, as the program does: a MuPDF crash (MuPDF's garbage
// collection recurses without end on some files, see regressions/kit) must
// end as "cannot open", never take the caller down.

#include "fuzzsupport.h"
#include "pdfkit.h"

#include "appstate.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::setUp(argc, argv, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size);
    fuzzsupport::resetState();
    const int instance = pdfkit_new_instance();
    if (pdfkit_open_file(instance, path, QString()) == 1) {
        pdfkit_count_pages(instance);
        pdfkit_write_file(instance, workFilePath(QStringLiteral("copy.pdf")));
    }
    pdfkit_free_instance(instance);
    fuzzsupport::checkAndClear(data, size);
    return 0;
}
