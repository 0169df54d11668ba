#include "pdfkit_core.h"

#include "atomicfile.h"
#include "objecttail.h"
#include "pdfkit_qpdf.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

// Rules for this file: MuPDF reports errors by longjmp, so every MuPDF call sits
// inside an fz_try of a small helper whose frame holds no C++ object with a
// destructor, and no helper returns from inside fz_try. The exported functions
// hold the C++ objects (locks, strings, files) and call the helpers.

namespace {

// ---------------------------------------------------------------------------
// Memory cap

// Every allocation of an instance's context goes through this allocator, so a
// hostile file (an image claiming gigapixels, a stream that inflates without
// end) ends in a MuPDF memory error for that instance instead of exhausting the
// process. The libraries MuPDF is linked against on Debian (libjpeg, OpenJPEG,
// HarfBuzz) allocate with plain malloc and are not covered.
constexpr size_t kMemoryCap = size_t(1) << 30;
// Resource cache of a context; evicted first when the cap is reached.
constexpr size_t kStoreSize = size_t(128) << 20;
// Each block carries its size in front, padded to keep malloc's alignment.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

struct MemoryCap
{
    size_t used = 0;
    size_t cap = kMemoryCap;
};

void *capMalloc(void *user, size_t size)
{
    auto *memory = static_cast<MemoryCap *>(user);
    if (size > memory->cap - memory->used)
        return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(size + kBlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    memory->used += size;
    return block + kBlockHeader;
}

void capFree(void *user, void *ptr)
{
    if (!ptr)
        return;
    auto *memory = static_cast<MemoryCap *>(user);
    unsigned char *block = static_cast<unsigned char *>(ptr) - kBlockHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    memory->used -= size;
    std::free(block);
}

void *capRealloc(void *user, void *ptr, size_t size)
{
    if (!ptr)
        return capMalloc(user, size);
    auto *memory = static_cast<MemoryCap *>(user);
    unsigned char *block = static_cast<unsigned char *>(ptr) - kBlockHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > memory->cap - memory->used)
        return nullptr;
    auto *grown = static_cast<unsigned char *>(std::realloc(block, size + kBlockHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    memory->used = memory->used - old + size;
    return grown + kBlockHeader;
}

// MuPDF reports every tolerated defect as a warning and every failure as an
// error through these callbacks; the defaults print to stderr. The kit answers
// with results only, so both are silenced.
void quietMessage(void *, const char *) {}

// ---------------------------------------------------------------------------
// Limits against hostile files

// Page trees of real files are a few levels deep; a chain deeper than this is
// damage (one damaged sample nests over a hundred levels), and the walk below
// recurses once per level.
constexpr int kMaxTreeDepth = 256;
// More pages than any real document; bounds the page table of a forged tree.
constexpr int kMaxPages = 1 << 22;
// Time qpdf's second opinion may take, whatever MuPDF took.
constexpr std::chrono::milliseconds kQpdfLeastBudget{1000};
constexpr std::chrono::milliseconds kQpdfMostBudget{30000};
// Largest picture side libjpeg accepts, and a bound on the pixmap size.
constexpr int kMaxPictureSide = 65500;
constexpr int64_t kMaxPicturePixels = int64_t(1) << 27;
constexpr int kJpegQuality = 85;

// Page attributes a page inherits from its ancestors in the page tree.
constexpr int kInheritableCount = 4;
pdf_obj *inheritableKey(int i)
{
    switch (i) {
    case 0: return PDF_NAME(Resources);
    case 1: return PDF_NAME(MediaBox);
    case 2: return PDF_NAME(CropBox);
    default: return PDF_NAME(Rotate);
    }
}

// ---------------------------------------------------------------------------
// Instances

struct Instance
{
    std::mutex busy; // one operation at a time on this instance
    MemoryCap memory;
    fz_alloc_context alloc = {};
    fz_context *ctx = nullptr;
    pdf_document *doc = nullptr;
    int pages = 0;

    ~Instance();
};

void dropDocument(fz_context *ctx, pdf_document *doc)
{
    fz_try(ctx)
        pdf_drop_document(ctx, doc);
    fz_catch(ctx) {
        // nothing more can be done for it
    }
}

Instance::~Instance()
{
    if (ctx) {
        dropDocument(ctx, doc);
        fz_drop_context(ctx);
    }
}

struct Registry
{
    std::mutex lock;
    std::map<int, std::shared_ptr<Instance>> instances;
    int lastId = 0;
};

Registry &registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<Instance> findInstance(int id)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.instances.find(id);
    return it == r.instances.end() ? nullptr : it->second;
}

void closeDocument(Instance *inst)
{
    dropDocument(inst->ctx, inst->doc);
    inst->doc = nullptr;
    inst->pages = 0;
}

// ---------------------------------------------------------------------------
// Opening

enum class OpenEnd { Opened, Failed, Encrypted };

// Encrypted documents are not the kit's to re-save: a copy written from one
// would drop its protection. The engine reports them.
OpenEnd checkEncryption(const pdf_document *doc)
{
    return doc->crypt ? OpenEnd::Encrypted : OpenEnd::Opened;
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
        *end = checkEncryption(doc);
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
        end = checkEncryption(doc);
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

// The first `limit` bytes of a file as a stream of their own, for MuPDF: the
// file as if it ended there. Read with pread, so only the descriptor is held.
struct FilePrefix
{
    int fd;
    int64_t limit;
    unsigned char buffer[16 * 1024];
};

int nextPrefixBytes(fz_context *ctx, fz_stream *stm, size_t)
{
    FilePrefix *state = static_cast<FilePrefix *>(stm->state);
    if (stm->pos < 0 || stm->pos >= state->limit)
        return EOF;
    const size_t want = size_t(std::min<int64_t>(state->limit - stm->pos, int64_t(sizeof state->buffer)));
    ssize_t n = 0;
    do
        n = ::pread(state->fd, state->buffer, want, stm->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error");
    stm->rp = state->buffer;
    stm->wp = state->buffer + n;
    stm->pos += n;
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

// fz_seek hands over SEEK_CUR already turned into SEEK_SET.
void seekPrefix(fz_context *, fz_stream *stm, int64_t offset, int whence)
{
    FilePrefix *state = static_cast<FilePrefix *>(stm->state);
    const int64_t base = whence == SEEK_END ? state->limit : 0;
    int64_t target = 0;
    if (offset > state->limit - base)
        target = state->limit;
    else if (offset > -base)
        target = base + offset;
    stm->pos = target;
    stm->rp = state->buffer;
    stm->wp = state->buffer;
}

void dropPrefix(fz_context *ctx, void *opaque)
{
    FilePrefix *state = static_cast<FilePrefix *>(opaque);
    ::close(state->fd);
    fz_free(ctx, state);
}

// Opens the first `limit` bytes of the file at `path` as a document of their own.
pdf_document *openDocumentPrefix(fz_context *ctx, const char *path, int64_t limit, OpenEnd *end)
{
    *end = OpenEnd::Failed;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    int handedOver = 0;
    fz_var(handedOver);
    pdf_document *doc = nullptr;
    fz_var(doc);
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        FilePrefix *state = fz_malloc_struct(ctx, FilePrefix);
        state->fd = fd;
        state->limit = limit;
        handedOver = 1; // fz_new_stream drops the state even when it fails
        stream = fz_new_stream(ctx, state, nextPrefixBytes, dropPrefix);
        stream->seek = seekPrefix;
        doc = pdf_open_document_with_stream(ctx, stream);
        *end = checkEncryption(doc);
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stream);
    fz_catch(ctx)
        *end = OpenEnd::Failed;
    if (!handedOver)
        ::close(fd);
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

// The page tree as found: the pages in reading order, each with the attributes
// it inherits along its actual path, and whether the tree needs rebuilding.
struct PageWalk
{
    pdf_document *doc = nullptr;
    pdf_obj *records = nullptr; // array of [page, inherited attributes...]
    unsigned char *seen = nullptr; // Pages nodes visited, by object number
    int seenLength = 0;
    int irregular = 0; // the tree must be rebuilt
    int lossy = 0; // and pages may be missing from it: damage, not sloppiness
};

enum PageKind { NotPage, PageLeaf, PagesNode };

PageKind pageKind(fz_context *ctx, pdf_obj *obj, int *irregular, int *lossy)
{
    if (!pdf_is_dict(ctx, obj))
        return NotPage;
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    if (type) {
        if (pdf_name_eq(ctx, type, PDF_NAME(Pages)))
            return PagesNode;
        if (pdf_name_eq(ctx, type, PDF_NAME(Page)))
            return PageLeaf;
        // One damaged byte in the name ("/Pagesq") would hide a node and
        // every page under it; the shape still tells what the entry is.
        // Annotations and other strays have neither shape.
        if (pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids)))) {
            *irregular = *lossy = 1;
            return PagesNode;
        }
        pdf_obj *contents = pdf_dict_get(ctx, obj, PDF_NAME(Contents));
        if (pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(MediaBox)))
            || pdf_is_stream(ctx, contents) || pdf_is_array(ctx, contents)) {
            *irregular = *lossy = 1;
            return PageLeaf;
        }
        return NotPage;
    }
    // Untyped nodes occur in files from careless writers; read them the way
    // MuPDF's own page lookup does, and have the rebuild give them a type.
    *irregular = 1;
    if (pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids)))
        && !pdf_dict_get(ctx, obj, PDF_NAME(MediaBox)))
        return PagesNode;
    return PageLeaf;
}

