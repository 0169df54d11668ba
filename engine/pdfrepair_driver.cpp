#include "pdfrepair.h"

#include "appstate.h"
#include "pdfkit.h"
#include "platform.h"
#include "sourcereader.h"

#include <QCoreApplication>
#include <QFile>

namespace {

bool workFolderUsable()
{
    QString folder = workFolderPath();
    folder.chop(1);
    return platform::isPrivateFolder(folder);
}

bool stopAsked()
{
    return stopRequested.load();
}

// Stop ends a kit job in progress. The check holds for this file's repair on
// this thread only: a preview after a stopped run must still draw.
struct KitCancelCheck
{
    KitCancelCheck() { pdfkit_set_cancel_check(stopAsked); }
    ~KitCancelCheck() { pdfkit_set_cancel_check(nullptr); }
};

} // namespace

void PdfRepair::RepairFile(const QString &sourcePath)
{
    const qsizetype counts = pageCounts.size();
    const qsizetype names = repairedNames.size();
    try {
        repairFileSteps(sourcePath);
    } catch (...) {
        abandonFile(counts, names);
    }
}

void PdfRepair::repairOwnPath(const QString &sourcePath, bool kitReadIt)
{
    const qsizetype counts = pageCounts.size();
    const qsizetype names = repairedNames.size();
    try {
        repairOwnPathSteps(sourcePath, kitReadIt);
    } catch (...) {
        abandonFile(counts, names);
    }
}

void PdfRepair::abandonFile(qsizetype counts, qsizetype names)
{
    // A copy being written, or entered, is no copy of the file.
    if (output)
        QFile::remove(outputPath);
    output.reset();
    scratchFile.reset();
    source.reset();
    writeToScratch = false;
    for (qsizetype i = names; i < repairedNames.size(); ++i)
        QFile::remove(workFilePath(repairedNames.at(i)));
    QFile::remove(workFilePath(QStringLiteral("preview.pdf")));
    while (repairedNames.size() > names)
        repairedNames.removeLast();
    while (pageCounts.size() > counts)
        pageCounts.removeLast();
    curPage = PageRecord();
    curPagesNode = PageRecord();
    curObject = ObjectRecord();
    curObjectStream = ObjectRecord();
    curMember = MemberRecord();
    catalogText.clear();
    pdfkit_free_instance(kitInstance);
    kitReady = false;
    Reset();
    junkFile = false;
    encryptedFile = false;
    failedFile = true;
    pageCounts.append(0);
}

void PdfRepair::repairFileSteps(const QString &sourcePath)
{
    const KitCancelCheck kitCancel;
    if (!kitReady) {
        pdfkit_startup();
        kitInstance = pdfkit_new_instance();
        kitReady = true;
    }

    // Nothing is written into a working folder that is not our own.
    if (!workFolderUsable()) {
        failedFile = true;
        pageCounts.append(0);
        pdfkit_free_instance(kitInstance);
        kitReady = false;
        return;
    }

    // Every source gets the kit's turn, however large: the kit has its own
    // limits of time and memory, and only the own path is bound to 2 GiB.
    if (pdfkit_open_file(kitInstance, sourcePath, QString()) == 1) {
        const QString name = FreeCopyName(sourcePath, workFolderPath());
        const QString path = workFilePath(name);
        // The name is free of files, not of dangling links, which the kit
        // would follow.
        QFile::remove(path);
        const int written = pdfkit_write_file(kitInstance, path);
        // Counted after the write, which may have settled the pages anew.
        const int count = pdfkit_count_pages(kitInstance);
        QCoreApplication::processEvents();
        kitReady = false;
        pdfkit_free_instance(kitInstance);
        if (written == 1) {
            platform::setFileHidden(path);
            pageCounts.append(count);
            repairedNames.append(name);
            QCoreApplication::processEvents();
            return;
        }
        QFile::remove(path);
        if (stopRequested) {
            // A Stop ended the kit's write: the file was stopped, not failed.
            QCoreApplication::processEvents();
            return;
        }
        // The kit read the file but made no sound copy of it: the own path is
        // the next reading. The file is a PDF all the same, so nothing the
        // own path finds makes it junk.
        kitInstance = pdfkit_new_instance();
        kitReady = true;
        repairOwnPathSteps(sourcePath, true);
        return;
    }

    // Without its worker the kit read nothing, and the own path needs the
    // kit for its last step: nothing can be said of the file.
    if (pdfkit_worker_missing()) {
        failedFile = true;
        pageCounts.append(0);
        pdfkit_free_instance(kitInstance);
        kitReady = false;
        return;
    }

    repairOwnPathSteps(sourcePath, false);
}

void PdfRepair::repairOwnPathSteps(const QString &sourcePath, bool kitReadIt)
{
    const ScanEnd end = ScanSource(sourcePath);
    enum class Verdict { None, Junk, Failed };
    Verdict verdict = Verdict::None;
    switch (end) {
    case ScanEnd::Stopped:
        pdfkit_free_instance(kitInstance);
        kitReady = false;
        return;
    case ScanEnd::CannotOpen:
        // Not read, so not judged: no permission, gone, not a file, or past
        // the own path's reach.
        verdict = Verdict::Failed;
        break;
    case ScanEnd::Truncated:
    case ScanEnd::Collection:
        verdict = Verdict::Junk;
        break;
    case ScanEnd::Encrypted:
        break;
    case ScanEnd::Completed:
        if (!junkFile && encryptNumber == 0 && (!pageList.isEmpty() || !objectStreams.isEmpty())) {
            ReadCatalog();
            switch (WriteRepaired(sourcePath)) {
            case WriteEnd::Repaired:
            case WriteEnd::Stopped:
                break;
            case WriteEnd::Failed:
                verdict = Verdict::Failed;
                break;
            case WriteEnd::NoPages:
                verdict = Verdict::Junk;
                break;
            }
        } else {
            verdict = Verdict::Junk;
        }
        break;
    }
    // Junk is said only of a file that was read whole and is no PDF: not of
    // one the kit read, one whose reads failed part-way, or one met after
    // the kit's worker was lost.
    const bool unread = sourceUnread();
    if (verdict == Verdict::Junk && (kitReadIt || unread || pdfkit_worker_missing()))
        verdict = Verdict::Failed;
    if (end == ScanEnd::Encrypted && unread) {
        // The scan has entered the file's page count.
        encryptedFile = false;
        failedFile = true;
    }
    if (verdict == Verdict::Junk) {
        junkFile = true;
        pageCounts.append(0);
    } else if (verdict == Verdict::Failed) {
        junkFile = false;
        failedFile = true;
        pageCounts.append(0);
    }

    closeScanFiles();
    output.reset();
    curPage = PageRecord();
    curPagesNode = PageRecord();
    curObject = ObjectRecord();
    curObjectStream = ObjectRecord();
    curMember = MemberRecord();
    catalogText.clear();
    pdfkit_free_instance(kitInstance);
    kitReady = false;
    Reset();
}
