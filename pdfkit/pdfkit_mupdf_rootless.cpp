// What a lost root /Pages node alone told: the order of the pages under it
// and the attributes they inherited from it alone, a media box and
// resources. A reconstruction finds the pages among the objects; this tells
// the rest again from what the file still holds, where it holds it.

#include "pdfkit_mupdf_private.h"

#include "contentsyntax.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pdfkit_mupdf {

namespace {

using pdfkit_core::ContentSyntax;

// Bounds. A hostile file can hold outlines and trees in loops or millions
// deep, names by the million, and pages that take minutes to draw.

// Outline items and tree nodes looked at, and the levels followed down.
constexpr int kMaxNodes = 1 << 16;
constexpr int kMaxLevels = 64;
// Destinations kept, entries of trees read, and the bytes of the names kept.
constexpr int kMaxTargets = 1 << 18;
constexpr int kMaxEntries = 1 << 20;
constexpr size_t kMaxTargetBytes = size_t(16) << 20;
// Longer names are no font, picture or destination of a real file.
constexpr size_t kMaxName = 127;
// Page label ranges, and the bytes of a label's prefix.
constexpr int kMaxLabelRanges = 1024;
constexpr size_t kMaxPrefix = 63;
// Decoded contents read for the fonts they select, over all pages.
constexpr size_t kMaxReadContents = size_t(64) << 20;
// Distinct font names kept, and fonts or pictures that name themselves.
constexpr int kMaxSelectedFonts = 256;
constexpr int kMaxNamedResources = 4096;
// Pages drawn to measure, spread over the document, and the time they get
// together: a page's forms can draw each other a billion times over.
constexpr int kMaxMeasuredPages = 32;
constexpr std::chrono::seconds kMeasureTime{3};
// Where drawn content is looked for: the largest page a viewer shows, on
// either side of the origin.
constexpr float kLargestPage = 14400;

constexpr int64_t kNoRank = INT64_MAX;

// Where a record holds what its page inherits (addPageRecord).
int slotOf(pdf_obj *key)
{
    for (int i = 0; i < kInheritableCount; ++i)
        if (inheritableKey(i) == key)
            return 1 + i;
    return -1;
}

void dropObject(fz_context *ctx, pdf_obj *obj)
{
    pdf_drop_obj(ctx, obj); // does not throw
}

// ---------------------------------------------------------------------------
// Reading what the catalog still says

// Destinations as the file names them, in storage a helper grows: the page
// each leads to (its object number; 0 when it leads there by a name) and a
// name (of the destination, or the one it refers to; empty for none).
struct Targets
{
    int *pages = nullptr;
    size_t *offsets = nullptr; // into bytes
    size_t *lengths = nullptr;
    int count = 0;
    int room = 0;
    char *bytes = nullptr;
    size_t used = 0;
    size_t size = 0;
};

void dropTargets(fz_context *ctx, Targets *t)
{
    fz_free(ctx, t->pages); // fz_free does not throw
    fz_free(ctx, t->offsets);
    fz_free(ctx, t->lengths);
    fz_free(ctx, t->bytes);
    *t = Targets();
}

// Frees the targets when the C++ code that reads them is done, whatever way.
struct TargetsHolder
{
    fz_context *ctx;
    Targets targets;
    ~TargetsHolder() { dropTargets(ctx, &targets); }
    std::string_view name(int i) const
    {
        return targets.lengths[i] ? std::string_view(targets.bytes + targets.offsets[i], targets.lengths[i])
                                  : std::string_view();
    }
};

// Appends a target; past the bounds, nothing. Throws on MuPDF failures.
void addTarget(fz_context *ctx, Targets *t, int page, const char *name, size_t length)
{
    if (t->count >= kMaxTargets || length > kMaxName || t->used + length > kMaxTargetBytes)
        return;
    if (t->count == t->room) {
        const int room = std::max(256, t->room * 2);
        // Each array is replaced as it grows; the room counts once all have.
        t->pages = static_cast<int *>(fz_realloc(ctx, t->pages, size_t(room) * sizeof(int)));
        t->offsets = static_cast<size_t *>(fz_realloc(ctx, t->offsets, size_t(room) * sizeof(size_t)));
        t->lengths = static_cast<size_t *>(fz_realloc(ctx, t->lengths, size_t(room) * sizeof(size_t)));
        t->room = room;
    }
    if (t->used + length > t->size) {
        const size_t size = std::min(kMaxTargetBytes, std::max(t->used + length, 2 * t->size + 4096));
        t->bytes = static_cast<char *>(fz_realloc(ctx, t->bytes, size));
        t->size = size;
    }
    if (length > 0)
        std::memcpy(t->bytes + t->used, name, length);
    t->pages[t->count] = page;
    t->offsets[t->count] = t->used;
    t->lengths[t->count] = length;
    t->used += length;
    ++t->count;
}

// The bytes of a name or string; null for anything else.
const char *nameBytes(fz_context *ctx, pdf_obj *obj, size_t *length)
{
    *length = 0;
    if (pdf_is_name(ctx, obj)) {
        const char *name = pdf_to_name(ctx, obj);
        *length = std::strlen(name);
        return name;
    }
    if (pdf_is_string(ctx, obj)) {
        *length = pdf_to_str_len(ctx, obj);
        return pdf_to_str_buf(ctx, obj);
    }
    return nullptr;
}

// The objects a walk may load: direct ones, and those in the table that are
// not in an object stream MuPDF cannot unpack (it would unpack the whole
// stream again for each).
struct Objects
{
    const unsigned char *notes;
    int length;
    unsigned char *seen; // by number, for one walk
};

int loadable(fz_context *ctx, pdf_obj *obj, const Objects *objects)
{
    if (!pdf_is_indirect(ctx, obj))
        return 1;
    const int num = pdf_to_num(ctx, obj);
    return num > 0 && num < objects->length && !(objects->notes[num] & NotePending);
}

// Whether a walk may go to `obj`: loadable and not met before on the walk
// (marked now). A direct object is met once: it has one place.
int firstMeeting(fz_context *ctx, pdf_obj *obj, const Objects *objects)
{
    if (!loadable(ctx, obj, objects))
        return 0;
    if (!pdf_is_indirect(ctx, obj))
        return 1;
    const int num = pdf_to_num(ctx, obj);
    if (objects->seen[num])
        return 0;
    objects->seen[num] = 1;
    return 1;
}

// The page an explicit destination leads to: the object number of the first
// entry of its array, itself or under /D; 0 for none. Throws.
int destinationPage(fz_context *ctx, pdf_obj *dest, const Objects *objects)
{
    if (!loadable(ctx, dest, objects))
        return 0;
    if (pdf_is_dict(ctx, dest)) {
        dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
        if (!loadable(ctx, dest, objects))
            return 0;
    }
    pdf_obj *page = pdf_array_get(ctx, dest, 0);
    return pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : 0;
}

// Calls visit(key, value) on the entries of the name or number tree under
// `root` (`entries` names the array of pairs: /Names or /Nums), kids in
// order, each node once; at most *budget entries. Throws.
template <typename Visit>
void walkTree(fz_context *ctx, pdf_obj *root, pdf_obj *entries, const Objects *objects, int *budget, Visit visit)
{
    struct Level
    {
        pdf_obj *node;
        int next; // kid to go to next; -1 before the node's own entries
    };
    Level stack[kMaxLevels];
    int depth = 0;
    int nodes = kMaxNodes;
    if (!firstMeeting(ctx, root, objects) || !pdf_is_dict(ctx, root))
        return;
    stack[depth++] = Level{root, -1};
    while (depth > 0 && nodes > 0) {
        Level &level = stack[depth - 1];
        if (level.next < 0) {
            pdf_obj *pairs = pdf_dict_get(ctx, level.node, entries);
            const int n = pdf_array_len(ctx, pairs) / 2;
            for (int i = 0; i < n && *budget > 0; ++i, --*budget)
                visit(pdf_array_get(ctx, pairs, 2 * i), pdf_array_get(ctx, pairs, 2 * i + 1));
            level.next = 0;
        }
        pdf_obj *kids = pdf_dict_get(ctx, level.node, PDF_NAME(Kids));
        if (level.next >= pdf_array_len(ctx, kids) || depth >= kMaxLevels) {
            --depth;
            continue;
        }
        --nodes;
        pdf_obj *kid = pdf_array_get(ctx, kids, level.next++);
        if (firstMeeting(ctx, kid, objects) && pdf_is_dict(ctx, kid))
            stack[depth++] = Level{kid, -1};
    }
}

// The named destinations of the catalog, in a dictionary (as PDF 1.1 kept
// them) and in its name tree, into `t`.
void readDestinations(fz_context *ctx, pdf_document *doc, const Objects *objects, Targets *t)
{
    fz_try(ctx) {
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj *old = pdf_dict_get(ctx, catalog, PDF_NAME(Dests));
        if (loadable(ctx, old, objects)) {
            const int n = std::min(pdf_dict_len(ctx, old), kMaxEntries);
            for (int i = 0; i < n; ++i) {
                size_t length = 0;
                const char *name = nameBytes(ctx, pdf_dict_get_key(ctx, old, i), &length);
                const int page = destinationPage(ctx, pdf_dict_get_val(ctx, old, i), objects);
                if (name && page > 0)
                    addTarget(ctx, t, page, name, length);
            }
        }
        pdf_obj *names = pdf_dict_get(ctx, catalog, PDF_NAME(Names));
        pdf_obj *tree = loadable(ctx, names, objects) ? pdf_dict_get(ctx, names, PDF_NAME(Dests)) : nullptr;
        int budget = kMaxEntries;
        walkTree(ctx, tree, PDF_NAME(Names), objects, &budget, [&](pdf_obj *key, pdf_obj *value) {
            size_t length = 0;
            const char *name = nameBytes(ctx, key, &length);
            const int page = destinationPage(ctx, value, objects);
            if (name && page > 0)
                addTarget(ctx, t, page, name, length);
        });
    }
    fz_catch(ctx) {
        // the destinations read so far stand
    }
}

// Where each outline item leads, in the order a reader meets the items: an
// item, its children, then the next one. Into `t`.
void readOutline(fz_context *ctx, pdf_document *doc, const Objects *objects, Targets *t)
{
    fz_try(ctx) {
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj *outlines = pdf_dict_get(ctx, catalog, PDF_NAME(Outlines));
        pdf_obj *item = nullptr;
        if (firstMeeting(ctx, outlines, objects))
            item = pdf_dict_get(ctx, outlines, PDF_NAME(First));
        pdf_obj *after[kMaxLevels]; // the next item of each level above
        int depth = 0;
        for (int budget = kMaxNodes; budget > 0; --budget) {
            if (!item || !firstMeeting(ctx, item, objects) || !pdf_is_dict(ctx, item)) {
                if (depth == 0)
                    break;
                item = after[--depth];
                continue;
            }
            pdf_obj *dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
            if (!dest) {
                pdf_obj *action = pdf_dict_get(ctx, item, PDF_NAME(A));
                if (loadable(ctx, action, objects)
                    && pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
                    dest = pdf_dict_get(ctx, action, PDF_NAME(D));
            }
            size_t length = 0;
            const char *name = nameBytes(ctx, dest, &length);
            const int page = name ? 0 : destinationPage(ctx, dest, objects);
            if (name || page > 0)
                addTarget(ctx, t, page, name ? name : "", length);
            pdf_obj *next = pdf_dict_get(ctx, item, PDF_NAME(Next));
            pdf_obj *child = pdf_dict_get(ctx, item, PDF_NAME(First));
            if (child && depth < kMaxLevels) {
                after[depth++] = next;
                item = child;
            } else {
                item = next;
            }
        }
    }
    fz_catch(ctx) {
        // the items read so far stand
    }
}

// One range of the page labels: from page index `start` on, labels are
// `prefix` and the number `first` + (index - start) written in `style`
// ('D', 'R', 'r', 'A', 'a', or 0 for none).
struct LabelRange
{
    int64_t start = 0;
    int64_t first = 1;
    char style = 0;
    bool usable = true; // a prefix too long to keep makes no label tie
    size_t prefixLength = 0;
    char prefix[kMaxPrefix] = {};
};

// The ranges of the catalog's page labels into `ranges` (room for
// kMaxLabelRanges); returns how many.
int readLabelRanges(fz_context *ctx, pdf_document *doc, const Objects *objects, LabelRange *ranges)
{
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        int budget = kMaxLabelRanges;
        walkTree(ctx, pdf_dict_gets(ctx, catalog, "PageLabels"), PDF_NAME(Nums), objects, &budget,
                 [&](pdf_obj *key, pdf_obj *value) {
                     if (pdf_is_int(ctx, key) && pdf_to_int64(ctx, key) >= 0 && loadable(ctx, value, objects)
                         && pdf_is_dict(ctx, value)) {
                         LabelRange &range = ranges[count];
                         range = LabelRange();
                         range.start = pdf_to_int64(ctx, key);
                         pdf_obj *first = pdf_dict_gets(ctx, value, "St");
                         // Labels count from 1; a forged start keeps the sums in range.
                         if (pdf_is_int(ctx, first))
                             range.first = std::clamp(pdf_to_int64(ctx, first), int64_t(0), int64_t(1) << 40);
                         const char *style = pdf_to_name(ctx, pdf_dict_get(ctx, value, PDF_NAME(S)));
                         if (std::strlen(style) == 1 && std::strchr("DRrAa", style[0]))
                             range.style = style[0];
                         size_t length = 0;
                         const char *prefix = nameBytes(ctx, pdf_dict_get(ctx, value, PDF_NAME(P)), &length);
                         range.usable = length <= kMaxPrefix;
                         if (prefix && range.usable) {
                             std::memcpy(range.prefix, prefix, length);
                             range.prefixLength = length;
                         }
                         ++count;
                     }
                 });
    }
    fz_catch(ctx) {
        // the ranges read so far stand
    }
    return count;
}

// The page of record `i`: its object number (0 for a direct one), and its
// /StructParents (kNoRank for none).
void readRecordPage(fz_context *ctx, pdf_obj *records, int i, int *num, int64_t *structParents)
{
    *num = 0;
    *structParents = kNoRank;
    fz_try(ctx) {
        pdf_obj *page = pdf_array_get(ctx, pdf_array_get(ctx, records, i), 0);
        *num = pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : 0;
        pdf_obj *value = pdf_dict_get(ctx, page, PDF_NAME(StructParents));
        if (pdf_is_int(ctx, value) && pdf_to_int64(ctx, value) >= 0)
            *structParents = pdf_to_int64(ctx, value);
    }
    fz_catch(ctx) {
        // a page that cannot be read gives no hint
    }
}

// The records in the order `order` gives (indexes into `records`), as a new
// array; null on failure.
pdf_obj *reorderedRecords(fz_context *ctx, pdf_document *doc, pdf_obj *records, const int *order, int n)
{
    pdf_obj *ordered = nullptr;
    fz_var(ordered);
    fz_try(ctx) {
        ordered = pdf_new_array(ctx, doc, n);
        for (int i = 0; i < n; ++i)
            pdf_array_push(ctx, ordered, pdf_array_get(ctx, records, order[i]));
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, ordered);
        ordered = nullptr;
    }
    return ordered;
}

