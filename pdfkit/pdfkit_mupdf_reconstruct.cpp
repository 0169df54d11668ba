// Reconstructing the page tree of a file whose catalog or page tree is gone.
// MuPDF has read every object of such a file, object streams included; only
// the way from the catalog to the pages is lost. The pages are found among
// the objects, put in document order and handed to the page tree's rebuild.

#include "pdfkit_mupdf_private.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace pdfkit_mupdf {

namespace {

// An object stream with more members or more bytes than this is forged; real
// writers put a few hundred objects into one.
constexpr int kMaxStreamMembers = 1 << 20;
constexpr size_t kMaxStreamBytes = size_t(64) << 20;

// What an object is to the page tree.
enum Kind : unsigned char {
    KindNone, // free, unreadable, or no dictionary
    KindOther, // a dictionary of another kind
    KindPage,
    KindNode, // a Pages node, with its /Kids
    KindCatalog,
    KindEncryption, // an encryption dictionary
    KindPending, // in an object stream MuPDF could not unpack
};

// A node that can list pages: a dictionary with /Kids, whatever a damaged byte
// made of its /Type. Form fields and name trees have /Kids too, but no page
// names one of them as its parent, so no page is found under them.
int isPagesNode(fz_context *ctx, pdf_obj *obj)
{
    return pdf_is_dict(ctx, obj) && pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids)))
        && !pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page));
}

// A page: typed /Page, or plainly one by its shape (something drawn, and a
// media box or a Pages node as its parent), which a damaged or missing /Type
// does not change. Templates have a page's shape but are not in the document.
int isPage(fz_context *ctx, pdf_obj *obj)
{
    if (!pdf_is_dict(ctx, obj))
        return 0;
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    if (pdf_name_eq(ctx, type, PDF_NAME(Page)))
        return 1;
    if (pdf_dict_get(ctx, obj, PDF_NAME(Kids)) || pdf_name_eq(ctx, type, PDF_NAME(Pages))
        || std::strcmp(pdf_to_name(ctx, type), "Template") == 0)
        return 0;
    pdf_obj *contents = pdf_dict_get(ctx, obj, PDF_NAME(Contents));
    const int drawn = pdf_is_stream(ctx, contents) || pdf_is_array(ctx, contents)
        || pdf_is_dict(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Resources)));
    return drawn
        && (pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(MediaBox)))
            || isPagesNode(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Parent))));
}

Kind kindOf(fz_context *ctx, pdf_obj *obj)
{
    if (!pdf_is_dict(ctx, obj))
        return KindNone;
    if (isPage(ctx, obj))
        return KindPage;
    if (isPagesNode(ctx, obj))
        return KindNode;
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Catalog)))
        return KindCatalog;
    // A security handler's dictionary: a password's hashes, or recipients.
    if (pdf_is_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Filter)))
        && ((pdf_dict_get(ctx, obj, PDF_NAME(O)) && pdf_dict_get(ctx, obj, PDF_NAME(U)))
            || pdf_dict_gets(ctx, obj, "Recipients")))
        return KindEncryption;
    return KindOther;
}

// ---------------------------------------------------------------------------
// Whether the tree is gone

// 1 when a node under `node` is missing, no dictionary, or a Pages node that
// lost its /Kids. Loops, depth and forged sizes (`budget` entries of /Kids at
// the most; nodes can share one array) are left to the page tree's own walk.
int subtreeIsBroken(fz_context *ctx, pdf_obj *node, unsigned char *seen, int length, int depth, int *budget)
{
    const int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
    if (depth > kMaxTreeDepth || (num > 0 && num < length && seen[num]))
        return 0;
    if (num > 0 && num < length)
        seen[num] = 1;
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    const int n = pdf_array_len(ctx, kids);
    if (n > *budget)
        return 0;
    *budget -= n;
    for (int i = 0; i < n; ++i) {
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        if (!pdf_is_dict(ctx, kid))
            return 1;
        if (isPagesNode(ctx, kid)) {
            if (subtreeIsBroken(ctx, kid, seen, length, depth + 1, budget))
                return 1;
        } else if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))) {
            return 1;
        }
    }
    return 0;
}

