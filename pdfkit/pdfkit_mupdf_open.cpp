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

enum class OpenEnd { Opened, Failed, Encrypted };

// Encrypted documents are not the kit's to re-save: a copy written from one
// would drop its protection. The engine reports them. MuPDF sets up
// decryption exactly when the trailer's /Encrypt is a dictionary, so this
// asks the same of the trailer rather than of MuPDF's private state.
OpenEnd checkEncryption(fz_context *ctx, pdf_document *doc)
{
    return pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt))) ? OpenEnd::Encrypted
                                                                                          : OpenEnd::Opened;
}

// Opens the file at `path`; MuPDF rebuilds a broken cross-reference table from
// the objects it finds.
pdf_document *openDocument(fz_context *ctx, const char *path, OpenEnd *end)
{
    pdf_document *doc = nullptr;
    fz_var(doc);
    *end = OpenEnd::Failed;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path);
        *end = checkEncryption(ctx, doc);
    }
    fz_catch(ctx)
        *end = OpenEnd::Failed;
    if (*end != OpenEnd::Opened) {
        dropDocument(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

// Opens a file held in memory (qpdf's re-save); the document keeps its own
// copy of the bytes.
pdf_document *openDocumentInMemory(fz_context *ctx, const std::string &bytes)
{
    pdf_document *doc = nullptr;
    fz_var(doc);
    fz_buffer *buffer = nullptr;
    fz_var(buffer);
    fz_stream *stream = nullptr;
    fz_var(stream);
    OpenEnd end = OpenEnd::Failed;
    fz_var(end);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                bytes.size());
        stream = fz_open_buffer(ctx, buffer);
        doc = pdf_open_document_with_stream(ctx, stream);
        end = checkEncryption(ctx, doc);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx)
        end = OpenEnd::Failed;
    if (end != OpenEnd::Opened) {
        dropDocument(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

// Opens the first `limit` bytes of the file at `path` as a document of their own.
pdf_document *openDocumentPrefix(fz_context *ctx, const char *path, int64_t limit, OpenEnd *end)
{
    *end = OpenEnd::Failed;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    pdf_document *doc = nullptr;
    fz_var(doc);
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        stream = openFilePrefix(ctx, fd, limit);
        doc = pdf_open_document_with_stream(ctx, stream);
        *end = checkEncryption(ctx, doc);
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stream);
    fz_catch(ctx)
        *end = OpenEnd::Failed;
    if (*end != OpenEnd::Opened) {
        dropDocument(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

// Where the complete objects of `path` end when the file is cut off inside
// its last object; 0 otherwise.
int64_t cutOffPoint(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat info;
    const int64_t end = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        ? pdfkit_core::endOfCompleteObjects(fd, int64_t(info.st_size))
        : 0;
    ::close(fd);
    return end;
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
    int pages = 0;
    bool doubtful = true; // pages may have been lost (see settlePageTree)
    int broken = 0; // objects MuPDF cannot read

    // Worth another reading: failed, lost pages or could not read objects.
    bool lost() const { return doubtful || broken > 0; }
};

void settleReading(fz_context *ctx, Reading *reading)
{
    reading->pages = reading->doc ? settlePageTree(ctx, reading->doc, &reading->doubtful) : 0;
    reading->broken = reading->pages > 0 ? countBrokenObjects(ctx, reading->doc) : 0;
}

// Keeps in `best` the reading with more pages that load; with as many, the
// one with fewer unreadable objects. The other document is dropped.
void keepBetter(fz_context *ctx, Reading *best, Reading *other)
{
    if (other->pages > best->pages
        || (other->pages == best->pages && other->pages > 0 && other->broken < best->broken))
        std::swap(*best, *other);
    dropDocument(ctx, other->doc);
    other->doc = nullptr;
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

pdf_document *openBestReading(fz_context *ctx, const char *path, int *pages)
{
    *pages = 0;
    const auto started = std::chrono::steady_clock::now();
    Reading best;
    OpenEnd end = OpenEnd::Failed;
    best.doc = openDocument(ctx, path, &end);
    if (end == OpenEnd::Encrypted)
        return nullptr;
    settleReading(ctx, &best);

    // MuPDF's repair gives up on a file whose last object is cut off; the
    // bytes up to the end of the last complete object are read again.
    if (best.lost()) {
        const int64_t cut = cutOffPoint(path);
        if (cut > 0) {
            Reading other;
            other.doc = openDocumentPrefix(ctx, path, cut, &end);
            if (end == OpenEnd::Encrypted) {
                dropDocument(ctx, best.doc);
                return nullptr;
            }
            settleReading(ctx, &other);
            keepBetter(ctx, &best, &other);
        }
    }

    // Where MuPDF failed, lost pages or could not read objects, qpdf's
    // reconstruction gets its turn.
    if (best.lost()) {
        // qpdf may take a few times MuPDF's effort, and always a second.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const auto budget = std::clamp(4 * spent, kQpdfLeastBudget, kQpdfMostBudget);
        std::string rebuilt;
        try {
            rebuilt = pdfkit_qpdf::reconstruct(path, budget);
        } catch (const std::bad_alloc &) {
            rebuilt.clear();
        }
        Reading other;
        other.doc = rebuilt.empty() ? nullptr : openDocumentInMemory(ctx, rebuilt);
        // The document holds its own copy; a large file is not kept twice.
        std::string().swap(rebuilt);
        settleReading(ctx, &other);
        keepBetter(ctx, &best, &other);
    }
    if (best.pages <= 0) {
        dropDocument(ctx, best.doc);
        return nullptr;
    }
    *pages = best.pages;
    return best.doc;
}

pdf_document *openAsWritten(fz_context *ctx, const char *path, int *pages)
{
    OpenEnd end = OpenEnd::Failed;
    pdf_document *doc = openDocument(ctx, path, &end);
    *pages = doc ? countPages(ctx, doc) : 0;
    if (*pages <= 0) {
        dropDocument(ctx, doc);
        return nullptr;
    }
    return doc;
}

} // namespace pdfkit_mupdf
