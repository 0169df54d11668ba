// The page tree: the walk that finds the pages as a viewer would, the rebuild
// of a tree a viewer could trip over, and the check that every page loads.

#include "pdfkit_mupdf_private.h"

#include <cstring>
#include <new>
#include <vector>

namespace pdfkit_mupdf {

void addPageRecord(fz_context *ctx, pdf_obj *records, pdf_obj *page, pdf_obj **inherited)
{
    if (pdf_array_len(ctx, records) >= kMaxPages)
        fz_throw(ctx, FZ_ERROR_GENERIC, "too many pages");
    pdf_obj *record = pdf_array_push_array(ctx, records, 1 + kInheritableCount);
    pdf_array_push(ctx, record, page);
    // Copies, so that a later rebuild never shares a direct object between
    // an old node and the pages.
    for (int i = 0; i < kInheritableCount; ++i)
        pdf_array_push_drop(ctx, record, inherited[i] ? pdf_deep_copy_obj(ctx, inherited[i]) : PDF_NULL);
}

namespace {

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
    // Untyped nodes occur in files from careless writers, and have the
    // rebuild give them a type. A dictionary with neither shape is something
    // else that a repair put under the node's number (an untyped structure
    // element, in a tagged file whose object header was damaged): made a
    // page, it would show as a blank one in place of the document's own.
    *irregular = 1;
    if (pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids)))
        && !pdf_dict_get(ctx, obj, PDF_NAME(MediaBox)))
        return PagesNode;
    pdf_obj *contents = pdf_dict_get(ctx, obj, PDF_NAME(Contents));
    if (pdf_is_stream(ctx, contents) || pdf_is_array(ctx, contents)
        || pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(MediaBox)))
        || pdf_is_dict(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Resources)))
        || pdf_is_dict(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Parent))))
        return PageLeaf;
    *lossy = 1;
    return NotPage;
}

int sameObject(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
    return pdf_resolve_indirect(ctx, a) == pdf_resolve_indirect(ctx, b);
}

// Throws only on MuPDF failures (memory) and on a forged page count.
void addPage(fz_context *ctx, PageWalk *walk, pdf_obj *page, pdf_obj **inherited)
{
    addPageRecord(ctx, walk->records, page, inherited);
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

#if PDFKIT_MUPDF_PRIVATE_FIELDS
// With the page map loaded, MuPDF 1.21's pdf_load_page takes a reference to
// the page object that nothing gives back (pdf_lookup_page_obj returns a kept
// object on that path only), so every checked page would stay in memory after
// the document is dropped. The count is taken on the very object the lookup
// loads (found through the private page map) and any surplus is given back.
// On another MuPDF the surplus may be a reference MuPDF still needs: dropping
// it would free the page under MuPDF's feet, so this runs on 1.21.1 only.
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
#else
int pageLoads(fz_context *ctx, pdf_document *doc, int index)
{
    int ok = 0;
    fz_var(ok);
    pdf_page *page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        page = pdf_load_page(ctx, doc, index);
        ok = 1;
    }
    fz_always(ctx)
        fz_drop_page(ctx, page ? &page->super : nullptr);
    fz_catch(ctx)
        ok = 0;
    return ok;
}
#endif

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

// A page as its writer made it: typed /Page, with something to draw. What
// a repair takes for a page (an object a damaged header put under a page's
// number, an untyped leftover) falls short of it, so two readings of one
// file are weighed by these first.
int isRealPage(fz_context *ctx, pdf_obj *page)
{
    int real = 0;
    fz_var(real);
    fz_try(ctx) {
        pdf_obj *contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        real = pdf_name_eq(ctx, pdf_dict_get(ctx, page, PDF_NAME(Type)), PDF_NAME(Page))
            && (pdf_is_stream(ctx, contents) || pdf_array_len(ctx, contents) > 0);
    }
    fz_catch(ctx)
        real = 0;
    return real;
}

void markRealPages(fz_context *ctx, pdf_obj *records, std::vector<char> &real)
{
    real.resize(size_t(recordCount(ctx, records)));
    for (size_t i = 0; i < real.size(); ++i)
        real[i] = char(isRealPage(ctx, pdf_array_get(ctx, pdf_array_get(ctx, records, int(i)), 0)));
}

// The trailer's /Root as every reader expects it: a catalog of its own,
// typed so. A trailer holding the catalog in place, or a catalog without its
// type, is read by MuPDF but refused by others. 1 when it is so now.
int settleCatalog(fz_context *ctx, pdf_document *doc)
{
    int settled = 0;
    fz_var(settled);
    pdf_obj *made = nullptr;
    fz_var(made);
    fz_try(ctx) {
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
        if (pdf_is_dict(ctx, root)) {
            if (!pdf_is_indirect(ctx, root)) {
                reserveReferencedNumbers(ctx, doc);
                made = pdf_add_object(ctx, doc, root);
                pdf_dict_put(ctx, trailer, PDF_NAME(Root), made);
                root = made;
            }
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, root, PDF_NAME(Type)), PDF_NAME(Catalog)))
                pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Catalog));
            settled = 1;
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, made);
    fz_catch(ctx)
        settled = 0;
    return settled;
}

} // namespace

int settlePageTree(fz_context *ctx, pdf_document *doc, bool *doubtful, int *realPages)
{
    int irregular = 0;
    int lossy = 0;
    *doubtful = true;
    if (realPages)
        *realPages = 0;
    // A tree that is gone is found again among the objects, and rebuilt
    // like an irregular one. Every page among them is found, so none is
    // lost on the way unless it does not load.
    pdf_obj *records = reconstructPages(ctx, doc);
    if (records)
        irregular = 1;
    else
        records = collectPages(ctx, doc, &irregular, &lossy);
    if (!records)
        return 0;
    int pages = recordCount(ctx, records);
    const int listed = pages;
    int real = 0;
    try {
        // Told before the rebuild types every page.
        std::vector<char> realFlags;
        markRealPages(ctx, records, realFlags);
        // The rebuild adds a Pages node, and copies of pages listed twice.
        if (pages > 0 && irregular && (!reserveReferencedNumbers(ctx, doc) || !rebuildPageTree(ctx, doc, records)))
            pages = 0;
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
            size_t next = 0;
            for (size_t i = 0; i < loads.size(); ++i)
                if (loads[i])
                    realFlags[next++] = realFlags[i];
            realFlags.resize(next);
        }
        for (int i = 0; i < pages && size_t(i) < realFlags.size(); ++i)
            real += realFlags[size_t(i)];
    } catch (const std::bad_alloc &) {
        pages = 0;
    }
    dropObject(ctx, records);
    if (pages > 0 && !settleCatalog(ctx, doc))
        pages = 0;
    *doubtful = lossy || pages < listed || pages == 0;
    if (realPages)
        *realPages = pages > 0 ? real : 0;
    return pages;
}

} // namespace pdfkit_mupdf
