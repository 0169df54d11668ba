// What a lost root /Pages node alone told: the attributes its pages
// inherited from it alone, a media box and resources. A reconstruction finds
// the pages among the objects; this tells the rest again from what the file
// still holds, where it holds it.

#include "pdfkit_mupdf_private.h"

#include "contentsyntax.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pdfkit_mupdf {

namespace {

using pdfkit_core::ContentSyntax;

// Bounds. A hostile file can hold objects by the million and pages that
// take minutes to draw.

// Longer names are no font or picture of a real file.
constexpr size_t kMaxName = 127;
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