int sameObject(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
    return pdf_resolve_indirect(ctx, a) == pdf_resolve_indirect(ctx, b);
}

// Throws only on MuPDF failures (memory) and on a forged page count.
void addPage(fz_context *ctx, PageWalk *walk, pdf_obj *page, pdf_obj **inherited)
{
    if (pdf_array_len(ctx, walk->records) >= kMaxPages)
        fz_throw(ctx, FZ_ERROR_GENERIC, "too many pages");
    pdf_obj *record = pdf_array_push_array(ctx, walk->records, 1 + kInheritableCount);
    pdf_array_push(ctx, record, page);
    // Copies, so that a later rebuild never shares a direct object between
    // an old node and the pages.
    for (int i = 0; i < kInheritableCount; ++i)
        pdf_array_push_drop(ctx, record, inherited[i] ? pdf_deep_copy_obj(ctx, inherited[i]) : PDF_NULL);
}

// Marks `node` visited; 0 when it was visited before (a loop, a node shared
// by two parents, a page listed twice).
int firstVisit(fz_context *ctx, PageWalk *walk, pdf_obj *node)
{
    int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
    if (num <= 0)
        return 1; // a direct node cannot be reached twice
    if (num >= walk->seenLength) {
        // The table can grow when MuPDF repairs the file during the walk.
        int length = pdf_xref_len(ctx, walk->doc);
        if (num >= length)
            return 0;
        walk->seen = static_cast<unsigned char *>(fz_realloc(ctx, walk->seen, size_t(length)));
        std::memset(walk->seen + walk->seenLength, 0, size_t(length - walk->seenLength));
        walk->seenLength = length;
    }
    if (walk->seen[num])
        return 0;
    walk->seen[num] = 1;
    return 1;
}

