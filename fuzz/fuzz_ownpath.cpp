// The program's own repair path on arbitrary bytes: the scan, and when it
// completes with something to rebuild, the writer and the kit's re-save of
// the rebuilt file, as the driver runs them for a file the kit cannot open.

#include "appstate.h"
#include "fuzzsupport.h"
#include "pdfkit.h"
#include "pdfrepair.h"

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
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    {
        PdfRepair repair;
        const PdfRepair::ScanEnd end = repair.ScanSource(path);
        if (end == PdfRepair::ScanEnd::Completed && !junkFile && repair.encryptNumber == 0
            && (!repair.pageList.isEmpty() || !repair.objectStreams.isEmpty())) {
            repair.ReadCatalog();
            repair.WriteRepaired(path);
        }
    }
    pdfkit_free_instance(kitInstance);
    kitReady = false;
    fuzzsupport::checkAndClear(data, size);
    return 0;
}