// 1 when `doc` has no catalog, no /Pages in it, a root that is no Pages node,
// or a node that is missing or damaged. A tree that merely leaves out page
// objects of the file is sound: incremental updates leave deleted pages behind.
int treeIsBroken(fz_context *ctx, pdf_document *doc)
{
    int broken = 0;
    fz_var(broken);
    unsigned char *seen = nullptr;
    fz_var(seen);
    fz_try(ctx) {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj *top = pdf_dict_get(ctx, root, PDF_NAME(Pages));
        if (!pdf_is_dict(ctx, root) || !isPagesNode(ctx, top)) {
            broken = 1;
        } else {
            const int length = pdf_xref_len(ctx, doc);
            seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(length) + 1, 1));
            int budget = kMaxPages;
            broken = subtreeIsBroken(ctx, top, seen, length, 0, &budget);
        }
    }
    fz_always(ctx)
        fz_free(ctx, seen);
    fz_catch(ctx)
        broken = 0; // out of memory: nothing is changed
    return broken;
}

// ---------------------------------------------------------------------------
// Reading every object

// What one object is, and where it is in the file.
struct Facts
{
    Kind kind = KindNone;
    int parent = 0; // number of the object /Parent refers to, 0 when none
    int kids = 0; // entries of a node's /Kids
    int64_t pos = 0; // offset of the object, or of its object stream
    int sub = 0; // 1 + the index in its object stream, 0 for a plain object
    int stream = 0; // the object stream holding it, 0 for a plain object
};

#if PDFKIT_MUPDF_PRIVATE_FIELDS
// Where object `num` is, from its cross-reference entry: its offset, or its
// object stream's offset and its index there. 0 for a free entry. Throws.
int locate(fz_context *ctx, pdf_document *doc, int num, Facts *facts)
{
    const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
    const char type = entry->type;
    const int64_t ofs = entry->ofs;
    const int index = entry->gen;
    if (type == 'n') {
        facts->pos = ofs;
        return 1;
    }
    if (type != 'o')
        return 0;
    facts->sub = 1 + index;
    if (ofs > 0 && ofs < pdf_xref_len(ctx, doc)) {
        facts->stream = int(ofs);
        const pdf_xref_entry *holder = pdf_get_xref_entry_no_null(ctx, doc, facts->stream);
        facts->pos = holder->type == 'n' ? holder->ofs : 0;
    }
    return 1;
}

// 1 when the cross-reference entry of `num` places it in object stream `stream`.
int inStream(fz_context *ctx, pdf_document *doc, int num, int stream)
{
    const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
    return entry->type == 'o' && entry->ofs == stream;
}
#else
// The entries' fields are MuPDF's private business elsewhere: objects are
// taken in the order of their numbers.
int locate(fz_context *, pdf_document *, int num, Facts *facts)
{
    facts->pos = num;
    return 1;
}
#endif

// What object `num` is. A member of an object stream in `failed` (by object
// number, `length` entries) is not loaded again: MuPDF unpacks the whole
// stream for each member it is asked for.
void readFacts(fz_context *ctx, pdf_document *doc, int num, const unsigned char *failed, int length, Facts *facts)
{
    pdf_obj *obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        if (locate(ctx, doc, num, facts)) {
            if (facts->stream > 0 && facts->stream < length && failed[facts->stream]) {
                facts->kind = KindPending;
            } else {
                obj = pdf_load_object(ctx, doc, num);
                // A form that drew a page imported from another file can
                // carry that page's keys; no page or node is a stream.
                facts->kind = pdf_obj_num_is_stream(ctx, doc, num) ? KindOther : kindOf(ctx, obj);
                if (facts->kind == KindPage || facts->kind == KindNode) {
                    pdf_obj *parent = pdf_dict_get(ctx, obj, PDF_NAME(Parent));
                    facts->parent = pdf_is_indirect(ctx, parent) ? pdf_to_num(ctx, parent) : 0;
                }
                if (facts->kind == KindNode)
                    facts->kids = pdf_array_len(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids)));
            }
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, obj);
    fz_catch(ctx)
        facts->kind = facts->stream > 0 ? KindPending : KindNone;
}

