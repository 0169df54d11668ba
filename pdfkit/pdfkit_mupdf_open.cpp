// Opening a file and choosing between its readings.

#include "pdfkit_mupdf_private.h"

#include "objecttail.h"
#include "pdfkit_qpdf.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfkit_mupdf {

namespace {

// Time qpdf's second opinion may take, whatever MuPDF took.
constexpr std::chrono::milliseconds kQpdfLeastBudget{1000};
constexpr std::chrono::milliseconds kQpdfMostBudget{30000};

enum class OpenEnd { Opened, Failed, Locked };

// The end of every open: a document that needs a password is not the kit's
// (the engine reports it); one that opens with the empty password brings
// what it is protected with.
pdf_document *finishOpen(fz_context *ctx, pdf_document *doc, OpenEnd *end, Protection *protection)
{
    *end = OpenEnd::Failed;
    if (doc)
        *end = readProtection(ctx, doc, protection) == Lock::Password ? OpenEnd::Locked : OpenEnd::Opened;
    if (*end != OpenEnd::Opened) {
        dropDocument(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

// Opens the file at `path`; MuPDF rebuilds a broken cross-reference table from
// the objects it finds.
pdf_document *openDocument(fz_context *ctx, const char *path, OpenEnd *end, Protection *protection)
{
    pdf_document *doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
        doc = pdf_open_document(ctx, path);
    fz_catch(ctx)
        doc = nullptr;
    return finishOpen(ctx, doc, end, protection);
}

// Opens a document from `stream`, which the call drops.
pdf_document *openDocumentFrom(fz_context *ctx, fz_stream *stream, OpenEnd *end, Protection *protection)
{
    pdf_document *doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
        doc = stream ? pdf_open_document_with_stream(ctx, stream) : nullptr;
    fz_always(ctx)
        fz_drop_stream(ctx, stream);
    fz_catch(ctx)
        doc = nullptr;
    return finishOpen(ctx, doc, end, protection);
}

// Opens a file held in memory (qpdf's re-save); the document keeps its own
// copy of the bytes.
pdf_document *openDocumentInMemory(fz_context *ctx, const std::string &bytes, OpenEnd *end, Protection *protection)
{
    fz_buffer *buffer = nullptr;
    fz_var(buffer);
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                bytes.size());
        stream = fz_open_buffer(ctx, buffer);
    }
    fz_always(ctx)
        fz_drop_buffer(ctx, buffer);
    fz_catch(ctx)
        stream = nullptr;
    return openDocumentFrom(ctx, stream, end, protection);
}

constexpr int64_t kToTheEnd = -1;

// The bytes from `begin` up to `endAt` of the open file `fd`, which the
// stream owns, or null; `fd` is closed either way.
fz_stream *openRange(fz_context *ctx, int fd, int64_t begin, int64_t endAt)
{
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
        stream = openFileRange(ctx, fd, begin, endAt);
    fz_catch(ctx)
        stream = nullptr;
    return stream;
}

// Opens the bytes from `begin` up to `endAt` (kToTheEnd: the end) of the file
// at `path` as a document of their own.
pdf_document *openDocumentRange(fz_context *ctx, const char *path, int64_t begin, int64_t endAt, OpenEnd *end,
                                Protection *protection)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return openDocumentFrom(ctx, nullptr, end, protection);
    struct stat info;
    const int64_t stop = endAt != kToTheEnd ? endAt : ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : 0;
    return openDocumentFrom(ctx, openRange(ctx, fd, begin, stop), end, protection);
}

// Looks at the raw bytes of the file at `path` with `look` (given the open
// descriptor and the size); 0 when it cannot be read.
template <typename Look>
int64_t lookAtFile(const char *path, Look look)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat info;
    const int64_t found = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? look(fd, int64_t(info.st_size)) : 0;
    ::close(fd);
    return found;
}

// Where the complete objects of `path` end when the file is cut off inside
// its last object; 0 otherwise.
int64_t cutOffPoint(const char *path)
{
    return lookAtFile(path, pdfkit_core::endOfCompleteObjects);
}

// Where the header of `path` stands when bytes come before it; 0 otherwise.
int64_t headerStart(const char *path)
{
    return lookAtFile(path,
                      [](int fd, int64_t size) { return std::max<int64_t>(0, pdfkit_core::headerOffset(fd, size)); });
}

int countPages(fz_context *ctx, pdf_document *doc)
{
    int pages = 0;
    fz_var(pages);
    fz_try(ctx)
        pages = pdf_count_pages(ctx, doc);
    fz_catch(ctx)
        pages = 0;
    return pages;
}

