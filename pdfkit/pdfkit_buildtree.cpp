// Linked into tests, benchmarks and fuzz targets only, never into the
// program: points the kit at the worker of this build tree before main runs,
// as test binaries are not where the program looks for it.

#include "pdfkit_testing.h"

QString pdfkit_testing::buildTreeWorker()
{
    return QStringLiteral(PELLUMBRA_KIT_WORKER_BUILD_PATH);
}

namespace {

const bool kWorkerChosen = [] {
    pdfkit_testing::setWorkerProgram(pdfkit_testing::buildTreeWorker());
    return true;
}();

} // namespace