// The object numbers in the /Kids of node `num`, 0 for an entry that is no
// reference, into `out` (room for `room`). Returns how many were read.
int readKids(fz_context *ctx, pdf_document *doc, int num, int *out, int room)
{
    int n = 0;
    fz_var(n);
    pdf_obj *node = nullptr;
    fz_var(node);
    fz_try(ctx) {
        node = pdf_load_object(ctx, doc, num);
        pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        const int count = std::min(room, pdf_array_len(ctx, kids));
        for (; n < count; ++n) {
            pdf_obj *kid = pdf_array_get(ctx, kids, n);
            out[n] = pdf_is_indirect(ctx, kid) ? pdf_to_num(ctx, kid) : 0;
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, node);
    fz_catch(ctx) {
        // the entries read so far stand
    }
    return n;
}

// Where object `num` is; at the start of the file when that cannot be told.
void placeOf(fz_context *ctx, pdf_document *doc, int num, Facts *facts)
{
    fz_try(ctx)
        locate(ctx, doc, num, facts);
    fz_catch(ctx) {
        facts->pos = 0;
        facts->sub = 0;
    }
}

// MuPDF sets up decryption when it opens a file, and only for an encryption
// dictionary that its trailer names and it can read then. A table it rebuilds
// later can bring an /Encrypt it did not see, or name one that is gone, or
// lose the entry (it keeps the last trailer of a linearized file, which has
// none): without decryption set up, the objects are read as they are, and a
// copy would hold them undecrypted and unprotected. Such a file is left to
// the engine, which reports it as encrypted; so is one holding an encryption
// dictionary. (A document that decrypts is written protected as it opened.)
int namesEncryption(fz_context *ctx, pdf_document *doc)
{
    int named = 1;
    fz_var(named);
    fz_try(ctx) {
        pdf_obj *encrypt = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
        named = pdf_is_indirect(ctx, encrypt) || pdf_is_dict(ctx, encrypt);
    }
    fz_catch(ctx)
        named = 1;
    return named;
}

int wasRepaired(fz_context *ctx, pdf_document *doc)
{
    return pdf_was_repaired(ctx, doc); // does not throw
}

// ---------------------------------------------------------------------------
// Object streams MuPDF cannot unpack

// MuPDF reads an object stream's members one after the other and cannot step
// back: when one member's bytes are blanked (as in LaTeX files whose catalog
// or root node was destroyed inside its object stream), the next member is
// read in its place, every later one is shifted, and the whole stream fails
// with all the pages in it. Each member is read again within its own bytes.

#if PDFKIT_MUPDF_PRIVATE_FIELDS
struct Member
{
    int64_t start; // in the unpacked stream
    int num;
    int index;
};

// Puts the object in `bytes` in place of member `num`; one whose bytes hold
// no object is deleted, so that nothing MuPDF read in its place stays.
// Returns 1 when the member was replaced.
int replaceMember(fz_context *ctx, pdf_document *doc, int num, const unsigned char *bytes, size_t size,
                  pdf_lexbuf *lexbuf)
{
    int replaced = 0;
    fz_var(replaced);
    fz_stream *stm = nullptr;
    fz_var(stm);
    pdf_obj *obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, bytes, size);
        obj = pdf_parse_stm_obj(ctx, doc, stm, lexbuf);
        pdf_update_object(ctx, doc, num, obj);
        replaced = 1;
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, obj);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
        replaced = 0;
    if (!replaced) {
        fz_try(ctx)
            pdf_delete_object(ctx, doc, num);
        fz_catch(ctx) {
            // left as MuPDF has it
        }
    }
    return replaced;
}

// The number of members object stream `stream` declares, 0 when none.
int declaredMembers(fz_context *ctx, pdf_document *doc, int stream)
{
    int n = 0;
    fz_var(n);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, stream);
        n = std::clamp(pdf_dict_get_int(ctx, dict, PDF_NAME(N)), 0, kMaxStreamMembers);
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, dict);
    fz_catch(ctx)
        n = 0;
    return n;
}

