// Repairs one file with the engine's per-file driver, in a process of its
// own, and prints the outcome on one line: the failed flag, the number of
// repaired copies, the first page count (-1 when there is none), the
// number of page counts and the junk flag. The working folder is the one
// under $TMPDIR.
// tst_repairfile starts it under limits it must not put on itself (a small
// file-size limit stands for a full disk, another user's rights).
//
// usage: repairchild FILE

#include "appstate.h"
#include "pdfrepair.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: repairchild FILE\n");
        return 2;
    }
    if (!prepareWorkFolder()) {
        std::fprintf(stderr, "repairchild: no working folder\n");
        return 3;
    }
    outputFolder = workFolderPath();
    workFolder = outputFolder;
    {
        PdfRepair repair;
        repair.RepairFile(QFile::decodeName(argv[1]));
    }
    std::printf("%d %lld %d %lld %d\n", int(failedFile), static_cast<long long>(repairedNames.size()),
                pageCounts.value(0, -1), static_cast<long long>(pageCounts.size()), int(junkFile));
    return 0;
}
