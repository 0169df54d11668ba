/*
 * Reads back the Pages nodes saved in the scratch file, walks the page tree from the catalog's
 * root down to its page level, and writes either the saved nodes as they are or one new flat root
 * with the pages hung beneath it. CollectKids fills kidNumbers from scratchPages and uses
 * memberNumbers as its working list. writePageTree prefers that walk's order only when it found as
 * many kids as pageNumbers holds. writePageTree and writePageObjects must get the same flatRoot
 * choice, and hasParent keeps the root's kid list in step with the pages writePageObjects leaves
 * out.
 */
#include "pdfrepair.h"

#include "appstate.h"
#include "fixedbytes.h"
#include "sourcereader.h"

#include <algorithm>
#include <cstdio>

// Returns `length` bytes of the scratch file from `start`, with zeros where the file has none. It
// returns an empty array when there is no file, the arguments are bad, the seek fails or the size
// is above maxObjectRead; that last case also sets objectTooLarge.
QByteArray PdfRepair::readScratch(qint64 start, qint64 length)
{
    if (!scratchFile || length <= 0 || start < 0)
        return QByteArray();
    // Flushes pending appends so that the end position and the read both see every saved node.
    std::fflush(scratchFile.get());
    if (::fseeko(scratchFile.get(), 0, SEEK_END) != 0)
        return QByteArray();
    const qint64 fileLength = ::ftello(scratchFile.get());
    // Bytes past the end of the scratch file read as zero; only the ones it
    // has (plus the terminating zero) are held.
    const qint64 held = std::clamp<qint64>(fileLength - start, 0, length);
    // Example: a 100-byte file with start 90 and length 20 gives held 10 and size 11. With start
    // 120, held is 0 and size is 1, a single zero byte.
    const qint64 size = std::min(length, held + 1);
    // The limit applies to the bytes held, not to the length asked for, so a request reaching far
    // past the end is not flagged.
    if (size > maxObjectRead) {
        objectTooLarge = true;
        return QByteArray();
    }
    QByteArray text(static_cast<qsizetype>(size), '\0');
    // A failed seek or a short read leaves the remaining bytes zero.
    if (held > 0 && ::fseeko(scratchFile.get(), start, SEEK_SET) == 0)
        std::fread(text.data(), 1, static_cast<size_t>(held), scratchFile.get());
    return text;
}

// Returns the numbers listed after the first "/Kids", each packed with PackDigits, or an empty
// list when there is no "/Kids".
QList<qint64> PdfRepair::kidsOf(const QByteArray &text) const
{
    QList<qint64> kids;
    const qint64 length = text.size();
    const int kidsAt = FindBytes(text.constData(), "/Kids", length);
    if (kidsAt < 0)
        return kids;
    // Tokens end at blanks; after each the scan skips "0 R " (a one-digit
    // generation). "/" or ">" ends the array.
    qint64 tokenStart = kidsAt + 6;
    // Example: "/Kids[12 0 R 7 0 R]>>" starts at '1'. The blank after "12" packs "12" and jumps
    // five bytes to '7'. The blank after "7" packs "7" and jumps past " 0 R]" onto '>', which ends
    // the scan.
    for (qint64 i = tokenStart; i < length;) {
        const char c = text.at(i);
        if (c == '/' || c == '>')
            break;
        if (c == ' ') {
            const qint64 tokenLength = i - tokenStart;
            if (tokenLength <= 8) // longer tokens fit no packed key
                kids.append(PackDigits(static_cast<int>(tokenLength), text.constData() + tokenStart));
            i += 5;
            tokenStart = i;
            continue;
        }
        ++i;
    }
    return kids;
}

// Walks the saved Pages nodes level by level from rootNumber. It leaves in kidNumbers the first
// level that names an object with no saved record. kidNumbers is left empty when the root is
// unknown, a level is empty, the walk passes kMaxKidsWalk, or there are more levels than records.
void PdfRepair::CollectKids(qint64 rootNumber)
{
    QHash<qint64, qsizetype> firstRecord;
    QHash<qint64, qsizetype> lastRecord;
    // A number saved more than once has several records: the root is looked up by its last record,
    // and every lower node by its first.
    for (qsizetype i = 0; i < scratchPages.size(); ++i) {
        if (!firstRecord.contains(scratchPages.at(i).number))
            firstRecord.insert(scratchPages.at(i).number, i);
        lastRecord.insert(scratchPages.at(i).number, i);
    }
    const auto root = lastRecord.constFind(rootNumber);
    if (root == lastRecord.constEnd())
        return;

    // Each node's /Kids is read from the scratch file once.
    QHash<qsizetype, QList<qint64>> kidsByRecord;
    const auto kidsOfRecord = [&](qsizetype index) -> const QList<qint64> & {
        auto it = kidsByRecord.find(index);
        if (it == kidsByRecord.end()) {
            const PageRecord &record = scratchPages.at(index);
            it = kidsByRecord.insert(index, kidsOf(readScratch(record.start, record.end - record.start + 2)));
        }
        return it.value();
    };

    kidNumbers = kidsOfRecord(root.value());
    // walked counts the kids listed plus one for each node opened. Example: a root with 3 kids,
    // each a node with 4 kids, reaches 3 + 3 × 5 = 18.
    qint64 walked = kidNumbers.size();
    // The number of levels is bounded by the number of records, so a cycle among nodes cannot loop
    // forever; it ends here or at kMaxKidsWalk with kidNumbers cleared.
    for (qsizetype level = 0; level < scratchPages.size(); ++level) {
        if (kidNumbers.isEmpty())
            return;
        memberNumbers.clear();
        for (const qint64 kid : std::as_const(kidNumbers)) {
            const auto node = firstRecord.constFind(kid);
            if (node == firstRecord.constEnd())
                return; // this level holds the pages
            const QList<qint64> &kids = kidsOfRecord(node.value());
            walked += kids.size() + 1;
            if (walked > kMaxKidsWalk) {
                kidNumbers.clear();
                return;
            }
            memberNumbers.append(kids);
        }
        kidNumbers = memberNumbers;
    }
    kidNumbers.clear();
}