// Reads every member of object stream `stream` that its cross-reference entry
// still places there within its own bytes, and puts it in place of what
// MuPDF made of it. The numbers and indexes of the members replaced go into
// `nums` and `indexes` (room for `room`); returns how many.
int recoverStream(fz_context *ctx, pdf_document *doc, int stream, int *nums, int *indexes, int room)
{
    int recovered = 0;
    fz_var(recovered);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_stream *unpacked = nullptr;
    fz_var(unpacked);
    fz_buffer *data = nullptr;
    fz_var(data);
    fz_stream *header = nullptr;
    fz_var(header);
    Member *members = nullptr;
    fz_var(members);
    pdf_lexbuf lexbuf;
    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL); // does not throw
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, stream);
        const int64_t first = pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(First)));
        // A stream whose data breaks off still gives the members before.
        int truncated = 0;
        unpacked = pdf_open_stream_number(ctx, doc, stream);
        data = fz_read_best(ctx, unpacked, 0, &truncated, kMaxStreamBytes);
        unsigned char *bytes = nullptr;
        const size_t size = fz_buffer_storage(ctx, data, &bytes);
        if (first <= 0 || uint64_t(first) > size)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no members");
        // Each entry of the header takes at least four bytes ("1 0 ").
        const int count = int(std::min<int64_t>(room, first / 4 + 1));
        members = static_cast<Member *>(fz_calloc(ctx, size_t(count), sizeof(Member)));
        const int length = pdf_xref_len(ctx, doc);
        header = fz_open_memory(ctx, bytes, size_t(first));
        int found = 0;
        for (int i = 0; i < count; ++i) {
            if (pdf_lex(ctx, header, &lexbuf) != PDF_TOK_INT)
                break;
            const int64_t num = lexbuf.i;
            if (pdf_lex(ctx, header, &lexbuf) != PDF_TOK_INT)
                break;
            const int64_t offset = lexbuf.i;
            if (num > 0 && num < length && offset >= 0 && offset < int64_t(size) - first)
                members[found++] = Member{first + offset, int(num), i};
        }
        // A member ends where the next one starts.
        std::sort(members, members + found, [](const Member &a, const Member &b) { return a.start < b.start; });
        for (int i = 0, next = 0; i < found; ++i) {
            while (next < found && members[next].start <= members[i].start)
                ++next;
            const int64_t end = next < found ? members[next].start : int64_t(size);
            const Member m = members[i];
            if (!inStream(ctx, doc, m.num, stream))
                continue;
            if (replaceMember(ctx, doc, m.num, bytes + m.start, size_t(end - m.start), &lexbuf)) {
                nums[recovered] = m.num;
                indexes[recovered] = m.index;
                ++recovered;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, header);
        fz_drop_buffer(ctx, data);
        fz_drop_stream(ctx, unpacked);
        fz_free(ctx, members);
        pdf_drop_obj(ctx, dict);
        pdf_lexbuf_fin(ctx, &lexbuf);
    }
    fz_catch(ctx) {
        // the members replaced so far stand
    }
    return recovered;
}
#else
// Which entry is a member of which stream is MuPDF's private business
// elsewhere: the members of a stream MuPDF cannot unpack stay lost.
int declaredMembers(fz_context *, pdf_document *, int)
{
    return 0;
}

int recoverStream(fz_context *, pdf_document *, int, int *, int *, int)
{
    return 0;
}
#endif

// ---------------------------------------------------------------------------
// The pages and nodes of the file, and their order

struct Item
{
    int num = 0;
    Kind kind = KindNone;
    int parent = 0;
    int64_t pos = 0;
    int sub = 0;
    int kidsBegin = 0; // into Survey::kids
    int kidsCount = 0;
};

struct Position
{
    int64_t pos;
    int sub;
};

struct Survey
{
    int length = 0;
    std::vector<unsigned char> kind; // by object number
    std::vector<int> itemOf; // by object number, -1 for none
    std::vector<Item> items; // the pages, nodes and catalogs
    std::vector<int> kids; // the nodes' /Kids, as object numbers
    std::vector<int> failed; // object streams MuPDF could not unpack
    std::unordered_map<int, Position> moved; // members read again, by number
    bool encrypted = false; // an encryption dictionary is among the objects
};