// Collects the pages under the Pages node `node` in order and returns how many
// were found. Anything a viewer could trip over (loops, shared nodes, wrong
// /Count or /Parent, entries that are not pages) marks the tree irregular.
int walkNode(fz_context *ctx, PageWalk *walk, pdf_obj *node, pdf_obj *parent,
             pdf_obj **inheritedAbove, int depth)
{
    if (depth > kMaxTreeDepth || !firstVisit(ctx, walk, node)) {
        walk->irregular = walk->lossy = 1;
        return 0;
    }
    if (!sameObject(ctx, pdf_dict_get(ctx, node, PDF_NAME(Parent)), parent))
        walk->irregular = 1;

    pdf_obj *inherited[kInheritableCount];
    for (int i = 0; i < kInheritableCount; ++i) {
        pdf_obj *own = pdf_dict_get(ctx, node, inheritableKey(i));
        inherited[i] = own ? own : inheritedAbove[i];
    }

    int found = 0;
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int n = pdf_array_len(ctx, kids);
    for (int i = 0; i < n; ++i) {
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        switch (pageKind(ctx, kid, &walk->irregular, &walk->lossy)) {
        case PagesNode:
            found += walkNode(ctx, walk, kid, node, inherited, depth + 1);
            break;
        case PageLeaf:
            // A page listed twice is kept twice, as MuPDF shows it, but a
            // page has one parent, so the rebuild gives the second a copy.
            if (!sameObject(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Parent)), node)
                || !firstVisit(ctx, walk, kid))
                walk->irregular = 1;
            addPage(ctx, walk, kid, inherited);
            ++found;
            break;
        case NotPage:
            walk->irregular = walk->lossy = 1;
            break;
        }
    }
    // A count above the pages found may tell of pages lost with their entries.
    pdf_obj *count = pdf_dict_get(ctx, node, PDF_NAME(Count));
    if (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) != found)
        walk->irregular = 1;
    if (pdf_is_int(ctx, count) && pdf_to_int(ctx, count) > found)
        walk->lossy = 1;
    return found;
}

