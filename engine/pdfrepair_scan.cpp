/*
 * Scans a PDF source in two passes through a SourceReader. The first pass looks after the first
 * "trailer" for an "/Encrypt" number. The second steps from each " obj" header to "endob", taking
 * the object's number and its /Type, /Parent and /Encrypt values. classifyObject then files each
 * object as a page, a Pages node, the catalog, an object stream or a plain object by its packed
 * type name. It also appends each Pages node's bytes to the scratch file and records their scratch
 * offsets in scratchPages. ScanSource clears the scan state first, and ends early on encryption, a
 * portfolio, a truncated object or a stop request.
 */
#include "pdfrepair.h"

#include "appstate.h"
#include "platform.h"
#include "sourcereader.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// Searches that jump ahead do so in blocks of this size, polling the stop
// flag and letting events run between blocks.
constexpr qint64 kBlock = qint64(1) << 20;

// Type names are compared as packed keys; names longer than 8 bytes are never packed (see the
// /Type branch), so they match none of these.
const qint64 kPage = PackDigits(4, "Page");
const qint64 kPages = PackDigits(5, "Pages");
const qint64 kCatalog = PackDigits(7, "Catalog");
const qint64 kObjStm = PackDigits(6, "ObjStm");
const qint64 kXRef = PackDigits(4, "XRef");

bool isLineEnd(unsigned char c)
{
    return c == CR || c == LF;
}

bool endsName(unsigned char c)
{
    return c == '/' || c == ' ' || c == CR || c == LF || c == '>';
}

// Bytes from `pos` up to and including the next blank. Only values below 9
// are ever used, so counting stops there; bytes past the end of the file read
// as zero and never end the count.
int countToBlank(SourceReader &source, qint64 pos)
{
    // Example: for "12 0 R" at pos, the blank is met at c = 3 and 3 is returned; callers then pack
    // c - 1 = 2 bytes, "12".
    for (int c = 1; c < 9; ++c) {
        if (source.at(pos + c - 1) == ' ')
            return c;
    }
    return 9;
}

qint64 packAt(SourceReader &source, qint64 pos, int count)
{
    // The 8-byte buffer bounds count; any bytes not read stay zero.
    char chars[8] = {};
    source.read(pos, count, chars);
    return PackDigits(count, chars);
}

} // namespace

// Creates a new scratch file and wraps its descriptor in a read-write stream. On failure
// scratchFailed is set, and every later append fails as well.
bool PdfRepair::openScratch()
{
    scratchPath = workFilePath(QStringLiteral("pages"));
    scratchFile.reset();
    scratchFailed = false;
    FileDescriptor fd(platform::createNewFile(scratchPath));
    if (fd.isOpen())
        scratchFile.reset(::fdopen(fd.get(), "w+"));
    if (!scratchFile) {
        scratchFailed = true;
        return false;
    }
    fd.release(); // the stream owns it now
    return true;
}

void PdfRepair::closeScanFiles()
{
    scratchFile.reset();
    dropSource();
}

// Returns the offset of the match from `from`, or -1. Example: length 20 and a 6-byte pattern give
// starts = 14; a pattern exactly as long as the span still gets starts = 1.
qint64 PdfRepair::findInSource(qint64 from, qint64 length, const char *pattern) const
{
    // Same rule as FindBytes over the `length` bytes at `from`: a match must
    // end before the last byte.
    const qint64 n = static_cast<qint64>(std::strlen(pattern));
    if (!source || length <= 0 || n > length)
        return -1;
    const qint64 starts = std::max<qint64>(1, length - n);
    const qint64 hit = source->find(from, from + starts, pattern, static_cast<int>(n));
    return hit < 0 ? -1 : hit - from;
}

bool PdfRepair::inDictionary(qint64 start, qint64 end, qint64 at) const
{
    // The dictionary ends where the stream's data begins.
    const qint64 stream = findInSource(start, end - start + 2, "stream");
    // True when `at` lies before the first "stream" in the object, or when there is none.
    return stream < 0 || at < start + stream;
}

// Copies source bytes to the end of the scratch stream in kBlock chunks. A short write sets
// scratchFailed and returns false, possibly leaving part of the range already written.
bool PdfRepair::appendSourceToScratch(qint64 start, qint64 length)
{
    if (!scratchFile) {
        scratchFailed = true;
        return false;
    }
    QByteArray block(static_cast<qsizetype>(std::min(length, kBlock)), '\0');
    for (qint64 done = 0; done < length;) {
        const qint64 chunk = std::min(length - done, kBlock);
        source->read(start + done, chunk, block.data());
        if (std::fwrite(block.constData(), 1, static_cast<size_t>(chunk), scratchFile.get()) != static_cast<size_t>(chunk)) {
            scratchFailed = true;
            return false;
        }
        done += chunk;
    }
    return true;
}

