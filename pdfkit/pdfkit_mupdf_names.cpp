// Names too long for MuPDF: it reads a name of more than 127 bytes as its
// first 127, in a resource dictionary's key as in contents it parses, while
// the writer copies content streams byte for byte. A page whose font is
// /F<150 bytes> would come out naming a font its resources no longer hold,
// and poppler draws none of its text. Such names take a short name, the same
// wherever they stand: in every resource dictionary that holds them and in
// every content stream that uses them.

#include "pdfkit_mupdf_private.h"

#include "contentsyntax.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace pdfkit_mupdf {

namespace {

using pdfkit_core::ContentName;
using pdfkit_core::ContentSyntax;
using pdfkit_core::kMaxReadName;

// A name as MuPDF keeps it: exactly kMaxReadName bytes, zero-terminated.
using Cut = std::array<char, kMaxReadName + 1>;

// Distinct long names looked at, and their uses in one stream.
constexpr size_t kMostNames = 256;
constexpr size_t kMostUses = size_t(1) << 20;
// Decoded bytes of one content stream whose names are shortened.
constexpr size_t kMaxStream = size_t(64) << 20;

constexpr int kCategories = 7;
pdf_obj *category(int i)
{
    switch (i) {
    case 0: return PDF_NAME(Font);
    case 1: return PDF_NAME(XObject);
    case 2: return PDF_NAME(ExtGState);
    case 3: return PDF_NAME(ColorSpace);
    case 4: return PDF_NAME(Pattern);
    case 5: return PDF_NAME(Shading);
    default: return PDF_NAME(Properties);
    }
}

// The short name of a cut one: a hash of its bytes, so that every resource
// dictionary and every stream arrive at the same name on their own.
void shortName(const char *cut, char out[20])
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < kMaxReadName; ++i)
        hash = (hash ^ static_cast<unsigned char>(cut[i])) * 1099511628211ull;
    std::snprintf(out, 20, "L%016llx", static_cast<unsigned long long>(hash));
}

int findCut(const Cut *cuts, int count, const char *name)
{
    for (int i = 0; i < count; ++i)
        if (std::memcmp(cuts[i].data(), name, kMaxReadName) == 0)
            return i;
    return -1;
}

// The operand names of 127 bytes or more in a stream, where they stand.
struct Use
{
    size_t begin;
    size_t end;
    Cut cut;
    bool longer; // more than kMaxReadName bytes: MuPDF cut it
};

class LongNames : public pdfkit_core::ContentTokens
{
public:
    std::vector<Use> uses;
    bool overflow = false;

    void name(const ContentName &name) override
    {
        if (name.depth != 0 || name.kept < kMaxReadName || overflow)
            return;
        if (uses.size() >= kMostUses || std::memchr(name.bytes, 0, name.kept)) {
            overflow = true;
            return;
        }
        Use use{name.begin, name.end, {}, name.length > kMaxReadName};
        std::memcpy(use.cut.data(), name.bytes, kMaxReadName);
        try {
            uses.push_back(use);
        } catch (const std::bad_alloc &) {
            overflow = true;
        }
    }
};

// The decoded data of stream `num` (the caller drops it); null when it does
// not decode whole or is past the bound.
fz_buffer *loadContent(fz_context *ctx, pdf_document *doc, int num)
{
    fz_buffer *buffer = nullptr;
    fz_var(buffer);
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        stream = pdf_open_stream_number(ctx, doc, num);
        buffer = fz_new_buffer(ctx, 16 * 1024);
        for (;;) {
            if (buffer->len == buffer->cap)
                fz_grow_buffer(ctx, buffer);
            const size_t n = fz_read(ctx, stream, buffer->data + buffer->len, buffer->cap - buffer->len);
            if (n == 0)
                break;
            buffer->len += n;
            if (buffer->len > kMaxStream)
                fz_throw(ctx, FZ_ERROR_GENERIC, "stream past the bound");
        }
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stream);
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buffer);
        buffer = nullptr;
    }
    return buffer;
}

void dropBuffer(fz_context *ctx, fz_buffer *buffer)
{
    fz_try(ctx)
        fz_drop_buffer(ctx, buffer);
    fz_catch(ctx) {
        // nothing to undo
    }
}

// Renames, in the resource dictionary `resources`, every key that is one of
// the `count` cut names to its short name, unless that name is already taken
// by something else; marks in `renamed` each cut name now short there.
// Throws on MuPDF failures.
void renameKeys(fz_context *ctx, pdf_obj *resources, const Cut *cuts, int count, char *renamed)
{
    for (int c = 0; c < kCategories; ++c) {
        pdf_obj *names = pdf_dict_get(ctx, resources, category(c));
        if (!pdf_is_dict(ctx, names))
            continue;
        // Keys are renamed after the walk, which renaming would upset.
        int found[kMostNames];
        int hits = 0;
        const int length = pdf_dict_len(ctx, names);
        for (int i = 0; i < length && hits < int(kMostNames); ++i) {
            const char *key = pdf_to_name(ctx, pdf_dict_get_key(ctx, names, i));
            if (std::strlen(key) != kMaxReadName)
                continue;
            const int at = findCut(cuts, count, key);
            if (at >= 0)
                found[hits++] = at;
        }
        for (int h = 0; h < hits; ++h) {
            const char *cut = cuts[found[h]].data();
            char name[20];
            shortName(cut, name);
            pdf_obj *value = pdf_dict_gets(ctx, names, cut);
            pdf_obj *taken = pdf_dict_gets(ctx, names, name);
            if (taken && pdf_objcmp(ctx, taken, value) != 0)
                continue;
            pdf_dict_puts(ctx, names, name, value);
            pdf_dict_dels(ctx, names, cut);
            renamed[found[h]] = 1;
        }
    }
}