// One reading of a file: a document with its page tree settled.
struct Reading
{
    pdf_document *doc = nullptr;
    Protection protection;
    int pages = 0;
    int real = 0; // of them pages as their writer made them (see settlePageTree)
    bool doubtful = true; // pages may have been lost (see settlePageTree)
    int broken = 0; // objects MuPDF cannot read
    bool rebuilt = true; // its cross-reference table was rebuilt, by MuPDF or qpdf
    bool fromQpdf = false; // qpdf's reconstruction of the file

    // Worth another reading: failed, lost pages or could not read objects.
    bool lost() const { return doubtful || broken > 0; }
    bool isProtected() const { return protection.encrypt != nullptr; }
};

void dropReading(fz_context *ctx, Reading *reading)
{
    dropProtection(ctx, &reading->protection);
    dropDocument(ctx, reading->doc);
    reading->doc = nullptr;
    reading->pages = 0;
    reading->real = 0;
}

// `reconstructed`: the document is qpdf's rebuild of the file.
void settleReading(fz_context *ctx, Reading *reading, bool reconstructed)
{
    reading->fromQpdf = reconstructed;
    // MuPDF repairs a file the first time one of its objects does not read
    // where the table says, and the repair forgets every change made in
    // memory: a page tree settled before it would be written as the damaged
    // file had it, with its holes, or without a catalog at all. Every object
    // is read first, so that such a repair happens before anything is
    // settled. (The count of unreadable objects is taken again after one.)
    const bool repairedBefore = reading->doc && pdf_was_repaired(ctx, reading->doc);
    reading->broken = reading->doc ? countBrokenObjects(ctx, reading->doc) : 0;
    if (reading->doc && !repairedBefore && pdf_was_repaired(ctx, reading->doc))
        reading->broken = countBrokenObjects(ctx, reading->doc);
    reading->pages = reading->doc ? settlePageTree(ctx, reading->doc, &reading->doubtful, &reading->real) : 0;
    if (reading->pages <= 0)
        reading->broken = 0;
    reading->rebuilt = reconstructed || (reading->doc && pdf_was_repaired(ctx, reading->doc));
    // A protected reading counts only when its copy keeps the protection;
    // otherwise the file is left to the engine, which reports it.
    if (reading->pages > 0 && reading->isProtected()
        && !writesProtectedCopy(ctx, reading->doc, reading->protection, reading->pages))
        reading->pages = 0;
}

// Whether `other` is the better reading: more of its writer's own pages
// (a repair can mistake another object for a page), then more pages that
// load; with as many, with `preferUnrebuilt` the one whose table needed no
// rebuild, then the one with fewer unreadable objects. A protected file is read protected or not at
// all, and two readings that disagree on its protection are not mixed.
bool better(fz_context *ctx, const Reading &best, const Reading &other, bool preferUnrebuilt)
{
    if (other.pages <= 0)
        return false;
    if (best.isProtected() != other.isProtected())
        return other.isProtected();
    if (best.isProtected() && !sameProtection(ctx, best.protection, other.protection))
        return false;
    if (other.real != best.real)
        return other.real > best.real;
    if (other.pages != best.pages)
        return other.pages > best.pages;
    if (preferUnrebuilt && other.rebuilt != best.rebuilt)
        return !other.rebuilt;
    return other.broken < best.broken;
}

// Settles `other`, one more reading of the file, which opened with `end`,
// and keeps the better of it and `best` in `best`; the other is dropped.
// False when the file needs a password: then neither is kept.
bool weighReading(fz_context *ctx, Reading *best, Reading *other, OpenEnd end, bool reconstructed,
                  bool preferUnrebuilt, bool *sawProtection)
{
    if (end == OpenEnd::Locked) {
        dropReading(ctx, best);
        return false;
    }
    settleReading(ctx, other, reconstructed);
    *sawProtection = *sawProtection || other->isProtected();
    if (better(ctx, *best, *other, preferUnrebuilt))
        std::swap(*best, *other);
    dropReading(ctx, other);
    return true;
}

// qpdf's reconstruction of the file at `path`, within `budget`, read by
// MuPDF into `reading`; *end says how it opened.
void readQpdfReconstruction(fz_context *ctx, const char *path, std::chrono::milliseconds budget, Reading *reading,
                            OpenEnd *end)
{
    std::string rebuilt;
    try {
        rebuilt = pdfkit_qpdf::reconstruct(path, budget);
    } catch (const std::bad_alloc &) {
        rebuilt.clear();
    }
    *end = OpenEnd::Failed;
    reading->doc = rebuilt.empty() ? nullptr : openDocumentInMemory(ctx, rebuilt, end, &reading->protection);
}