PdfRepair::ScanEnd PdfRepair::ScanSource(const QString &sourcePath)
{
    found = false;
    encryptNumber = 0;
    catalog = ObjectRecord();
    scratchPages.clear();
    pagesInObjectStream = false;
    rootPagesNumber = 0;
    sourceReadFailed = false;
    objectTooLarge = false;

    // Failure is carried in scratchFailed, which writeRebuilt checks when the copy is done.
    openScratch();

    // Read only, never a terminal or a FIFO that would block, never a folder.
    const QByteArray native = QFile::encodeName(sourcePath);
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // A source larger than kMaxSourceSize is refused the same way as one that cannot be opened.
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSourceSize) {
        closeScanFiles();
        return ScanEnd::CannotOpen;
    }
    const qint64 size = st.st_size;
    source = std::make_unique<SourceReader>(std::move(fd), size);
    SourceReader &src = *source;

    const auto stopped = [this] {
        closeScanFiles();
        return ScanEnd::Stopped;
    };

    // Trailer pass: after the first "trailer", an "/Encrypt" reference marks
    // the file as encrypted.
    qint64 pos = 10;
    // Once a "trailer" is found, the inner loop always carries q to size - 8 or beyond, so pos
    // then passes size - 7 and this pass ends.
    while (pos < size - 7) {
        if (stopSeen())
            return stopped();
        const qint64 limit = std::min(size - 7, pos + kBlock);
        const qint64 trailer = src.find(pos, limit, "trailer", 7);
        if (trailer < 0) {
            pos = limit;
            letEventsRun();
            continue;
        }
        qint64 q = trailer + 7;
        while (q < size - 8) {
            if (stopSeen())
                return stopped();
            const qint64 searchLimit = std::min(size - 8, q + kBlock);
            const qint64 encrypt = src.find(q, searchLimit, "/Encrypt", 8);
            if (encrypt < 0) {
                q = searchLimit;
                continue;
            }
            // q is set past "/Encrypt" and one more byte, then a blank or line end there is
            // skipped too. Example: "/Encrypt 12 0 R" lands on '1' directly, and "/Encrypt  12"
            // lands on '1' after one skip.
            q = encrypt + 9;
            const unsigned char after = src.at(q);
            if (after == ' ' || isLineEnd(after))
                ++q;
            const int c = countToBlank(src, q);
            // With no blank within 8 bytes no number is taken, and the search moves on by one
            // byte.
            if (c >= 9) {
                ++q;
            } else {
                // Only the first number is kept. encryptedFile makes the object pass return
                // Encrypted at its first step, after a 0 has been added to pageCounts for this
                // file.
                if (encryptNumber == 0) {
                    encryptNumber = packAt(src, q, c - 1);
                    pageCounts.append(0);
                    encryptedFile = true;
                }
                q += c;
            }
        }
        pos = q + 1;
        letEventsRun();
    }

    // Object pass.
    pos = 10;
    while (pos < size - 4) {
        if (encryptedFile) {
            scratchFile.reset();
            return ScanEnd::Encrypted;
        }
        if (stopSeen())
            return stopped();

        // Step byte by byte to the next header; a step that lands exactly on
        // size - 8 ends the pass.
        const qint64 limit = std::min(size - 4, pos + kBlock);
        const qint64 header = src.find(pos, limit, " obj", 4);
        const qint64 next = header < 0 ? limit : header;
        // Example: with size 1000, a block with no header up to limit 996 gives next = 996 ≥ 992,
        // which ends the pass.
        if (pos < size - 8 && next >= size - 8)
            return ScanEnd::Completed;
        pos = next;
        if (header < 0) {
            letEventsRun();
            continue;
        }

        if (stopSeen())
            return stopped();

        // The number: the bytes after the last CR, LF, NUL or "F" before the
        // generation. More than 8 of them ends the pass.
        qint64 walk = pos - 3;
        int count = 0;
        // Example: in "\n12 0 obj", pos is the blank before "obj". pos - 3 is '2', the walk counts
        // '2' and '1' and stops at '\n', and the number packs "12". pos then becomes start + 2 +
        // 6, just past "obj".
        while (walk >= 0) {
            const unsigned char c = src.at(walk);
            if (isLineEnd(c) || c == '\0' || c == 'F')
                break;
            if (++count > 8)
                return ScanEnd::Completed;
            --walk;
        }
        const qint64 start = walk + 1;
        const qint64 number = packAt(src, start, count);
        qint64 typeName = 0;
        qint64 parent = 0;
        // The object's first "/Encrypt" reference: where it stands, its value.
        qint64 encryptAt = -1;
        qint64 encryptValue = 0;
        pos = start + count + 6;

        // Keyword loop up to "endob".
        bool objectDone = false;
        // Cleared only for a Page sharing the catalog's number, which resumes on its own last
        // byte; the size - 8 check at the end of the loop applies only to objects that stepped
        // past their end.
        bool steppedAfter = true;
        while (!objectDone) {
            if (stopSeen())
                return stopped();
            // Only "/T", "/P", "/E" or "en" can start a keyword window;
            // everything between is an "anything else" step of one byte.
            const qint64 candidate = src.findKeywordStart(pos, std::min(size, pos + kBlock));
            if (candidate < 0) {
                // No candidate in this block: the scan moves a whole block on, and reaching the
                // end of the file inside an object is Truncated.
                pos = std::max(pos, std::min(size, pos + kBlock));
                letEventsRun();
                if (pos >= size)
                    return ScanEnd::Truncated;
                continue;
            }
            pos = candidate;

            if (src.equals(pos, "/Type", 5)) {
                // The type name starts at the next "/". A ">" met first means the dictionary
                // closed without a name here.
                const qint64 mark = src.findEither(pos + 5, size, '/', '>');
                if (mark < 0) {
                    pos = std::max(pos + 5, size);
                } else if (src.at(mark) == '>') {
                    pos = mark + 2;
                } else {
                    qint64 nameEnd = mark + 1;
                    while (nameEnd < size && !endsName(src.at(nameEnd)))
                        ++nameEnd;
                    const qint64 nameLength = nameEnd - (mark + 1);
                    // A name over 8 bytes is skipped without being taken. Once the type is Page,
                    // later /Type names are ignored, while any other type is replaced by a later
                    // name.
                    if (nameLength > 8) {
                        pos = nameEnd + 1;
                    } else if (typeName == kPage) {
                        pos = mark + 2;
                    } else {
                        typeName = packAt(src, mark + 1, static_cast<int>(nameLength));
                        pos = nameEnd;
                    }
                }
            } else if (src.equals(pos, "/Pare", 5)) {
                // pos + 7 is the blank after "/Parent". Example: for "/Parent 5 0 R", c is 2,
                // parent packs "5" and pos moves on 11 bytes, past "5 0".
                if (src.at(pos + 7) == ' ') {
                    const int c = countToBlank(src, pos + 8);
                    if (c < 9) {
                        parent = packAt(src, pos + 8, c - 1);
                        pos = pos + 9 + c;
                    } else {
                        pos = pos + 9;
                    }
                } else {
                    pos = pos + 8;
                }
            } else if (src.equals(pos, "/Encr", 5)) {
                // Reads the value as the trailer pass does. Only the object's first /Encrypt value
                // is recorded, and encryptNumber takes it when still unset, whatever the object's
                // type.
                qint64 value = pos + 9;
                const unsigned char after = src.at(value);
                if (after == ' ' || isLineEnd(after))
                    ++value;
                const int c = countToBlank(src, value);
                if (c < 9) {
                    if (encryptAt < 0) {
                        encryptAt = pos;
                        encryptValue = packAt(src, value, c - 1);
                    }
                    if (encryptNumber == 0)
                        encryptNumber = encryptValue;
                    pos = value + c + 1;
                } else {
                    pos = value + 2;
                }
            } else if (src.equals(pos, "endob", 5)) {
                qint64 lineEnd = src.findEither(pos + 6, size, CR, LF);
                if (lineEnd < 0)
                    lineEnd = std::max(size, pos + 6);
                // end is the byte before the line end that follows "endob"; with no line end it is
                // size - 1 or later.
                const qint64 end = lineEnd - 1;
                if (typeName == kXRef && encryptAt >= 0 && inDictionary(start, end, encryptAt)) {
                    // A file with a cross-reference stream has no "trailer":
                    // the stream's dictionary holds the trailer's entries.
                    if (encryptNumber == 0)
                        encryptNumber = encryptValue;
                    pageCounts.append(0);
                    encryptedFile = true;
                    scratchFile.reset();
                    return ScanEnd::Encrypted;
                }
                ScanEnd early = ScanEnd::Completed;
                const bool catalogPage = typeName == kPage && number == catalog.number;
                classifyObject(number, start, typeName, parent, end, &early);
                if (early != ScanEnd::Completed)
                    return early;
                // A Page sharing the catalog's number resumes on its own last byte, one byte
                // earlier than other objects.
                if (catalogPage) {
                    pos = end;
                    steppedAfter = false;
                } else {
                    pos = end + 1;
                }
                objectDone = true;
            } else {
                if (pos >= size)
                    return ScanEnd::Truncated;
                ++pos;
            }
        }
        // An object whose end lands exactly on size - 8 ends the pass.
        if (steppedAfter && pos == size - 8)
            return ScanEnd::Completed;
        letEventsRun();
    }
    return ScanEnd::Completed;
}