// The pages reachable from the catalog, as records for rebuildPageTree, or
// null on failure. `irregular` tells whether the tree must be rebuilt, `lossy`
// whether pages may be missing from it.
pdf_obj *collectPages(fz_context *ctx, pdf_document *doc, int *irregular, int *lossy)
{
    PageWalk walk;
    walk.doc = doc;
    fz_var(walk.seen);
    fz_var(walk.records);
    fz_try(ctx) {
        walk.records = pdf_new_array(ctx, doc, 16);
        pdf_obj *top = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        pdf_obj *none[kInheritableCount] = {};
        switch (pageKind(ctx, top, &walk.irregular, &walk.lossy)) {
        case PagesNode:
            walkNode(ctx, &walk, top, nullptr, none, 0);
            break;
        case PageLeaf: // a catalog pointing straight at a page
            walk.irregular = 1;
            addPage(ctx, &walk, top, none);
            break;
        case NotPage:
            walk.lossy = 1;
            break;
        }
        // A /Count that disagrees with the pages found also misleads MuPDF's
        // own page lookup, which trusts the counts.
        if (pdf_count_pages(ctx, doc) != pdf_array_len(ctx, walk.records))
            walk.irregular = 1;
    }
    fz_always(ctx)
        fz_free(ctx, walk.seen);
    fz_catch(ctx) {
        pdf_drop_obj(ctx, walk.records);
        walk.records = nullptr;
    }
    *irregular = walk.irregular;
    *lossy = walk.lossy;
    return walk.records;
}

int recordCount(fz_context *ctx, pdf_obj *records)
{
    return pdf_array_len(ctx, records); // does not throw
}

// Replaces the catalog's page tree by one Pages node holding the pages of
// `records` in order. Each page gets its type, its parent and the attributes
// it inherited along its old path, so it shows as before; a page listed twice
// gets a copy in its second place. The old nodes are
// left unreferenced and go when the file is written with garbage collection.
int rebuildPageTree(fz_context *ctx, pdf_document *doc, pdf_obj *records)
{
    int ok = 0;
    fz_var(ok);
    pdf_obj *node = nullptr;
    fz_var(node);
    fz_try(ctx) {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        if (!pdf_is_dict(ctx, root))
            fz_throw(ctx, FZ_ERROR_GENERIC, "no catalog");
        int n = pdf_array_len(ctx, records);
        node = pdf_add_new_dict(ctx, doc, 4);
        pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
        pdf_obj *kids = pdf_dict_put_array(ctx, node, PDF_NAME(Kids), n);
        for (int i = 0; i < n; ++i) {
            pdf_obj *record = pdf_array_get(ctx, records, i);
            pdf_obj *page = pdf_array_get(ctx, record, 0);
            if (sameObject(ctx, pdf_dict_get(ctx, page, PDF_NAME(Parent)), node))
                pdf_array_push_drop(ctx, kids, pdf_add_object_drop(ctx, doc, pdf_copy_dict(ctx, page)));
            else
                pdf_array_push(ctx, kids, page);
            page = pdf_array_get(ctx, kids, i);
            pdf_dict_put(ctx, page, PDF_NAME(Type), PDF_NAME(Page));
            for (int k = 0; k < kInheritableCount; ++k) {
                pdf_obj *value = pdf_array_get(ctx, record, 1 + k);
                if (!pdf_is_null(ctx, value) && !pdf_dict_get(ctx, page, inheritableKey(k)))
                    pdf_dict_put_drop(ctx, page, inheritableKey(k), pdf_deep_copy_obj(ctx, value));
            }
            pdf_dict_put(ctx, page, PDF_NAME(Parent), node);
        }
        pdf_dict_put_int(ctx, node, PDF_NAME(Count), n);
        pdf_dict_put(ctx, root, PDF_NAME(Pages), node);
        ok = pdf_count_pages(ctx, doc) == n;
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, node);
    fz_catch(ctx)
        ok = 0;
    return ok;
}