// ---------------------------------------------------------------------------
// Page labels, tied to pages

// Roman numerals as viewers write page labels: thousands as a row of m.
std::string romanOf(int64_t n, bool upper)
{
    static const char *const hundreds[] = {"", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm"};
    static const char *const tens[] = {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"};
    static const char *const units[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
    std::string text(size_t(n / 1000), 'm');
    text += hundreds[n / 100 % 10];
    text += tens[n / 10 % 10];
    text += units[n % 10];
    if (upper)
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(c - 'a' + 'A'); });
    return text;
}

int64_t roman(std::string_view text, bool upper)
{
    auto value = [upper](char c) -> int {
        if (upper)
            c = char(c - 'A' + 'a');
        switch (c) {
        case 'i': return 1;
        case 'v': return 5;
        case 'x': return 10;
        case 'l': return 50;
        case 'c': return 100;
        case 'd': return 500;
        case 'm': return 1000;
        default: return 0;
        }
    };
    int64_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int v = value(text[i]);
        if (v == 0)
            return -1;
        n += i + 1 < text.size() && value(text[i + 1]) > v ? -v : v;
    }
    return n > 0 && romanOf(n, upper) == text ? n : -1;
}

// The number `text` writes in `style` as a viewer writes it, or -1.
int64_t labelNumber(std::string_view text, char style)
{
    // Labels of real documents are short; a long one is no label of theirs.
    if (text.empty() || text.size() > 32)
        return -1;
    switch (style) {
    case 'D': {
        if (text.size() > 1 && text[0] == '0')
            return -1;
        int64_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10)
                return -1;
            n = 10 * n + (c - '0');
        }
        return n;
    }
    case 'R':
    case 'r': return roman(text, style == 'R');
    case 'A':
    case 'a': {
        // A to Z, then AA to ZZ, AAA...
        const char base = style;
        if (text[0] < base || text[0] > base + 25
            || std::any_of(text.begin(), text.end(), [&](char c) { return c != text[0]; }))
            return -1;
        return int64_t(text.size() - 1) * 26 + (text[0] - base) + 1;
    }
    default: return -1;
    }
}