// Never an unprotected copy of a protected file: a reading that shows no
// encryption where another did lost it to the damage, and so did a rebuilt
// one of a file that still names an encryption dictionary or holds one of
// the standard security handler (a file cut before its trailer). Its strings
// and streams would be copied still encrypted. (/Standard alone is also a
// common structure type.)
bool losesProtection(const Reading &reading, bool sawProtection, const char *path)
{
    static const pdfkit_core::NameUse kEncryption[] = {{"/Encrypt", nullptr}, {"/Standard", "/Filter"}};
    return !reading.isProtected()
        && (sawProtection || (reading.rebuilt && pdfkit_core::fileUsesName(path, kEncryption, 2)));
}

} // namespace

void dropDocument(fz_context *ctx, pdf_document *doc)
{
    fz_try(ctx)
        pdf_drop_document(ctx, doc);
    fz_catch(ctx) {
        // nothing more can be done for it
    }
}

pdf_document *openBestReading(fz_context *ctx, const char *path, int *pages, Protection *protection,
                              bool *secondOpinion)
{
    *pages = 0;
    *protection = Protection();
    *secondOpinion = false;
    const auto started = std::chrono::steady_clock::now();
    Reading best;
    OpenEnd end = OpenEnd::Failed;
    best.doc = openDocument(ctx, path, &end, &best.protection);
    if (end == OpenEnd::Locked)
        return nullptr;
    settleReading(ctx, &best, false);
    bool sawProtection = best.isProtected();

    // Bytes before the header (a mail or web transfer that kept its headers)
    // make MuPDF rebuild the table by scanning, and where an incremental
    // update redefined an object the scan can take the older definition. The
    // offsets count from the header, so the file is read from there too.
    if (const int64_t header = headerStart(path)) {
        Reading other;
        other.doc = openDocumentRange(ctx, path, header, kToTheEnd, &end, &other.protection);
        if (!weighReading(ctx, &best, &other, end, false, true, &sawProtection))
            return nullptr;
    }

    // MuPDF's repair gives up on a file whose last object is cut off; the
    // bytes up to the end of the last complete object are read again.
    const int64_t cut = best.lost() ? cutOffPoint(path) : 0;
    if (cut > 0) {
        Reading other;
        other.doc = openDocumentRange(ctx, path, 0, cut, &end, &other.protection);
        if (!weighReading(ctx, &best, &other, end, false, false, &sawProtection))
            return nullptr;
    }

    // Where MuPDF failed, lost pages or could not read objects, and wherever
    // it had to rebuild the table, qpdf's reconstruction gets its turn: a
    // repair by scanning can take a stale definition or another object for
    // a page and still find a tree that looks whole (fuzzed files of 30
    // pages came back with 7), where qpdf's reading keeps every page.
    if (best.lost() || best.rebuilt) {
        // qpdf may take a few times MuPDF's effort, and always a second.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        Reading other;
        readQpdfReconstruction(ctx, path, std::clamp(4 * spent, kQpdfLeastBudget, kQpdfMostBudget), &other, &end);
        if (!weighReading(ctx, &best, &other, end, true, false, &sawProtection))
            return nullptr;
    }

    if (best.pages > 0 && losesProtection(best, sawProtection, path))
        best.pages = 0;

    if (best.pages <= 0) {
        dropReading(ctx, &best);
        return nullptr;
    }
    *pages = best.pages;
    *protection = best.protection;
    *secondOpinion = best.fromQpdf;
    return best.doc;
}

pdf_document *openSecondOpinion(fz_context *ctx, const char *path, const Protection &like, int *pages,
                                Protection *protection)
{
    *pages = 0;
    *protection = Protection();
    Reading reading;
    OpenEnd end = OpenEnd::Failed;
    readQpdfReconstruction(ctx, path, kQpdfMostBudget, &reading, &end);
    if (end == OpenEnd::Opened)
        settleReading(ctx, &reading, true);
    const bool sameLock = reading.isProtected() == (like.encrypt != nullptr)
        && (!reading.isProtected() || sameProtection(ctx, reading.protection, like));
    if (reading.pages <= 0 || !sameLock || losesProtection(reading, like.encrypt != nullptr, path)) {
        dropReading(ctx, &reading);
        return nullptr;
    }
    *pages = reading.pages;
    *protection = reading.protection;
    return reading.doc;
}

pdf_document *openAsWritten(fz_context *ctx, const char *path, int *pages, Protection *protection,
                            bool *secondOpinion)
{
    *secondOpinion = false;
    OpenEnd end = OpenEnd::Failed;
    pdf_document *doc = openDocument(ctx, path, &end, protection);
    *pages = doc ? countPages(ctx, doc) : 0;
    if (*pages <= 0) {
        if (doc)
            dropProtection(ctx, protection);
        dropDocument(ctx, doc);
        return nullptr;
    }
    return doc;
}

} // namespace pdfkit_mupdf