// A copy of `records` without the entries whose `keep` flag is 0.
pdf_obj *keepRecords(fz_context *ctx, pdf_document *doc, pdf_obj *records, const char *keep)
{
    pdf_obj *kept = nullptr;
    fz_var(kept);
    fz_try(ctx) {
        int n = pdf_array_len(ctx, records);
        kept = pdf_new_array(ctx, doc, n);
        for (int i = 0; i < n; ++i)
            if (keep[i])
                pdf_array_push(ctx, kept, pdf_array_get(ctx, records, i));
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, kept);
        kept = nullptr;
    }
    return kept;
}

void dropObject(fz_context *ctx, pdf_obj *obj)
{
    pdf_drop_obj(ctx, obj); // does not throw
}

// Page lookups by number walk the tree each time; the map makes checking every
// page of a large document linear. Returns 1 when the map was loaded.
int loadPageMap(fz_context *ctx, pdf_document *doc)
{
    int ok = 0;
    fz_var(ok);
    fz_try(ctx) {
        pdf_load_page_tree(ctx, doc);
        ok = 1;
    }
    fz_catch(ctx)
        ok = 0;
    return ok;
}

void dropPageMap(fz_context *ctx, pdf_document *doc)
{
    pdf_drop_page_tree(ctx, doc); // does not throw
}

// With the page map loaded, MuPDF 1.21's pdf_load_page takes a reference to
// the page object that nothing gives back (pdf_lookup_page_obj returns a kept
// object on that path only), so every checked page would stay in memory after
// the document is dropped. The count is taken on the very object the lookup
// loads and any surplus is given back; a MuPDF without the fault leaves no
// surplus and nothing is dropped.
int pageLoads(fz_context *ctx, pdf_document *doc, int index)
{
    int ok = 0;
    fz_var(ok);
    pdf_page *page = nullptr;
    fz_var(page);
    pdf_obj *mapped = nullptr;
    fz_var(mapped);
    int refs = 0;
    fz_var(refs);
    fz_try(ctx) {
        if (doc->fwd_page_map && index < doc->map_page_count) {
            mapped = pdf_load_object(ctx, doc, doc->fwd_page_map[index]);
            refs = pdf_obj_refs(ctx, mapped);
        }
        page = pdf_load_page(ctx, doc, index);
        ok = 1;
    }
    fz_always(ctx) {
        fz_drop_page(ctx, page ? &page->super : nullptr);
        if (mapped) {
            for (int extra = pdf_obj_refs(ctx, mapped) - refs; extra > 0; --extra)
                pdf_drop_obj(ctx, mapped);
            pdf_drop_obj(ctx, mapped);
        }
    }
    fz_catch(ctx)
        ok = 0;
    return ok;
}

// Checks every page of the current tree; returns how many load.
int checkPages(fz_context *ctx, pdf_document *doc, std::vector<char> &loads)
{
    const int mapped = loadPageMap(ctx, doc);
    int good = 0;
    for (size_t i = 0; i < loads.size(); ++i) {
        loads[i] = char(pageLoads(ctx, doc, int(i)));
        good += loads[i];
    }
    if (mapped)
        dropPageMap(ctx, doc);
    return good;
}