// The page index whose label is `label`, when exactly one of the first
// `pages` has it; -1 otherwise. `ranges` are sorted by start, distinct.
int64_t indexOfLabel(std::string_view label, const std::vector<LabelRange> &ranges, int64_t pages)
{
    int64_t found = -1;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const LabelRange &range = ranges[r];
        const int64_t end = std::min(pages, r + 1 < ranges.size() ? ranges[r + 1].start : pages);
        const std::string_view prefix(range.prefix, range.prefixLength);
        if (!range.usable || range.start >= end || label.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = label.substr(prefix.size());
        int64_t index = -1;
        if (range.style == 0) {
            // Every page of the range is labelled the prefix alone.
            if (!rest.empty())
                continue;
            if (end - range.start > 1)
                return -1;
            index = range.start;
        } else {
            const int64_t n = labelNumber(rest, range.style);
            if (n < 0 || n < range.first || n - range.first >= end - range.start)
                continue;
            index = range.start + (n - range.first);
        }
        if (found >= 0 && found != index)
            return -1; // two pages carry the label
        found = index;
    }
    return found;
}

// ---------------------------------------------------------------------------
// The order

// The hints in their precedence: a tagged file's pages number their structure
// parents in the document's order; a destination named after a page's label
// (as hyperref names them) puts that page at the label's index; the outline
// leads to pages in reading order.
enum Source { StructureOrder, LabelOrder, OutlineOrder, kSources };