// Object `num`, when its dictionary has resources, with their cut keys
// renamed; resource dictionaries that are objects of their own are renamed
// once (`seen`, by number).
void renameInObject(fz_context *ctx, pdf_document *doc, int num, const Cut *cuts, int count, char *renamed,
                    char *seen, int length)
{
    pdf_obj *obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, doc, num);
        pdf_obj *resources = pdf_dict_get(ctx, obj, PDF_NAME(Resources));
        const int own = pdf_is_indirect(ctx, resources) ? pdf_to_num(ctx, resources) : 0;
        const bool first = own <= 0 || own >= length || !seen[own];
        if (own > 0 && own < length)
            seen[own] = 1;
        if (first && pdf_is_dict(ctx, resources))
            renameKeys(ctx, resources, cuts, count, renamed);
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, obj);
    fz_catch(ctx) {
        // left as it is
    }
}

// Replaces the data of stream `num` with `data`, Flate-encoded. 1 when done.
int replaceContent(fz_context *ctx, pdf_document *doc, int num, const std::string *data)
{
    int done = 0;
    fz_var(done);
    fz_buffer *plain = nullptr;
    fz_var(plain);
    fz_buffer *encoded = nullptr;
    fz_var(encoded);
    pdf_obj *ref = nullptr;
    fz_var(ref);
    fz_try(ctx) {
        plain = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(data->data()),
                                               data->size());
        size_t length = 0;
        unsigned char *deflated = fz_new_deflated_data_from_buffer(ctx, &length, plain, FZ_DEFLATE_DEFAULT);
        encoded = fz_new_buffer_from_data(ctx, deflated, length);
        ref = pdf_new_indirect(ctx, doc, num, 0);
        pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_dict_del(ctx, ref, PDF_NAME(DecodeParms));
        pdf_dict_del(ctx, ref, PDF_NAME(DP));
        pdf_dict_del(ctx, ref, PDF_NAME(DL));
        pdf_update_stream(ctx, doc, ref, encoded, 1);
        done = 1;
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
        fz_drop_buffer(ctx, encoded);
        fz_drop_buffer(ctx, plain);
    }
    fz_catch(ctx)
        done = 0;
    return done;
}

// The long names that stream `num` uses, read whole; false when it cannot
// be read or holds too many.
bool readUses(fz_context *ctx, pdf_document *doc, int num, LongNames *names, std::string *data)
{
    fz_buffer *buffer = loadContent(ctx, doc, num);
    if (!buffer)
        return false;
    bool read = true;
    try {
        data->assign(reinterpret_cast<const char *>(buffer->data), buffer->len);
    } catch (const std::bad_alloc &) {
        read = false;
    }
    dropBuffer(ctx, buffer);
    if (!read)
        return false;
    ContentSyntax syntax(names);
    syntax.feed(reinterpret_cast<const unsigned char *>(data->data()), data->size());
    syntax.finish();
    return !names->overflow;
}

// What shortenLongNames does; throws std::bad_alloc.
int shortenNames(fz_context *ctx, pdf_document *doc, const std::vector<int> &streams)
{
    // The names that MuPDF cut, from every stream that uses one.
    std::vector<Cut> cuts;
    for (int num : streams) {
        LongNames names;
        std::string data;
        if (!readUses(ctx, doc, num, &names, &data))
            continue;
        for (const Use &use : names.uses) {
            if (!use.longer || cuts.size() >= kMostNames)
                continue;
            if (findCut(cuts.data(), int(cuts.size()), use.cut.data()) < 0)
                cuts.push_back(use.cut);
        }
    }
    if (cuts.empty())
        return 0;

    // Every resource dictionary that holds one renames it.
    const int length = xrefLength(ctx, doc);
    std::vector<char> seen(size_t(std::max(length, 0)));
    std::vector<char> renamed(cuts.size());
    for (int num = 1; num < length; ++num)
        renameInObject(ctx, doc, num, cuts.data(), int(cuts.size()), renamed.data(), seen.data(), length);

    // Every use of a renamed one takes the short name too, also one that
    // MuPDF already cut in contents it wrote.
    int changed = 0;
    std::vector<char> done(seen.size());
    for (int num : streams) {
        if (num <= 0 || num >= length || done[size_t(num)])
            continue;
        done[size_t(num)] = 1;
        LongNames names;
        std::string data;
        if (!readUses(ctx, doc, num, &names, &data))
            continue;
        std::string shortened;
        size_t from = 0;
        for (const Use &use : names.uses) {
            const int at = findCut(cuts.data(), int(cuts.size()), use.cut.data());
            if (at < 0 || !renamed[size_t(at)] || use.begin < from || use.end > data.size())
                continue;
            char name[20];
            shortName(cuts[size_t(at)].data(), name);
            shortened.append(data, from, use.begin - from);
            shortened += '/';
            shortened += name;
            from = use.end;
        }
        if (from == 0)
            continue;
        shortened.append(data, from, std::string::npos);
        changed += replaceContent(ctx, doc, num, &shortened);
    }
    return changed;
}

} // namespace

int shortenLongNames(fz_context *ctx, pdf_document *doc, const std::vector<int> &streams)
{
    int changed = 0;
    try {
        changed = shortenNames(ctx, doc, streams);
    } catch (const std::bad_alloc &) {
        // a stream left with its long names is no worse off: the key MuPDF
        // cut never matched them
    }
    return changed;
}

} // namespace pdfkit_mupdf