// Files one finished object by its packed type name; copyLength covers start through end plus one
// byte. *early is set only by a Catalog that has /Collection.
void PdfRepair::classifyObject(qint64 number, qint64 start, qint64 typeName, qint64 parent, qint64 end, ScanEnd *early)
{
    const qint64 copyLength = end - start + 2;

    if (typeName == kPage) {
        if (number == catalog.number)
            return;
        // A Page with neither /MediaBox nor /Contents past its first byte is not kept, and a Page
        // sharing the catalog's number is never kept.
        if (!(findInSource(start, copyLength, "/MediaBox") > 0 || findInSource(start, copyLength, "/Contents") > 0))
            return;
        curPage = PageRecord{number, start, parent, end};
        const qint64 index = FindPage(number);
        // When found is set, the page already listed keeps its place and takes the new offsets.
        // Otherwise it is appended to pageList, pageNumbers and pageNumberSet.
        if (found) {
            pageList[index].start = start;
            pageList[index].end = end;
        } else {
            pageIndex.insert(number, pageList.size());
            pageList.append(curPage);
            pageNumbers.append(number);
            pageNumberSet.insert(number);
        }
        curPage = PageRecord();
    } else if (typeName == kPages) {
        curPagesNode = PageRecord{number, start, parent, end};
        const qint64 index = FindPagesNode(number);
        if (found) {
            pagesNodes[index].start = start;
            pagesNodes[index].end = end;
        } else {
            pagesNodeIndex.insert(number, pagesNodes.size());
            pagesNodes.append(curPagesNode);
        }
        // Scratch offsets follow on from the previous record's end. Example: a first node with
        // copyLength 120 gets 0 to 120, and the next node starts at 120.
        const qint64 scratchStart = scratchPages.isEmpty() ? 0 : scratchPages.last().end;
        appendSourceToScratch(start, copyLength);
        scratchPagesNode = PageRecord{number, scratchStart, 0, scratchStart + copyLength};
        scratchPages.append(scratchPagesNode);
        scratchPagesNode = PageRecord();
        curPagesNode = PageRecord();
    } else if (typeName == kCatalog) {
        catalog = ObjectRecord{number, start, end};
        if (findInSource(start, copyLength, "/Collection") > 0) {
            // A portfolio: its pages are attachments, not a document to rebuild.
            junkFile = true;
            *early = ScanEnd::Collection;
            return;
        }
        const qint64 pages = findInSource(start, copyLength, "/Pages");
        if (pages >= 0) {
            SourceReader &src = *source;
            const qint64 valueStart = pages + 7;
            qint64 i = valueStart;
            bool usable = false;
            // The value must reach a blank within 8 bytes, before any "/" or ">" and inside
            // copyLength. Example: "/Pages 3 0 R" meets the blank at the second byte and packs
            // "3".
            for (; i < copyLength && i - valueStart <= 8; ++i) {
                const unsigned char c = src.at(start + i);
                if (c == '/' || c == '>')
                    break;
                if (c == ' ') {
                    usable = true;
                    break;
                }
            }
            // More than 8 characters do not fit a packed key: no number.
            if (usable && i - valueStart <= 8)
                rootPagesNumber = packAt(src, start + valueStart, static_cast<int>(i - valueStart));
        }
    } else if (typeName == kObjStm) {
        curObjectStream = ObjectRecord{number, start, end};
        objectStreams.append(curObjectStream);
        curObjectStream = ObjectRecord();
    } else if (typeName == kXRef) {
        // Cross-reference streams are rebuilt by the kit, never copied.
    } else if (number != 0) {
        curObject = ObjectRecord{number, start, end};
        objects.append(curObject);
        curObject = ObjectRecord();
    }
}