// The source that orders the units: the first in precedence that ranks at
// least half of them, else the one that ranks the most; -1 when none ranks
// two, which would say nothing of an order.
int chooseSource(const std::vector<int64_t> (&ranks)[kSources], int units)
{
    int counts[kSources] = {};
    for (int s = 0; s < kSources; ++s) {
        counts[s] = int(std::count_if(ranks[s].begin(), ranks[s].end(), [](int64_t r) { return r != kNoRank; }));
        if (counts[s] < 2)
            counts[s] = 0;
    }
    for (int s = 0; s < kSources; ++s)
        if (counts[s] > 0 && 2 * counts[s] >= units)
            return s;
    int best = -1;
    for (int s = 0; s < kSources; ++s)
        if (counts[s] > 0 && (best < 0 || counts[s] > counts[best]))
            best = s;
    return best;
}

// Whether the pages an outline leads to, in its order (`pages`, by object
// number; 0 for none), can be the order of reading: it never comes back to
// a unit it has left, and within a unit it follows the order of the unit's
// pages (`recordOf`, by object number). Outlines made by hand or for tests
// go back and forth; one that does says nothing of the pages' order.
bool readsInOrder(const std::vector<int> &pages, const std::unordered_map<int, int> &unitOfPage,
                  const std::unordered_map<int, int> &recordOf, int units)
{
    std::vector<unsigned char> left(size_t(units), 0);
    int unit = -1;
    int record = -1;
    for (int page : pages) {
        const auto u = unitOfPage.find(page);
        if (u == unitOfPage.end())
            continue;
        const int r = recordOf.at(page);
        if (u->second == unit) {
            if (r < record)
                return false;
        } else {
            if (left[size_t(u->second)])
                return false;
            if (unit >= 0)
                left[size_t(unit)] = 1;
            unit = u->second;
        }
        record = r;
    }
    return true;
}