// Makes the page tree of `doc` hold exactly the pages that load, in order.
// Returns their number, 0 when none loads or the tree cannot be fixed.
// `doubtful` tells whether pages may have been lost on the way: the tree was
// damaged (not merely sloppy: a page listed twice, a wrong /Parent) or a page
// it lists did not load.
int settlePageTree(fz_context *ctx, pdf_document *doc, bool *doubtful)
{
    int irregular = 0;
    int lossy = 0;
    *doubtful = true;
    pdf_obj *records = collectPages(ctx, doc, &irregular, &lossy);
    if (!records)
        return 0;
    int pages = recordCount(ctx, records);
    const int listed = pages;
    if (pages > 0 && irregular && !rebuildPageTree(ctx, doc, records))
        pages = 0;
    try {
        std::vector<char> loads;
        // A page that fails to load is cut out and the rest checked again; a
        // second failure on pages that loaded before is not worth chasing.
        for (int round = 0; pages > 0; ++round) {
            loads.assign(size_t(pages), 0);
            int good = checkPages(ctx, doc, loads);
            if (good == pages)
                break;
            pdf_obj *kept = good > 0 && round < 2 ? keepRecords(ctx, doc, records, loads.data()) : nullptr;
            dropObject(ctx, records);
            records = kept;
            pages = kept && rebuildPageTree(ctx, doc, kept) ? good : 0;
        }
    } catch (const std::bad_alloc &) {
        pages = 0;
    }
    dropObject(ctx, records);
    *doubtful = lossy || pages < listed || pages == 0;
    return pages;
}

// ---------------------------------------------------------------------------
// Writing

// MuPDF writes through this sink into an AtomicFile, which keeps the target
// untouched until the whole file is written.
struct SaveSink
{
    AtomicFile *file = nullptr;
    int64_t written = 0;
};

void sinkWrite(fz_context *ctx, void *state, const void *data, size_t n)
{
    auto *sink = static_cast<SaveSink *>(state);
    if (!sink->file->write(data, n))
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write output");
    sink->written += int64_t(n);
}

int64_t sinkTell(fz_context *, void *state)
{
    return static_cast<SaveSink *>(state)->written;
}

int writeDocument(fz_context *ctx, pdf_document *doc, SaveSink *sink)
{
    int ok = 0;
    fz_var(ok);
    fz_output *out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        out = fz_new_output(ctx, 64 * 1024, sink, sinkWrite, nullptr, nullptr);
        out->tell = sinkTell;
        pdf_write_options opts = pdf_default_write_options;
        opts.do_incremental = 0; // a complete file with a fresh cross-reference table
        opts.do_garbage = 1; // drop objects nothing refers to, such as old page nodes
        opts.do_clean = 0; // content streams are copied, not rewritten
        opts.do_sanitize = 0;
        opts.do_linear = 0;
        // Encrypted documents never open, so nothing is written encrypted.
        opts.do_encrypt = PDF_ENCRYPT_NONE;
        pdf_write_document(ctx, doc, out, &opts);
        fz_close_output(ctx, out);
        ok = 1;
    }
    fz_always(ctx)
        fz_drop_output(ctx, out);
    fz_catch(ctx)
        ok = 0;
    return ok;
}

int freeIfBroken(fz_context *ctx, pdf_document *doc, int num)
{
    int freed = 0;
    fz_var(freed);
    fz_try(ctx)
        pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num));
    fz_catch(ctx) {
        fz_try(ctx) {
            pdf_delete_object(ctx, doc, num);
            freed = 1;
        }
        fz_catch(ctx) {
            // left as it is; the second write will fail on it
        }
    }
    return freed;
}