// Reads every object of `doc` into `survey`.
void readObjects(fz_context *ctx, pdf_document *doc, Survey &survey)
{
    const int length = xrefLength(ctx, doc);
    survey.length = length;
    survey.kind.assign(size_t(length), KindNone);
    survey.itemOf.assign(size_t(length), -1);
    survey.items.clear();
    survey.kids.clear();
    survey.failed.clear();
    survey.encrypted = false;
    std::vector<unsigned char> failed(size_t(length), 0);
    for (int num = 1; num < length; ++num) {
        Facts facts;
        readFacts(ctx, doc, num, failed.data(), length, &facts);
        if (facts.kind == KindPending && facts.stream < length && !failed[size_t(facts.stream)]) {
            failed[size_t(facts.stream)] = 1;
            survey.failed.push_back(facts.stream);
        }
        const auto moved = survey.moved.find(num);
        if (moved != survey.moved.end()) {
            facts.pos = moved->second.pos;
            facts.sub = moved->second.sub;
        }
        survey.kind[size_t(num)] = facts.kind;
        survey.encrypted = survey.encrypted || facts.kind == KindEncryption;
        if (facts.kind != KindPage && facts.kind != KindNode && facts.kind != KindCatalog)
            continue;
        Item item;
        item.num = num;
        item.kind = facts.kind;
        item.parent = facts.parent;
        item.pos = facts.pos;
        item.sub = facts.sub;
        // All the /Kids entries together are bounded like the pages: a forged
        // file can make many nodes share one huge array.
        const size_t room = size_t(kMaxPages) - std::min(survey.kids.size(), size_t(kMaxPages));
        if (facts.kind == KindNode && facts.kids > 0 && room > 0) {
            const size_t begin = survey.kids.size();
            survey.kids.resize(begin + std::min(size_t(facts.kids), room));
            const int read = readKids(ctx, doc, num, survey.kids.data() + begin, int(survey.kids.size() - begin));
            survey.kids.resize(begin + size_t(read));
            item.kidsBegin = int(begin);
            item.kidsCount = read;
        }
        survey.itemOf[size_t(num)] = int(survey.items.size());
        survey.items.push_back(item);
    }
}

void surveyObjects(fz_context *ctx, pdf_document *doc, Survey &survey)
{
    // MuPDF rebuilds its cross-reference table when an object is not where
    // the table says; what was read before came from the old table.
    const int repaired = wasRepaired(ctx, doc);
    readObjects(ctx, doc, survey);
    if (wasRepaired(ctx, doc) != repaired)
        readObjects(ctx, doc, survey);
    if (survey.failed.empty())
        return;

    // The members read again keep the place of their object stream.
    std::vector<int> nums;
    std::vector<int> indexes;
    for (int stream : survey.failed) {
        const int declared = declaredMembers(ctx, doc, stream);
        nums.assign(size_t(declared), 0);
        indexes.assign(size_t(declared), 0);
        Facts where;
        placeOf(ctx, doc, stream, &where);
        const int n = recoverStream(ctx, doc, stream, nums.data(), indexes.data(), declared);
        for (int i = 0; i < n; ++i)
            survey.moved[nums[size_t(i)]] = Position{where.pos, 1 + indexes[size_t(i)]};
    }
    if (!survey.moved.empty())
        readObjects(ctx, doc, survey);
}

bool earlier(const Item &a, const Item &b)
{
    if (a.pos != b.pos)
        return a.pos < b.pos;
    if (a.sub != b.sub)
        return a.sub < b.sub;
    return a.num < b.num;
}

// Which pages come back, and in which order: the walks to make.
struct Plan
{
    std::vector<int> tops; // object numbers of the units walked in turn
    // Units that belong where a surviving node lists a missing object: by the
    // number of that object, then in document order.
    std::vector<int> anchorKeys;
    std::vector<int> anchorUnits;
    int catalog = 0; // the latest catalog in the file, 0 for none
};

enum class Fate : unsigned char { Unknown, Visiting, Kept, Deleted };