// The units in the order `rank` tells. A unit it does not rank stays behind
// the unit before it in the file: pages a writer wrote one after the other
// most likely follow each other. Units before the first ranked one lead.
std::vector<int> unitOrder(const std::vector<int64_t> &rank)
{
    const int units = int(rank.size());
    struct Run
    {
        int64_t rank;
        int begin;
        int end;
    };
    std::vector<Run> runs;
    int lead = 0;
    while (lead < units && rank[size_t(lead)] == kNoRank)
        ++lead;
    for (int u = lead; u < units; ++u) {
        if (rank[size_t(u)] != kNoRank)
            runs.push_back(Run{rank[size_t(u)], u, u + 1});
        else
            runs.back().end = u + 1;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.rank < b.rank; });
    std::vector<int> order;
    order.reserve(size_t(units));
    for (int u = 0; u < lead; ++u)
        order.push_back(u);
    for (const Run &run : runs)
        for (int u = run.begin; u < run.end; ++u)
            order.push_back(u);
    return order;
}

// ---------------------------------------------------------------------------
// Resources

// 1 when object `num` is a font, 2 when a picture or form, that names itself
// with /Name, the name then copied into `name` (room for kMaxName + 1); 0
// otherwise. Descendants of composite fonts are no resources.
int namedResource(fz_context *ctx, pdf_document *doc, int num, char *name)
{
    int kind = 0;
    fz_var(kind);
    pdf_obj *obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, doc, num);
        pdf_obj *own = pdf_dict_get(ctx, obj, PDF_NAME(Name));
        const char *text = pdf_to_name(ctx, own);
        const size_t length = std::strlen(text);
        if (pdf_is_name(ctx, own) && length > 0 && length <= kMaxName) {
            pdf_obj *subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
            if (pdf_obj_num_is_stream(ctx, doc, num)) {
                if (pdf_name_eq(ctx, subtype, PDF_NAME(Image)) || pdf_name_eq(ctx, subtype, PDF_NAME(Form)))
                    kind = 2;
            } else if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Font))
                       && !pdf_name_eq(ctx, subtype, PDF_NAME(CIDFontType0))
                       && !pdf_name_eq(ctx, subtype, PDF_NAME(CIDFontType2))) {
                kind = 1;
            }
            if (kind)
                std::memcpy(name, text, length + 1);
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, obj);
    fz_catch(ctx)
        kind = 0;
    return kind;
}

// What record `i` lacks that only its root can have held: 1 its resources,
// 2 its media box. A page's own entry stands, whatever it holds.
int recordLacks(fz_context *ctx, pdf_obj *records, int i)
{
    int lacks = 0;
    fz_var(lacks);
    fz_try(ctx) {
        pdf_obj *record = pdf_array_get(ctx, records, i);
        pdf_obj *page = pdf_array_get(ctx, record, 0);
        if (!pdf_dict_get(ctx, page, PDF_NAME(Resources))
            && !pdf_is_dict(ctx, pdf_array_get(ctx, record, slotOf(PDF_NAME(Resources)))))
            lacks |= 1;
        if (!pdf_dict_get(ctx, page, PDF_NAME(MediaBox))
            && !pdf_is_array(ctx, pdf_array_get(ctx, record, slotOf(PDF_NAME(MediaBox)))))
            lacks |= 2;
    }
    fz_catch(ctx)
        lacks = 0;
    return lacks;
}

// Feeds the decoded contents of the page of record `i` to `syntax`, at most
// *budget bytes, which it takes from the budget.
void feedContents(fz_context *ctx, pdf_obj *records, int i, ContentSyntax *syntax, size_t *budget)
{
    fz_stream *stm = nullptr;
    fz_var(stm);
    fz_try(ctx) {
        pdf_obj *page = pdf_array_get(ctx, pdf_array_get(ctx, records, i), 0);
        pdf_obj *contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        const int parts = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
        for (int p = 0; p < parts && *budget > 0; ++p) {
            pdf_obj *part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, p) : contents;
            if (!pdf_is_stream(ctx, part))
                continue;
            stm = pdf_open_stream(ctx, part);
            unsigned char chunk[4096];
            for (size_t got = 1; got > 0 && *budget > 0;) {
                got = fz_read(ctx, stm, chunk, std::min(sizeof chunk, *budget));
                syntax->feed(chunk, got);
                *budget -= got;
            }
            fz_drop_stream(ctx, stm);
            stm = nullptr;
            syntax->endStream();
        }
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stm);
    fz_catch(ctx) {
        // what was read stands
    }
}

struct NamedNumber
{
    const char *name;
    int num;
};