// Returns false only when a stop is seen while the kids are written. Scratch-file trouble sets
// scratchFailed and still returns true.
bool PdfRepair::writePageTree(bool flatRoot)
{
    if (!flatRoot) {
        // The source's own Pages nodes, as saved.
        if (!scratchFile)
            return true;
        std::fflush(scratchFile.get());
        if (::fseeko(scratchFile.get(), 0, SEEK_SET) != 0) {
            scratchFailed = true;
            return true;
        }
        QByteArray block(1 << 20, '\0');
        size_t got;
        while ((got = std::fread(block.data(), 1, static_cast<size_t>(block.size()), scratchFile.get())) > 0)
            writeBytes(block.constData(), static_cast<qint64>(got));
        if (std::ferror(scratchFile.get()))
            scratchFailed = true;
        return true;
    }

    // The walk's order when it found every page, else the order found; a
    // plain Page without "/Parent" is left out of the file (writePageObjects),
    // so the root does not name it either.
    QSet<qint64> dropped;
    for (const PageRecord &page : std::as_const(pageList)) {
        if (!memberPageNumbers.contains(page.number) && !hasParent(page))
            dropped.insert(page.number);
    }
    QList<qint64> kids;
    // Example: with 5 pages and 5 kids found, the walk's order is used; if the walk found only 4,
    // the scan order in pageNumbers is used.
    for (const qint64 kid : kidNumbers.size() == pageNumbers.size() ? kidNumbers : pageNumbers) {
        if (!dropped.contains(kid))
            kids.append(kid);
    }

    writeBytes(rootNumberText.constData(), rootNumberText.size());
    WriteHex(fixedbytes::kFlatRootHead);
    // The count is taken after the dropped pages are removed, so it matches the number of kids
    // written.
    const QByteArray count = QByteArray::number(kids.size());
    writeBytes(count.constData(), count.size());
    if (!mediaBoxText.isEmpty()) {
        WriteHex(fixedbytes::kMediaBoxKey);
        writeBytes(mediaBoxText.constData(), mediaBoxText.size());
        if (!mediaBoxText.startsWith('['))
            WriteHex(fixedbytes::kReferenceEnd);
    }
    WriteHex(fixedbytes::kKidsHead);
    for (const qint64 kid : std::as_const(kids)) {
        // Stopping here leaves the root unfinished; the caller then ends the write as stopped.
        if (stopSeen())
            return false;
        writeDigits(kid);
        WriteHex(fixedbytes::kReferenceEnd);
        letEventsRun();
    }
    WriteHex(fixedbytes::kFlatRootTail);
    return true;
}

bool PdfRepair::hasParent(const PageRecord &page) const
{
    // Looks in the page's source bytes, its end plus two bytes, the same span writePageObjects
    // reads.
    return findInSource(page.start, page.end - page.start + 2, "/Parent") >= 0;
}

// Writes the pages in pageList order, either copied unchanged or with their /Parent number
// replaced by the new root's number. Returns false only on a stop.
bool PdfRepair::writePageObjects(bool flatRoot)
{
    for (const PageRecord &page : std::as_const(pageList)) {
        if (stopSeen())
            return false;
        const qint64 length = page.end - page.start + 2;
        if (!flatRoot) {
            copySourceRange(page.start, length);
        } else {
            // Every page hangs from the new root; a page without "/Parent"
            // cannot be re-hung and is left out.
            const QByteArray bytes = readObject(page.start, length);
            const int parentAt = FindBytes(bytes.constData(), "/Parent", bytes.size());
            if (parentAt >= 0) {
                // parentAt + 8 is just past "/Parent" and one blank. Example: "/Parent 5 0 R" with
                // root "12" becomes "/Parent 12 0 R".
                const QByteArray rewritten = replaceNumberAt(bytes, bytes.size(), parentAt + 8, rootNumberText);
                writeBytes(rewritten.constData(), rewritten.size());
            }
        }
        letEventsRun();
    }
    return true;
}