void planWalks(const Survey &survey, Plan &plan)
{
    const std::vector<Item> &items = survey.items;
    std::vector<int> listers(items.size(), -1);
    // Kid slots of nodes that name a missing or damaged object: the pages and
    // nodes whose parent that was belong there.
    std::unordered_map<int, int> slotOwner;
    for (size_t n = 0; n < items.size(); ++n) {
        if (items[n].kind != KindNode)
            continue;
        for (int k = 0; k < items[n].kidsCount; ++k) {
            const int kid = survey.kids[size_t(items[n].kidsBegin + k)];
            if (kid <= 0)
                continue;
            const int i = kid < survey.length ? survey.itemOf[size_t(kid)] : -1;
            if (i >= 0 && (items[size_t(i)].kind == KindPage || items[size_t(i)].kind == KindNode)) {
                // Listed by more than one node: the one it names as parent.
                if (listers[size_t(i)] < 0 || items[size_t(i)].parent == items[n].num)
                    listers[size_t(i)] = int(n);
            } else {
                slotOwner.emplace(kid, int(n));
            }
        }
    }

    // Follows each page and node up to the unit it belongs to. Listed by a
    // surviving node: that node's fate. Not listed, with a surviving node as
    // parent: deleted (an incremental update took it out of its parent).
    // With a missing parent that a surviving node lists: in that node, in the
    // missing one's place. Otherwise the top of its own unit.
    std::vector<Fate> fate(items.size(), Fate::Unknown);
    std::vector<int> path;
    std::vector<int> tops;
    std::vector<std::pair<int, int>> anchored; // (missing parent, item)
    for (size_t start = 0; start < items.size(); ++start) {
        if (items[start].kind == KindCatalog || fate[start] != Fate::Unknown)
            continue;
        path.clear();
        int at = int(start);
        Fate verdict = Fate::Kept;
        for (;;) {
            const Item &item = items[size_t(at)];
            if (fate[size_t(at)] == Fate::Kept || fate[size_t(at)] == Fate::Deleted) {
                verdict = fate[size_t(at)];
                break;
            }
            // A loop of nodes, or a chain no real tree has: its last node
            // heads a unit of its own.
            if (fate[size_t(at)] == Fate::Visiting || path.size() > size_t(kMaxTreeDepth)) {
                tops.push_back(at);
                fate[size_t(at)] = Fate::Kept;
                break;
            }
            fate[size_t(at)] = Fate::Visiting;
            path.push_back(at);
            if (listers[size_t(at)] >= 0) {
                at = listers[size_t(at)];
                continue;
            }
            const int parent = item.parent;
            const int p = parent > 0 && parent < survey.length ? survey.itemOf[size_t(parent)] : -1;
            if (p >= 0 && items[size_t(p)].kind == KindNode) {
                verdict = Fate::Deleted;
                break;
            }
            const auto owner = parent > 0 ? slotOwner.find(parent) : slotOwner.end();
            if (owner != slotOwner.end()) {
                anchored.emplace_back(parent, at);
                at = owner->second;
                continue;
            }
            tops.push_back(at);
            break;
        }
        for (int i : path)
            fate[size_t(i)] = verdict;
    }

    auto byPlace = [&items](int a, int b) { return earlier(items[size_t(a)], items[size_t(b)]); };
    std::sort(tops.begin(), tops.end(), byPlace);
    for (int i : tops)
        if (fate[size_t(i)] == Fate::Kept)
            plan.tops.push_back(items[size_t(i)].num);
    std::sort(anchored.begin(), anchored.end(), [&](const std::pair<int, int> &a, const std::pair<int, int> &b) {
        return a.first != b.first ? a.first < b.first : byPlace(a.second, b.second);
    });
    for (const auto &[key, i] : anchored) {
        if (fate[size_t(i)] != Fate::Kept)
            continue;
        plan.anchorKeys.push_back(key);
        plan.anchorUnits.push_back(items[size_t(i)].num);
    }

    const Item *catalog = nullptr;
    for (const Item &item : items)
        if (item.kind == KindCatalog && (!catalog || earlier(*catalog, item)))
            catalog = &item;
    plan.catalog = catalog ? catalog->num : 0;
}

// ---------------------------------------------------------------------------
// The walk and the catalog