// A new resource dictionary: the fonts and pictures under their names, and
// under each of the `missing` names one stand-in font, Times-Roman as the
// salvage gives lost fonts: MuPDF draws text without its font in it. The
// caller holds the reference returned; null on failure.
pdf_obj *newResources(fz_context *ctx, pdf_document *doc, const NamedNumber *fonts, int fontCount,
                      const NamedNumber *pictures, int pictureCount, const char *const *missing, int missingCount)
{
    pdf_obj *resources = nullptr;
    fz_var(resources);
    pdf_obj *standIn = nullptr;
    fz_var(standIn);
    fz_try(ctx) {
        resources = pdf_add_new_dict(ctx, doc, 2);
        if (fontCount + missingCount > 0) {
            pdf_obj *dict = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), fontCount + missingCount);
            for (int i = 0; i < fontCount; ++i)
                pdf_dict_puts_drop(ctx, dict, fonts[i].name, pdf_new_indirect(ctx, doc, fonts[i].num, 0));
            if (missingCount > 0) {
                standIn = pdf_add_new_dict(ctx, doc, 3);
                pdf_dict_put(ctx, standIn, PDF_NAME(Type), PDF_NAME(Font));
                pdf_dict_put(ctx, standIn, PDF_NAME(Subtype), PDF_NAME(Type1));
                pdf_dict_put_name(ctx, standIn, PDF_NAME(BaseFont), "Times-Roman");
            }
            for (int i = 0; i < missingCount; ++i)
                pdf_dict_puts(ctx, dict, missing[i], standIn);
        }
        if (pictureCount > 0) {
            pdf_obj *dict = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), pictureCount);
            for (int i = 0; i < pictureCount; ++i)
                pdf_dict_puts_drop(ctx, dict, pictures[i].name, pdf_new_indirect(ctx, doc, pictures[i].num, 0));
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, standIn);
    fz_catch(ctx) {
        pdf_drop_obj(ctx, resources);
        resources = nullptr;
    }
    return resources;
}

// Gives record `i` `value` as what its page inherits in `slot`.
void setInherited(fz_context *ctx, pdf_obj *records, int i, int slot, pdf_obj *value)
{
    fz_try(ctx)
        pdf_array_put(ctx, pdf_array_get(ctx, records, i), slot, value);
    fz_catch(ctx) {
        // the page goes without
    }
}

// Fonts a page selects are looked up in a map of names; the map keeps its
// own copies.
using NameMap = std::unordered_map<std::string, int>;

// Gives the records in `lacking` a resource dictionary rebuilt from the fonts
// and pictures of the file that name themselves, and a stand-in for every
// other font their contents select. One dictionary for all, as the root had.
void restoreResources(fz_context *ctx, pdf_document *doc, pdf_obj *records, const std::vector<int> &lacking,
                      const unsigned char *notes, int length)
{
    std::vector<std::string> selected;
    size_t budget = kMaxReadContents;
    for (int i : lacking) {
        if (budget == 0)
            break;
        ContentSyntax syntax;
        feedContents(ctx, records, i, &syntax, &budget);
        for (int f = 0; f < syntax.fontCount() && int(selected.size()) < kMaxSelectedFonts; ++f)
            if (std::find(selected.begin(), selected.end(), syntax.font(f)) == selected.end())
                selected.emplace_back(syntax.font(f));
    }

    // A name two objects claim tells neither apart.
    NameMap byName[2];
    int named = 0;
    for (int num = 1; num < length && named < 2 * kMaxNamedResources; ++num) {
        if (!(notes[num] & NoteOther))
            continue;
        char name[kMaxName + 1];
        const int kind = namedResource(ctx, doc, num, name);
        if (kind == 0 || int(byName[kind - 1].size()) >= kMaxNamedResources)
            continue;
        ++named;
        const auto [at, added] = byName[kind - 1].emplace(name, num);
        if (!added)
            at->second = 0;
    }
    std::vector<NamedNumber> kept[2];
    for (int k = 0; k < 2; ++k) {
        for (const auto &[name, num] : byName[k])
            if (num > 0)
                kept[k].push_back(NamedNumber{name.c_str(), num});
        // In the order of the file's objects, so that a copy is the same each time.
        std::sort(kept[k].begin(), kept[k].end(),
                  [](const NamedNumber &a, const NamedNumber &b) { return a.num < b.num; });
    }
    std::vector<const char *> missing;
    for (const std::string &name : selected) {
        const auto found = byName[0].find(name);
        if (found == byName[0].end() || found->second == 0)
            missing.push_back(name.c_str());
    }
    if (kept[0].empty() && kept[1].empty() && missing.empty())
        return;
    if (!reserveReferencedNumbers(ctx, doc))
        return;
    pdf_obj *resources = newResources(ctx, doc, kept[0].data(), int(kept[0].size()), kept[1].data(),
                                      int(kept[1].size()), missing.data(), int(missing.size()));
    if (!resources)
        return;
    for (int i : lacking)
        setInherited(ctx, records, i, slotOf(PDF_NAME(Resources)), resources);
    dropObject(ctx, resources);
}

// ---------------------------------------------------------------------------
// Media box

// Stops MuPDF's interpreter once `time` has passed: it looks at the cookie's
// abort flag before every token, in forms too. Nothing else bounds a run.
class Watchdog
{
public:
    Watchdog(fz_cookie *cookie, std::chrono::milliseconds time)
        : m_cookie(cookie), m_thread([this, time] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, time, [this] { return m_stopped; }))
                  __atomic_store_n(&m_cookie->abort, 1, __ATOMIC_RELAXED);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    bool expired() const { return __atomic_load_n(&m_cookie->abort, __ATOMIC_RELAXED) != 0; }

private:
    fz_cookie *m_cookie;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopped = false;
    std::thread m_thread; // last: it starts once the rest is ready
};

