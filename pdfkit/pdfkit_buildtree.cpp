// Linked into tests, benchmarks and fuzz targets only, never into the
// program: points the kit at the worker of this build tree before main runs,
// as test binaries are not where the program looks for it.

#include "pdfkit_testing.h"

namespace {

const bool kWorkerChosen = [] {
    pdfkit_testing::setWorkerProgram(QStringLiteral(PELLUMBRA_KIT_WORKER_BUILD_PATH));
    return true;
}();

} // namespace