// The walk through the units of a plan; the arrays belong to the caller.
struct Walk
{
    pdf_document *doc = nullptr;
    const unsigned char *kind = nullptr; // by object number
    int length = 0;
    const int *anchorKeys = nullptr;
    int anchorCount = 0;
    pdf_obj *anchorRefs = nullptr; // references to the anchored units, as anchorKeys
    unsigned char *visited = nullptr; // by object number
    int budget = kMaxPages; // entries of /Kids still to look at
    pdf_obj *records = nullptr;
};

void walkUnit(fz_context *ctx, Walk *walk, pdf_obj *obj, pdf_obj **inheritedAbove, int depth);

// The units that take the place of the missing object `num` in a node's /Kids.
void walkAnchored(fz_context *ctx, Walk *walk, int num, pdf_obj **inherited, int depth)
{
    const int *end = walk->anchorKeys + walk->anchorCount;
    for (const int *key = std::lower_bound(walk->anchorKeys, end, num); key != end && *key == num; ++key)
        walkUnit(ctx, walk, pdf_array_get(ctx, walk->anchorRefs, int(key - walk->anchorKeys)), inherited, depth);
}

// Adds the pages of `obj` (a page, or a node and everything under it) in
// order, each with the attributes it inherits on the way down.
void walkUnit(fz_context *ctx, Walk *walk, pdf_obj *obj, pdf_obj **inheritedAbove, int depth)
{
    const int num = pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0;
    Kind kind = KindNone;
    if (num > 0) {
        if (num >= walk->length || walk->visited[num])
            return;
        walk->visited[num] = 1;
        kind = Kind(walk->kind[num]);
    } else {
        kind = isPage(ctx, obj) ? KindPage : isPagesNode(ctx, obj) ? KindNode : KindNone;
    }
    if (kind == KindPage) {
        addPageRecord(ctx, walk->records, obj, inheritedAbove);
        return;
    }
    if (kind != KindNode || depth > kMaxTreeDepth)
        return;
    pdf_obj *inherited[kInheritableCount];
    for (int i = 0; i < kInheritableCount; ++i) {
        pdf_obj *own = pdf_dict_get(ctx, obj, inheritableKey(i));
        inherited[i] = own ? own : inheritedAbove[i];
    }
    pdf_obj *kids = pdf_dict_get(ctx, obj, PDF_NAME(Kids));
    const int n = pdf_array_len(ctx, kids);
    // Nodes of a forged file can share one huge array.
    if (n > walk->budget)
        fz_throw(ctx, FZ_ERROR_GENERIC, "too many entries");
    walk->budget -= n;
    for (int i = 0; i < n; ++i) {
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        const int kidNum = pdf_is_indirect(ctx, kid) ? pdf_to_num(ctx, kid) : 0;
        if (kidNum > 0
            && (kidNum >= walk->length || (walk->kind[kidNum] != KindPage && walk->kind[kidNum] != KindNode)))
            walkAnchored(ctx, walk, kidNum, inherited, depth + 1);
        else
            walkUnit(ctx, walk, kid, inherited, depth + 1);
    }
}

// The records of every page the plan keeps, in order; null on failure. The
// records of top i start at starts[i]; starts[topCount] is their number.
pdf_obj *walkUnits(fz_context *ctx, Walk *walk, const int *tops, int topCount, const int *anchorUnits, int *starts)
{
    pdf_obj *refs = nullptr;
    fz_var(refs);
    fz_try(ctx) {
        walk->records = pdf_new_array(ctx, walk->doc, 16);
        refs = pdf_new_array(ctx, walk->doc, walk->anchorCount + topCount);
        for (int i = 0; i < walk->anchorCount; ++i)
            pdf_array_push_drop(ctx, refs, pdf_new_indirect(ctx, walk->doc, anchorUnits[i], 0));
        walk->anchorRefs = refs;
        pdf_obj *none[kInheritableCount] = {};
        for (int i = 0; i < topCount; ++i) {
            starts[i] = pdf_array_len(ctx, walk->records);
            pdf_array_push_drop(ctx, refs, pdf_new_indirect(ctx, walk->doc, tops[i], 0));
            walkUnit(ctx, walk, pdf_array_get(ctx, refs, walk->anchorCount + i), none, 0);
        }
        starts[topCount] = pdf_array_len(ctx, walk->records);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, refs);
        walk->anchorRefs = nullptr;
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, walk->records);
        walk->records = nullptr;
    }
    return walk->records;
}