// The box of what the page of record `i` draws, with its own resources or
// those it inherits, in its default user space, within the largest page; 0
// when it draws nothing that could be measured. Stops when `cookie` says.
int contentBox(fz_context *ctx, pdf_document *doc, pdf_obj *records, int i, fz_cookie *cookie, fz_rect *box)
{
    fz_device *dev = nullptr;
    fz_var(dev);
    pdf_processor *proc = nullptr;
    fz_var(proc);
    fz_rect drawn = fz_empty_rect;
    fz_var(drawn);
    fz_try(ctx) {
        pdf_obj *record = pdf_array_get(ctx, records, i);
        pdf_obj *page = pdf_array_get(ctx, record, 0);
        pdf_obj *resources = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        if (!pdf_is_dict(ctx, resources))
            resources = pdf_array_get(ctx, record, slotOf(PDF_NAME(Resources)));
        dev = fz_new_bbox_device(ctx, &drawn);
        proc = pdf_new_run_processor(ctx, dev, fz_identity, "View", nullptr, nullptr, cookie);
        pdf_process_contents(ctx, proc, doc, resources, pdf_dict_get(ctx, page, PDF_NAME(Contents)), cookie);
        pdf_close_processor(ctx, proc);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        pdf_drop_processor(ctx, proc);
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        // what was drawn before the failure is measured
    }
    const float x0 = std::max(drawn.x0, -kLargestPage);
    const float y0 = std::max(drawn.y0, -kLargestPage);
    const float x1 = std::min(drawn.x1, kLargestPage);
    const float y1 = std::min(drawn.y1, kLargestPage);
    if (!(x0 < x1) || !(y0 < y1))
        return 0;
    *box = fz_make_rect(x0, y0, x1, y1);
    return 1;
}

// The paper a document's pages were set on, from the boxes of what they
// draw: of the standard sizes that hold every box, the one whose margins
// come out most even on average, the sides first (a page set on A4 has equal
// side margins on A4, not on Letter; top and bottom differ by headers and
// footers, and only tell apart papers of one width). Else the box of all
// they draw; Letter, as MuPDF shows a page without a box, when none drew.
fz_rect paperFor(const std::vector<fz_rect> &boxes)
{
    if (boxes.empty())
        return fz_make_rect(0, 0, 612, 792);
    struct Paper
    {
        float width;
        float height;
    };
    static const Paper papers[] = {{595, 842}, {612, 792}, {420, 595}, {612, 1008}, {842, 1191}};
    constexpr float kTolerance = 2; // a stroke along the edge
    constexpr double kSideWeight = 4;
    fz_rect all = boxes.front();
    double sumX = 0;
    double sumY = 0;
    for (const fz_rect &box : boxes) {
        all = fz_make_rect(std::min(all.x0, box.x0), std::min(all.y0, box.y0), std::max(all.x1, box.x1),
                           std::max(all.y1, box.y1));
        sumX += double(box.x0) + box.x1;
        sumY += double(box.y0) + box.y1;
    }
    // The width and height that would centre the content.
    const double centreX = sumX / double(boxes.size());
    const double centreY = sumY / double(boxes.size());
    double best = -1;
    fz_rect chosen = fz_empty_rect;
    for (const Paper &paper : papers) {
        for (int turned = 0; turned < 2; ++turned) {
            const float w = turned ? paper.height : paper.width;
            const float h = turned ? paper.width : paper.height;
            if (all.x0 < -kTolerance || all.y0 < -kTolerance || all.x1 > w + kTolerance || all.y1 > h + kTolerance)
                continue;
            const double score = kSideWeight * std::fabs(centreX - w) + std::fabs(centreY - h);
            if (best < 0 || score < best) {
                best = score;
                chosen = fz_make_rect(0, 0, w, h);
            }
        }
    }
    if (best >= 0)
        return chosen;
    return fz_make_rect(std::floor(all.x0), std::floor(all.y0), std::ceil(all.x1), std::ceil(all.y1));
}

// `box` as a media box; null on failure.
pdf_obj *newBox(fz_context *ctx, pdf_document *doc, fz_rect box)
{
    pdf_obj *array = nullptr;
    fz_var(array);
    fz_try(ctx)
        array = pdf_new_rect(ctx, doc, box);
    fz_catch(ctx)
        array = nullptr;
    return array;
}

// Gives the records in `lacking` the paper their pages draw on.
void restoreMediaBox(fz_context *ctx, pdf_document *doc, pdf_obj *records, const std::vector<int> &lacking)
{
    std::vector<fz_rect> boxes;
    const size_t measured = std::min(lacking.size(), size_t(kMaxMeasuredPages));
    boxes.reserve(measured);
    fz_cookie cookie = {};
    try {
        Watchdog watchdog(&cookie, kMeasureTime);
        for (size_t k = 0; k < measured && !watchdog.expired(); ++k) {
            fz_rect box;
            // A page cut short by the watchdog tells too little.
            if (contentBox(ctx, doc, records, lacking[k * lacking.size() / measured], &cookie, &box)
                && !watchdog.expired())
                boxes.push_back(box);
        }
    } catch (const std::system_error &) {
        // no thread to bound the drawing with: nothing is drawn
    }
    pdf_obj *box = newBox(ctx, doc, paperFor(boxes));
    if (!box)
        return;
    for (int i : lacking)
        setInherited(ctx, records, i, slotOf(PDF_NAME(MediaBox)), box);
    dropObject(ctx, box);
}