// MuPDF's writer stops at the first object it cannot load (a member of a
// missing object stream, for one). Such objects are turned into free entries,
// so that references to them read as null, as they already do for the
// viewer. Returns how many entries were changed.
int freeBrokenObjects(fz_context *ctx, pdf_document *doc)
{
    int freed = 0;
    fz_var(freed);
    int length = 0;
    fz_var(length);
    fz_try(ctx) {
        length = pdf_xref_len(ctx, doc);
        // Entry 0 heads the free list, but a damaged cross-reference stream
        // can declare it a compressed object, and the writer then tries to
        // load it (seen in files with object streams inside object streams).
        pdf_xref_entry *zero = length > 0 ? pdf_get_xref_entry_no_null(ctx, doc, 0) : nullptr;
        if (zero && zero->type != 'f' && zero->type != 0) {
            zero->type = 'f';
            zero->ofs = 0;
            zero->gen = 65535;
            ++freed;
        }
    }
    fz_catch(ctx)
        length = 0;
    for (int num = 1; num < length; ++num)
        freed += freeIfBroken(ctx, doc, num);
    return freed;
}

int loadsOrIsFree(fz_context *ctx, pdf_document *doc, int num)
{
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
        if (entry->type == 'n' || entry->type == 'o')
            pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num));
    }
    fz_catch(ctx)
        ok = 0;
    return ok;
}

// How many objects of `doc` MuPDF cannot read. A page that loads can still
// have lost its fonts or pictures that way. The writer loads every object
// anyway and MuPDF keeps them, so the count costs little.
int countBrokenObjects(fz_context *ctx, pdf_document *doc)
{
    int length = 0;
    fz_var(length);
    fz_try(ctx)
        length = pdf_xref_len(ctx, doc);
    fz_catch(ctx)
        return 0;
    int broken = 0;
    for (int num = 1; num < length; ++num)
        broken += !loadsOrIsFree(ctx, doc, num);
    return broken;
}

// Writes the whole document into `file`, replacing it only on success.
bool saveDocument(fz_context *ctx, pdf_document *doc, const char *file)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        AtomicFile out(file);
        if (!out.open())
            return false;
        SaveSink sink;
        sink.file = &out;
        if (writeDocument(ctx, doc, &sink))
            return out.commit();
        // The temporary file goes when `out` goes out of scope.
        if (attempt == 0 && freeBrokenObjects(ctx, doc) == 0)
            return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Rendering

fz_pixmap *renderPage(fz_context *ctx, pdf_document *doc, int index, double dpi)
{
    pdf_page *page = nullptr;
    fz_pixmap *pix = nullptr;
    fz_device *dev = nullptr;
    fz_var(page);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        page = pdf_load_page(ctx, doc, index);
        const float zoom = float(dpi / 72.0);
        const fz_matrix ctm = fz_scale(zoom, zoom);
        const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, &page->super), ctm));
        const int64_t w = int64_t(box.x1) - box.x0;
        const int64_t h = int64_t(box.y1) - box.y0;
        // A forged page box must not turn into a giant allocation.
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide
            || w * h > kMaxPicturePixels)
            fz_throw(ctx, FZ_ERROR_GENERIC, "page size out of range");
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_page(ctx, &page->super, dev, ctm, nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page ? &page->super : nullptr);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

// libjpeg ends the process on errors unless told otherwise; ours jump back.
struct JpegErrors
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1);
}

void jpegQuietEmit(j_common_ptr, int) {}
void jpegQuietOutput(j_common_ptr) {}

