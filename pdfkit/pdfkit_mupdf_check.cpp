// Checking a copy before it takes its name: read again in a context of its
// own, as another program would read it. MuPDF's writer writes what the
// document holds, and what it holds can have changed under the kit (a repair
// MuPDF makes when an object does not read where the table says forgets the
// page tree settled in memory): copies with no catalog, with /Kids holding
// null under the old /Count, were written that way.

#include "pdfkit_mupdf_private.h"

#include "pdfkit_core.h"
#include "pdfkit_qpdf.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfkit_mupdf {

namespace {

// qpdf reads a sound copy in a fraction of what its reconstruction took.
constexpr std::chrono::milliseconds kQpdfCheckBudget{30000};

// Pages nodes and pages met on the walk, by object number.
struct TreeWalk
{
    unsigned char *seen = nullptr;
    int length = 0;
};

int firstVisit(fz_context *ctx, TreeWalk *walk, pdf_obj *ref)
{
    const int num = pdf_to_num(ctx, ref);
    if (num <= 0 || num >= walk->length || walk->seen[num])
        return 0;
    walk->seen[num] = 1;
    return 1;
}

// The pages under the Pages node `node`, or -1 when it is no sound node: a
// reference to a dictionary typed /Pages, met once, whose /Kids are all
// references to a page or to a sound node, and whose /Count holds the pages
// under it. Throws on MuPDF failures.
int pagesUnder(fz_context *ctx, TreeWalk *walk, pdf_obj *node, int depth)
{
    if (depth > kMaxTreeDepth || !pdf_is_indirect(ctx, node) || !firstVisit(ctx, walk, node)
        || !pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Type)), PDF_NAME(Pages)))
        return -1;
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    if (!pdf_is_array(ctx, kids))
        return -1;
    int under = 0;
    const int n = pdf_array_len(ctx, kids);
    for (int i = 0; i < n; ++i) {
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        if (!pdf_is_indirect(ctx, kid))
            return -1; // null, or a page written in place of its reference
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Page))) {
            if (!firstVisit(ctx, walk, kid) || under >= kMaxPages)
                return -1;
            ++under;
            continue;
        }
        const int below = pagesUnder(ctx, walk, kid, depth + 1);
        if (below < 0 || below > kMaxPages - under)
            return -1;
        under += below;
    }
    pdf_obj *count = pdf_dict_get(ctx, node, PDF_NAME(Count));
    return pdf_is_int(ctx, count) && pdf_to_int(ctx, count) == under ? under : -1;
}

// Whether the copy read from `stream` (which the call drops) is sound and
// holds `pages` pages.
int readsSound(fz_context *ctx, fz_stream *stream, int pages)
{
    int sound = 0;
    fz_var(sound);
    pdf_document *doc = nullptr;
    fz_var(doc);
    TreeWalk walk;
    fz_var(walk.seen);
    fz_try(ctx) {
        doc = pdf_open_document_with_stream(ctx, stream);
        // A copy that needs a repair, or a password the empty one is not,
        // is no copy the kit made whole.
        if (!pdf_was_repaired(ctx, doc) && !pdf_needs_password(ctx, doc)) {
            pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
            walk.length = pdf_xref_len(ctx, doc);
            walk.seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(walk.length) + 1, 1));
            sound = pdf_is_indirect(ctx, root)
                && pdf_name_eq(ctx, pdf_dict_get(ctx, root, PDF_NAME(Type)), PDF_NAME(Catalog))
                && pagesUnder(ctx, &walk, pdf_dict_get(ctx, root, PDF_NAME(Pages)), 0) == pages
                && !pdf_was_repaired(ctx, doc);
        }
    }
    fz_always(ctx) {
        fz_free(ctx, walk.seen);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
        sound = 0;
    dropDocument(ctx, doc);
    return sound;
}

fz_stream *openCopyData(fz_context *ctx, const CopyBytes &copy)
{
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
        stream = fz_open_memory(ctx, copy.data, copy.size);
    fz_catch(ctx)
        stream = nullptr;
    return stream;
}

// Reads the copy's file through a descriptor of its own, which the stream
// owns (and closes also when it cannot be made).
fz_stream *openCopyFile(fz_context *ctx, int fd, int64_t length)
{
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
        stream = openFileRange(ctx, fd, 0, length);
    fz_catch(ctx)
        stream = nullptr;
    return stream;
}

fz_stream *openCopy(fz_context *ctx, const CopyBytes &copy)
{
    if (copy.data)
        return openCopyData(ctx, copy);
    const int fd = ::dup(copy.fd);
    return fd < 0 ? nullptr : openCopyFile(ctx, fd, copy.length);
}

// The copy's bytes for qpdf, read from its file when it is one; false when
// it cannot be read whole.
bool copyBytes(const CopyBytes &copy, std::string *bytes)
{
    if (copy.data)
        return true;
    if (copy.length <= 0 || copy.length > pdfkit_qpdf::kMaxSourceBytes)
        return false;
    try {
        bytes->resize(size_t(copy.length));
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::pread(copy.fd, &(*bytes)[done], bytes->size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

bool copyIsSound(const CopyBytes &copy, int pages)
{
    if (pages <= 0)
        return false;
    MemoryCap memory;
    Reports reports;
    fz_alloc_context alloc = {};
    fz_context *ctx = newCappedContext(&alloc, &memory, &reports);
    if (!ctx)
        return false;
    fz_stream *stream = openCopy(ctx, copy);
    const bool sound = stream && readsSound(ctx, stream, pages);
    fz_drop_context(ctx);
    if (!sound)
        return false;

    // Where the file needed qpdf's opinion, qpdf reads the copy too: it is
    // stricter than MuPDF about what a table and a tree must hold.
    if (!pdfkit_qpdf::loaded() || (!copy.data && copy.length > pdfkit_qpdf::kMaxSourceBytes)
        || (copy.data && copy.size > size_t(pdfkit_qpdf::kMaxSourceBytes)))
        return true;
    std::string bytes;
    if (!copyBytes(copy, &bytes))
        return false;
    const unsigned char *data = copy.data ? copy.data : reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t size = copy.data ? copy.size : bytes.size();
    return pdfkit_qpdf::soundPages(data, size, kQpdfCheckBudget) == pages;
}

} // namespace pdfkit_mupdf

bool pdfkit_core::checkCopy(const char *path, int pages)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    pdfkit_mupdf::CopyBytes copy;
    copy.fd = fd;
    copy.length = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : 0;
    const bool sound = copy.length > 0 && pdfkit_mupdf::copyIsSound(copy, pages);
    ::close(fd);
    return sound;
}