int recordCount(fz_context *ctx, pdf_obj *records)
{
    return pdf_array_len(ctx, records); // does not throw
}

} // namespace

pdf_obj *orderUnits(fz_context *ctx, pdf_document *doc, pdf_obj *records, const int *starts, int units,
                    const unsigned char *notes, int length)
{
    if (units < 2 || length <= 0)
        return nullptr;
    try {
        const int n = starts[units];
        if (n != recordCount(ctx, records))
            return nullptr;
        std::vector<int64_t> ranks[kSources];
        for (std::vector<int64_t> &rank : ranks)
            rank.assign(size_t(units), kNoRank);
        std::unordered_map<int, int> unitOfPage;
        std::unordered_map<int, int> recordOf;
        for (int u = 0; u < units; ++u) {
            for (int i = starts[u]; i < starts[u + 1]; ++i) {
                int num = 0;
                int64_t structParents = kNoRank;
                readRecordPage(ctx, records, i, &num, &structParents);
                if (num > 0 && unitOfPage.emplace(num, u).second)
                    recordOf.emplace(num, i);
                ranks[StructureOrder][size_t(u)] = std::min(ranks[StructureOrder][size_t(u)], structParents);
            }
        }
        auto rankPage = [&](Source source, int page, int64_t rank) {
            const auto unit = unitOfPage.find(page);
            if (unit != unitOfPage.end())
                ranks[source][size_t(unit->second)] = std::min(ranks[source][size_t(unit->second)], rank);
        };

        std::vector<unsigned char> seen(size_t(length), 0);
        Objects objects{notes, length, seen.data()};
        TargetsHolder dests{ctx, {}};
        readDestinations(ctx, doc, &objects, &dests.targets);
        std::unordered_map<std::string_view, int> pageOfName;
        for (int i = 0; i < dests.targets.count; ++i)
            pageOfName.emplace(dests.name(i), dests.targets.pages[i]);

        std::fill(seen.begin(), seen.end(), 0);
        std::vector<LabelRange> ranges(kMaxLabelRanges);
        ranges.resize(size_t(readLabelRanges(ctx, doc, &objects, ranges.data())));
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const LabelRange &a, const LabelRange &b) { return a.start < b.start; });
        ranges.erase(std::unique(ranges.begin(), ranges.end(),
                                 [](const LabelRange &a, const LabelRange &b) { return a.start == b.start; }),
                     ranges.end());
        constexpr std::string_view kPageName = "page.";
        for (int i = 0; i < dests.targets.count && !ranges.empty(); ++i) {
            const std::string_view name = dests.name(i);
            if (name.substr(0, kPageName.size()) != kPageName)
                continue;
            const int64_t index = indexOfLabel(name.substr(kPageName.size()), ranges, n);
            if (index >= 0)
                rankPage(LabelOrder, dests.targets.pages[i], index);
        }

        std::fill(seen.begin(), seen.end(), 0);
        TargetsHolder outline{ctx, {}};
        readOutline(ctx, doc, &objects, &outline.targets);
        std::vector<int> outlinePages(size_t(outline.targets.count), 0);
        for (int i = 0; i < outline.targets.count; ++i) {
            int page = outline.targets.pages[i];
            if (page == 0) {
                const auto named = pageOfName.find(outline.name(i));
                page = named != pageOfName.end() ? named->second : 0;
            }
            outlinePages[size_t(i)] = page;
        }
        if (readsInOrder(outlinePages, unitOfPage, recordOf, units))
            for (size_t i = 0; i < outlinePages.size(); ++i)
                rankPage(OutlineOrder, outlinePages[i], int64_t(i));

        const int source = chooseSource(ranks, units);
        if (source < 0)
            return nullptr;
        const std::vector<int> order = unitOrder(ranks[source]);
        std::vector<int> recordOrder;
        recordOrder.reserve(size_t(n));
        for (int u : order)
            for (int i = starts[u]; i < starts[u + 1]; ++i)
                recordOrder.push_back(i);
        if (std::is_sorted(recordOrder.begin(), recordOrder.end()))
            return nullptr;
        return reorderedRecords(ctx, doc, records, recordOrder.data(), n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void restoreRootAttributes(fz_context *ctx, pdf_document *doc, pdf_obj *records, const unsigned char *notes,
                           int length)
{
    try {
        std::vector<int> lacking[2];
        const int n = recordCount(ctx, records);
        for (int i = 0; i < n; ++i) {
            const int lacks = recordLacks(ctx, records, i);
            for (int k = 0; k < 2; ++k)
                if (lacks & (1 << k))
                    lacking[k].push_back(i);
        }
        // The resources first: what a page draws is measured with them.
        if (!lacking[0].empty())
            restoreResources(ctx, doc, records, lacking[0], notes, length);
        if (!lacking[1].empty())
            restoreMediaBox(ctx, doc, records, lacking[1]);
    } catch (const std::bad_alloc &) {
        // what was restored stands
    }
}

} // namespace pdfkit_mupdf