// Makes sure the trailer names a catalog for the new tree: the surviving one,
// else the latest catalog found among the objects (`found`, 0 for none), else
// a new one. Returns 1 on success.
int installCatalog(fz_context *ctx, pdf_document *doc, int found)
{
    int ok = 0;
    fz_var(ok);
    pdf_obj *catalog = nullptr;
    fz_var(catalog);
    fz_try(ctx) {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj *type = pdf_dict_get(ctx, root, PDF_NAME(Type));
        const int survives = pdf_is_dict(ctx, root) && !isPage(ctx, root) && !isPagesNode(ctx, root)
            && (!type || pdf_name_eq(ctx, type, PDF_NAME(Catalog)));
        if (survives) {
            pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Catalog));
        } else {
            if (found > 0) {
                catalog = pdf_new_indirect(ctx, doc, found, 0);
            } else {
                reserveReferencedNumbers(ctx, doc);
                catalog = pdf_add_new_dict(ctx, doc, 2);
                pdf_dict_put(ctx, catalog, PDF_NAME(Type), PDF_NAME(Catalog));
            }
            // Taken after the catalog is added: adding an object may give
            // the document a new trailer.
            pdf_obj *trailer = pdf_trailer(ctx, doc);
            if (!trailer)
                fz_throw(ctx, FZ_ERROR_GENERIC, "no trailer");
            pdf_dict_put(ctx, trailer, PDF_NAME(Root), catalog);
        }
        ok = 1;
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, catalog);
    fz_catch(ctx)
        ok = 0;
    return ok;
}

void dropRecords(fz_context *ctx, pdf_obj *records)
{
    pdf_drop_obj(ctx, records); // does not throw
}

int recordCount(fz_context *ctx, pdf_obj *records)
{
    return pdf_array_len(ctx, records); // does not throw
}

} // namespace

pdf_obj *reconstructPages(fz_context *ctx, pdf_document *doc)
{
    if (!treeIsBroken(ctx, doc))
        return nullptr;
    pdf_obj *records = nullptr;
    try {
        Survey survey;
        surveyObjects(ctx, doc, survey);
        if (!decryptsWhatItLoads(doc) && (survey.encrypted || namesEncryption(ctx, doc)))
            return nullptr;
        Plan plan;
        planWalks(survey, plan);
        if (plan.tops.empty())
            return nullptr;
        std::vector<unsigned char> visited(size_t(survey.length), 0);
        Walk walk;
        walk.doc = doc;
        walk.kind = survey.kind.data();
        walk.length = survey.length;
        walk.anchorKeys = plan.anchorKeys.data();
        walk.anchorCount = int(plan.anchorKeys.size());
        walk.visited = visited.data();
        const int tops = int(plan.tops.size());
        std::vector<int> starts(size_t(tops) + 1, 0);
        records = walkUnits(ctx, &walk, plan.tops.data(), tops, plan.anchorUnits.data(), starts.data());
        if (records && (recordCount(ctx, records) == 0 || !installCatalog(ctx, doc, plan.catalog))) {
            dropRecords(ctx, records);
            records = nullptr;
        }
        if (records) {
            // What the root alone told, from what the catalog and the
            // objects still say.
            std::vector<unsigned char> notes(size_t(survey.length), 0);
            for (size_t num = 0; num < notes.size(); ++num)
                notes[num] = survey.kind[num] == KindOther ? NoteOther
                    : survey.kind[num] == KindPending      ? NotePending
                                                           : 0;
            if (pdf_obj *ordered = orderUnits(ctx, doc, records, starts.data(), tops, notes.data(), survey.length)) {
                dropRecords(ctx, records);
                records = ordered;
            }
            restoreRootAttributes(ctx, doc, records, notes.data(), survey.length);
        }
    } catch (const std::bad_alloc &) {
        dropRecords(ctx, records);
        records = nullptr;
    }
    return records;
}

} // namespace pdfkit_mupdf