// Encodes packed RGB rows into a JPEG held in *out (malloc'd by libjpeg; the
// caller frees it). Returns 1 on success.
int encodeJpeg(const unsigned char *rgb, int w, int h, ptrdiff_t stride, double dpi,
               unsigned char **out, unsigned long *size)
{
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegFail;
    errors.mgr.emit_message = jpegQuietEmit;
    errors.mgr.output_message = jpegQuietOutput;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        *size = 0;
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    cinfo.density_unit = 1; // dots per inch
    cinfo.X_density = cinfo.Y_density = UINT16(std::lround(std::min(dpi, 65535.0)));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(rgb + ptrdiff_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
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

// ---------------------------------------------------------------------------
// The seven operations

namespace pdfkit_core {

void startup()
{
    // MuPDF keeps no process-wide state; each instance makes its own context.
    // Touching the registry here creates it before any thread races for it.
    (void)registry();
}

int newInstance()
{
    std::shared_ptr<Instance> inst;
    try {
        inst = std::make_shared<Instance>();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    inst->alloc.user = &inst->memory;
    inst->alloc.malloc = capMalloc;
    inst->alloc.realloc = capRealloc;
    inst->alloc.free = capFree;
    // Prints only when it fails to allocate its own tables.
    inst->ctx = fz_new_context(&inst->alloc, nullptr, kStoreSize);
    if (!inst->ctx)
        return 0;
    fz_set_error_callback(inst->ctx, quietMessage, nullptr);
    fz_set_warning_callback(inst->ctx, quietMessage, nullptr);

    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.lastId == INT_MAX)
        return 0; // IDs are never reused
    try {
        r.instances.emplace(r.lastId + 1, inst);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ++r.lastId;
}

int freeInstance(int instance)
{
    std::shared_ptr<Instance> inst;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.instances.find(instance);
        if (it == r.instances.end())
            return 0;
        inst = std::move(it->second);
        r.instances.erase(it);
    }
    // The document and context go with the last reference, after any
    // operation still running on another thread.
    return 1;
}

int openFile(int instance, const char *file)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    closeDocument(inst.get());
    // Only regular files: a FIFO or device would block or never end.
    struct stat info;
    if (!file || !*file || ::stat(file, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    const std::string path(file);

    const auto started = std::chrono::steady_clock::now();
    Reading best;
    OpenEnd end = OpenEnd::Failed;
    best.doc = openDocument(inst->ctx, path.c_str(), &end);
    if (end == OpenEnd::Encrypted)
        return 0;
    settleReading(inst->ctx, &best);

    // MuPDF's repair gives up on a file whose last object is cut off; the
    // bytes up to the end of the last complete object are read again.
    if (best.lost()) {
        const int64_t cut = cutOffPoint(path.c_str());
        if (cut > 0) {
            Reading other;
            other.doc = openDocumentPrefix(inst->ctx, path.c_str(), cut, &end);
            if (end == OpenEnd::Encrypted) {
                dropDocument(inst->ctx, best.doc);
                return 0;
            }
            settleReading(inst->ctx, &other);
            keepBetter(inst->ctx, &best, &other);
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
            rebuilt = pdfkit_qpdf::reconstruct(path.c_str(), budget);
        } catch (const std::bad_alloc &) {
            rebuilt.clear();
        }
        Reading other;
        other.doc = rebuilt.empty() ? nullptr : openDocumentInMemory(inst->ctx, rebuilt);
        // The document holds its own copy; a large file is not kept twice.
        std::string().swap(rebuilt);
        settleReading(inst->ctx, &other);
        keepBetter(inst->ctx, &best, &other);
    }
    if (best.pages <= 0) {
        dropDocument(inst->ctx, best.doc);
        return 0;
    }
    inst->doc = best.doc;
    inst->pages = best.pages;
    return 1;
}

int countPages(int instance)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    return inst->doc ? inst->pages : 0;
}

int writeFile(int instance, const char *file)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    if (!inst->doc || !file || !*file)
        return 0;
    return saveDocument(inst->ctx, inst->doc, file) ? 1 : 0;
}

int renderPageFile(int instance, double dpi, int page, int format, const char *file)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    if (!inst->doc || format != kJpeg || page < 1 || page > inst->pages || !(dpi > 0.0 && dpi <= kMaxDpi))
        return 0;
    AtomicFile out(file ? file : "");
    if (!out.open())
        return 2;

    fz_pixmap *pix = renderPage(inst->ctx, inst->doc, page - 1, dpi);
    if (!pix)
        return 0;
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const int encoded = encodeJpeg(fz_pixmap_samples(inst->ctx, pix), fz_pixmap_width(inst->ctx, pix),
                                   fz_pixmap_height(inst->ctx, pix), fz_pixmap_stride(inst->ctx, pix),
                                   dpi, &jpeg, &size);
    fz_drop_pixmap(inst->ctx, pix);
    if (!encoded)
        return 0;
    const bool written = out.write(jpeg, size_t(size));
    std::free(jpeg);
    if (!written || !out.commit())
        return 2;
    return 1;
}

} // namespace pdfkit_core
