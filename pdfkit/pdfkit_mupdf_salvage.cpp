// Salvage before a write: what damage left in streams, page contents and
// fonts is rewritten, so that the copy reads in any viewer as it does in
// MuPDF. A stream cut short or with one flipped byte keeps the damage in a
// byte-for-byte copy: qpdf and poppler refuse to decode it, and a font
// program that loses its end makes poppler draw none of the text set in it.

#include "pdfkit_mupdf_private.h"

#include "contentdrawing.h"
#include "contentsyntax.h"
#include "filterprobe.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include <zlib.h>

namespace pdfkit_mupdf {

namespace {

using pdfkit_core::ContentDrawing;
using pdfkit_core::ContentSyntax;
using pdfkit_core::LosslessFilter;
using Clock = std::chrono::steady_clock;

// Bounds of one salvage. A hostile file can hold millions of streams or a
// stream that inflates to gigabytes; whatever lies past a bound is copied as
// it is. The write itself must still fit in the job's time limit.
constexpr std::chrono::seconds kSalvageTime{15};
// Decoded bytes read to check one stream, and all of them.
constexpr size_t kMaxCheckedStream = size_t(256) << 20;
constexpr uint64_t kMaxCheckedTotal = uint64_t(2) << 30;
// A stream's raw data is read whole before it is decoded.
constexpr int64_t kMaxRawStream = int64_t(128) << 20;
// Decoded contents of a page that MuPDF's interpreter rewrites.
constexpr size_t kMaxRewrittenContents = size_t(32) << 20;
// Decoded bytes kept for one rewritten stream, and compressed bytes the
// rewritten streams hold together until the write.
constexpr size_t kMaxSalvagedStream = size_t(64) << 20;
constexpr size_t kMaxSalvagedTotal = size_t(256) << 20;
// Filters of one stream that are looked at.
constexpr int kMaxFilters = 8;
constexpr size_t kScratch = 64 * 1024;

struct Budget
{
    Clock::time_point deadline;
    uint64_t checked = 0; // decoded bytes read
    size_t held = 0; // compressed bytes of rewritten streams

    bool spent() const { return Clock::now() >= deadline || checked >= kMaxCheckedTotal; }
};

// What a salvage adds to the document: the one font dictionary lost fonts
// name, made on first use, and new page contents. Before the first of them
// the numbers the damaged file refers to are reserved, so that no dangling
// reference comes to name a new object; an intact file pays nothing.
struct NewObjects
{
    bool reserved = false;
    pdf_obj *standIn = nullptr;
};

void beforeNewObject(fz_context *ctx, pdf_document *doc, NewObjects *made)
{
    if (!made->reserved) {
        made->reserved = true;
        reserveReferencedNumbers(ctx, doc);
    }
}

// The filters of a stream: the lossless ones that come first, which are
// decoded, and the rest (a picture format), which is kept as it is.
struct Chain
{
    int lossless = 0;
    int total = 0;
    bool plain = true; // Flate alone, without a predictor: errors show in Damage
    pdf_obj *names[kMaxFilters] = {};
    pdf_obj *parms[kMaxFilters] = {};
};

enum class Kind { Lossless, Picture, Unknown };

Kind filterKind(fz_context *ctx, pdf_obj *name)
{
    static pdf_obj *const lossless[] = {PDF_NAME(FlateDecode), PDF_NAME(Fl),  PDF_NAME(LZWDecode),
                                        PDF_NAME(LZW),         PDF_NAME(ASCII85Decode), PDF_NAME(A85),
                                        PDF_NAME(ASCIIHexDecode), PDF_NAME(AHx), PDF_NAME(RunLengthDecode),
                                        PDF_NAME(RL)};
    static pdf_obj *const pictures[] = {PDF_NAME(DCTDecode), PDF_NAME(DCT), PDF_NAME(JPXDecode),
                                        PDF_NAME(JBIG2Decode), PDF_NAME(CCITTFaxDecode), PDF_NAME(CCF)};
    for (pdf_obj *known : lossless)
        if (pdf_name_eq(ctx, name, known))
            return Kind::Lossless;
    for (pdf_obj *known : pictures)
        if (pdf_name_eq(ctx, name, known))
            return Kind::Picture;
    return Kind::Unknown;
}

// Reads the filters of `dict`; false when the stream is not one to look at:
// a filter the kit does not know (a crypt filter, a misspelt name), data in
// an external file, nothing lossless to decode. Throws on MuPDF failures.
bool readChain(fz_context *ctx, pdf_obj *dict, Chain *chain)
{
    *chain = Chain();
    if (pdf_dict_get(ctx, dict, PDF_NAME(F)))
        return false;
    pdf_obj *filters = pdf_dict_geta(ctx, dict, PDF_NAME(Filter), PDF_NAME(F));
    pdf_obj *parms = pdf_dict_geta(ctx, dict, PDF_NAME(DecodeParms), PDF_NAME(DP));
    if (pdf_is_name(ctx, filters)) {
        chain->total = 1;
        chain->names[0] = filters;
        chain->parms[0] = pdf_is_dict(ctx, parms) ? parms : nullptr;
    } else if (pdf_is_array(ctx, filters)) {
        chain->total = pdf_array_len(ctx, filters);
        if (chain->total > kMaxFilters)
            return false;
        for (int i = 0; i < chain->total; ++i) {
            chain->names[i] = pdf_array_get(ctx, filters, i);
            pdf_obj *p = pdf_is_array(ctx, parms) ? pdf_array_get(ctx, parms, i) : (i == 0 ? parms : nullptr);
            chain->parms[i] = pdf_is_dict(ctx, p) ? p : nullptr;
        }
    } else {
        return false; // unfiltered data decodes as it is
    }
    for (int i = 0; i < chain->total; ++i) {
        const Kind kind = pdf_is_name(ctx, chain->names[i]) ? filterKind(ctx, chain->names[i]) : Kind::Unknown;
        if (kind == Kind::Unknown)
            return false;
        if (kind == Kind::Picture)
            break;
        chain->lossless = i + 1;
        chain->plain = chain->plain
            && (pdf_name_eq(ctx, chain->names[i], PDF_NAME(FlateDecode))
                || pdf_name_eq(ctx, chain->names[i], PDF_NAME(Fl)))
            && pdf_dict_get_int(ctx, chain->parms[i], PDF_NAME(Predictor)) <= 1;
    }
    return chain->lossless > 0;
}

// ---------------------------------------------------------------------------
// Garbled filter names

// The name of a filter the kit, MuPDF or a viewer knows; a stream that names
// one is never renamed.
bool knownFilter(fz_context *ctx, pdf_obj *name)
{
    return filterKind(ctx, name) != Kind::Unknown || pdf_name_eq(ctx, name, PDF_NAME(Crypt));
}

pdf_obj *filterName(LosslessFilter filter)
{
    switch (filter) {
    case LosslessFilter::Flate: return PDF_NAME(FlateDecode);
    case LosslessFilter::Lzw: return PDF_NAME(LZWDecode);
    case LosslessFilter::AsciiHex: return PDF_NAME(ASCIIHexDecode);
    case LosslessFilter::Ascii85: return PDF_NAME(ASCII85Decode);
    case LosslessFilter::RunLength: return PDF_NAME(RunLengthDecode);
    case LosslessFilter::None: break;
    }
    return nullptr;
}

// A stream whose one filter has a name no reader knows (/FlateDecod#ec, a
// flipped bit) is shown as nothing by other viewers, while MuPDF reads its
// data undecoded. When its raw data decodes under exactly one standard
// lossless filter, the filter takes that name; its parameters stay. 1 when
// renamed.
int mendFilterName(fz_context *ctx, pdf_document *doc, int num, Budget *budget)
{
    int mended = 0;
    fz_var(mended);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_buffer *raw = nullptr;
    fz_var(raw);
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, num);
        pdf_obj *filters = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
        const bool array = pdf_is_array(ctx, filters);
        pdf_obj *name = array && pdf_array_len(ctx, filters) == 1 ? pdf_array_get(ctx, filters, 0) : filters;
        if (pdf_is_name(ctx, name) && !knownFilter(ctx, name) && !pdf_dict_get(ctx, dict, PDF_NAME(F))
            && pdf_obj_num_is_stream(ctx, doc, num)
            && pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length))) <= kMaxRawStream && !budget->spent()) {
            raw = pdf_load_raw_stream_number(ctx, doc, num);
            if (int64_t(raw->len) <= kMaxRawStream) {
                pdf_obj *parms = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
                if (pdf_is_array(ctx, parms))
                    parms = pdf_array_get(ctx, parms, 0);
                pdf_obj *early = pdf_dict_get(ctx, parms, PDF_NAME(EarlyChange));
                budget->checked += raw->len;
                pdf_obj *sole = filterName(pdfkit_core::soleLosslessFilter(raw->data, raw->len,
                                                                           !early || pdf_to_int(ctx, early) != 0,
                                                                           kMaxCheckedStream));
                if (sole && array)
                    pdf_array_put(ctx, filters, 0, sole);
                else if (sole)
                    pdf_dict_put(ctx, dict, PDF_NAME(Filter), sole);
                mended = sole ? 1 : 0;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, raw);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
        mended = 0;
    return mended;
}

// ---------------------------------------------------------------------------
// Decoding

// Where a decode went wrong: set by the kit's own inflate, which MuPDF's
// filters do not report to.
struct Damage
{
    int found = 0;
};

// Inflates as MuPDF's Flate filter does, except at an error: MuPDF throws
// away the piece it was decoding (up to 4 KiB, all of a short content
// stream) and throws, while this ends the stream with every byte zlib
// produced before the error and notes the damage.
struct Inflate
{
    fz_stream *in;
    z_stream z;
    Damage *damage;
    int ended;
    unsigned char buffer[16 * 1024];
};

void *inflateAlloc(void *opaque, unsigned int items, unsigned int size)
{
    if (size != 0 && items > SIZE_MAX / size)
        return nullptr;
    return fz_malloc_no_throw(static_cast<fz_context *>(opaque), size_t(items) * size);
}

void inflateFree(void *opaque, void *address)
{
    fz_free(static_cast<fz_context *>(opaque), address);
}

int nextInflated(fz_context *ctx, fz_stream *stm, size_t)
{
    auto *state = static_cast<Inflate *>(stm->state);
    if (state->ended)
        return EOF;
    z_stream &z = state->z;
    z.next_out = state->buffer;
    z.avail_out = sizeof state->buffer;
    while (z.avail_out > 0) {
        z.avail_in = uInt(std::min<size_t>(fz_available(ctx, state->in, 1), UINT_MAX));
        z.next_in = state->in->rp;
        if (z.avail_in == 0) {
            // The data ends before the zlib stream does: cut short.
            state->damage->found = 1;
            state->ended = 1;
            break;
        }
        const int code = inflate(&z, Z_SYNC_FLUSH);
        state->in->rp = state->in->wp - z.avail_in;
        if (code == Z_STREAM_END) {
            state->ended = 1;
            break;
        }
        if (code != Z_OK) {
            // A data error, a bad checksum: what came before is kept.
            state->damage->found = 1;
            state->ended = 1;
            break;
        }
    }
    const size_t produced = sizeof state->buffer - z.avail_out;
    stm->rp = state->buffer;
    stm->wp = state->buffer + produced;
    stm->pos += int64_t(produced);
    if (produced == 0)
        return EOF;
    return *stm->rp++;
}

void dropInflate(fz_context *ctx, void *opaque)
{
    auto *state = static_cast<Inflate *>(opaque);
    inflateEnd(&state->z);
    fz_drop_stream(ctx, state->in);
    fz_free(ctx, state);
}

// Keeps `in`; throws on MuPDF failures.
fz_stream *openInflate(fz_context *ctx, fz_stream *in, Damage *damage)
{
    auto *state = static_cast<Inflate *>(fz_calloc(ctx, 1, sizeof(Inflate)));
    state->z.zalloc = inflateAlloc;
    state->z.zfree = inflateFree;
    state->z.opaque = ctx;
    if (inflateInit(&state->z) != Z_OK) {
        fz_free(ctx, state);
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot start inflate");
    }
    state->in = fz_keep_stream(ctx, in);
    state->damage = damage;
    // fz_new_stream drops the state even when it fails.
    return fz_new_stream(ctx, state, nextInflated, dropInflate);
}

// One lossless filter over `in`, as MuPDF builds it for the same name and
// parameters (Flate by the kit's own inflate). Keeps `in`; throws on MuPDF
// failures.
fz_stream *openFilter(fz_context *ctx, fz_stream *in, pdf_obj *name, pdf_obj *parms, Damage *damage)
{
    const int predictor = pdf_dict_get_int(ctx, parms, PDF_NAME(Predictor));
    const int columns = pdf_dict_get_int(ctx, parms, PDF_NAME(Columns));
    const int colors = pdf_dict_get_int(ctx, parms, PDF_NAME(Colors));
    const int bpc = pdf_dict_get_int(ctx, parms, PDF_NAME(BitsPerComponent));
    fz_stream *decoded = nullptr;
    if (pdf_name_eq(ctx, name, PDF_NAME(FlateDecode)) || pdf_name_eq(ctx, name, PDF_NAME(Fl))) {
        decoded = openInflate(ctx, in, damage);
    } else if (pdf_name_eq(ctx, name, PDF_NAME(LZWDecode)) || pdf_name_eq(ctx, name, PDF_NAME(LZW))) {
        pdf_obj *early = pdf_dict_get(ctx, parms, PDF_NAME(EarlyChange));
        decoded = fz_open_lzwd(ctx, in, early ? pdf_to_int(ctx, early) : 1, 9, 0, 0);
    } else if (pdf_name_eq(ctx, name, PDF_NAME(ASCII85Decode)) || pdf_name_eq(ctx, name, PDF_NAME(A85))) {
        return fz_open_a85d(ctx, in);
    } else if (pdf_name_eq(ctx, name, PDF_NAME(ASCIIHexDecode)) || pdf_name_eq(ctx, name, PDF_NAME(AHx))) {
        return fz_open_ahxd(ctx, in);
    } else {
        return fz_open_rld(ctx, in);
    }
    if (predictor <= 1)
        return decoded;
    fz_stream *predicted = nullptr;
    fz_try(ctx)
        predicted = fz_open_predict(ctx, decoded, predictor, columns, colors, bpc);
    fz_always(ctx)
        fz_drop_stream(ctx, decoded);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return predicted;
}

// The lossless filters of `chain` over `raw`, which is kept. Throws on
// MuPDF failures.
fz_stream *openLossless(fz_context *ctx, fz_stream *raw, const Chain *chain, Damage *damage)
{
    fz_stream *stream = fz_keep_stream(ctx, raw);
    fz_var(stream);
    fz_try(ctx) {
        for (int i = 0; i < chain->lossless; ++i) {
            fz_stream *next = openFilter(ctx, stream, chain->names[i], chain->parms[i], damage);
            fz_drop_stream(ctx, stream);
            stream = next;
        }
    }
    fz_catch(ctx) {
        fz_drop_stream(ctx, stream);
        fz_rethrow(ctx);
    }
    return stream;
}

// The raw (decrypted) data of stream `num` as the writer copies it, read as
// it is needed. MuPDF warns while it reads a stream whose /Length is wrong,
// which says nothing about its filters; where the check counts MuPDF's
// warnings (`whole`), the data is read whole first, and a stream larger than
// a salvage reads is left alone (null). Throws on MuPDF failures.
fz_stream *openRaw(fz_context *ctx, pdf_document *doc, int num, pdf_obj *dict, bool whole)
{
    if (!whole)
        return pdf_open_raw_stream_number(ctx, doc, num);
    if (pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length))) > kMaxRawStream)
        return nullptr;
    fz_buffer *raw = pdf_load_raw_stream_number(ctx, doc, num);
    fz_stream *stream = nullptr;
    fz_try(ctx) {
        if (int64_t(raw->len) <= kMaxRawStream)
            stream = fz_open_buffer(ctx, raw);
    }
    fz_always(ctx)
        fz_drop_buffer(ctx, raw);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return stream;
}

enum class Decoding { Clean, Damaged, Unchecked };

// Whether stream `num` is one to look at, whether it is a picture, and
// whether it holds contents (a form's, a tiling pattern's). Object and
// cross-reference streams are left out: the writer unpacks the first and
// writes its own table. False for anything else.
int streamToLook(fz_context *ctx, pdf_document *doc, int num, bool *picture, bool *content)
{
    int look = 0;
    fz_var(look);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_try(ctx) {
        if (pdf_obj_num_is_stream(ctx, doc, num)) {
            dict = pdf_load_object(ctx, doc, num);
            pdf_obj *type = pdf_dict_get(ctx, dict, PDF_NAME(Type));
            look = !pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) && !pdf_name_eq(ctx, type, PDF_NAME(XRef));
            pdf_obj *subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
            *picture = pdf_name_eq(ctx, subtype, PDF_NAME(Image));
            *content = pdf_name_eq(ctx, subtype, PDF_NAME(Form))
                || pdf_dict_get_int(ctx, dict, PDF_NAME(PatternType)) == 1;
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, dict);
    fz_catch(ctx)
        look = 0;
    return look;
}

// Decodes the lossless filters of stream `num` into `scratch`, feeding what
// decodes to `syntax` when given, and tells whether a filter reported an
// error: the kit's inflate notes it, MuPDF's other filters warn where they
// stop early and throw where they cannot go on. Streams past a bound, and
// streams whose filters cannot even be set up, are left unchecked. Adds the
// bytes decoded to *decoded.
Decoding checkStream(fz_context *ctx, pdf_document *doc, int num, Reports *reports, unsigned char *scratch,
                     ContentSyntax *syntax, Budget *budget, size_t *decoded)
{
    Decoding decoding = Decoding::Unchecked;
    fz_var(decoding);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_stream *raw = nullptr;
    fz_var(raw);
    fz_stream *stream = nullptr;
    fz_var(stream);
    int reading = 0;
    fz_var(reading);
    Damage damage;
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, num);
        Chain chain;
        const bool filtered = readChain(ctx, dict, &chain);
        const bool unfiltered = !filtered && !pdf_dict_get(ctx, dict, PDF_NAME(Filter))
            && !pdf_dict_get(ctx, dict, PDF_NAME(F));
        if (filtered || (syntax && unfiltered)) {
            // Unfiltered contents are read for their syntax alone.
            raw = openRaw(ctx, doc, num, dict, filtered && !chain.plain);
            if (raw) {
                // A repeated message reaches the callback only after a flush.
                fz_flush_warnings(ctx);
                const unsigned long before = reports->count;
                stream = filtered ? openLossless(ctx, raw, &chain, &damage) : fz_keep_stream(ctx, raw);
                reading = 1;
                size_t total = 0;
                size_t n = 0;
                bool complete = true;
                while ((n = fz_read(ctx, stream, scratch, kScratch)) > 0) {
                    total += n;
                    *decoded += n;
                    budget->checked += n;
                    if (syntax)
                        syntax->feed(scratch, n);
                    if (total > kMaxCheckedStream || budget->spent()) {
                        complete = false;
                        break;
                    }
                }
                reading = 0;
                fz_flush_warnings(ctx);
                if (damage.found || (filtered && !chain.plain && reports->count != before))
                    decoding = Decoding::Damaged;
                else if (complete)
                    decoding = Decoding::Clean;
            }
        } else if (unfiltered) {
            decoding = Decoding::Clean; // nothing to decode
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stream);
        fz_drop_stream(ctx, raw);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        // Running out of memory tells nothing about the data.
        decoding = reading && fz_caught(ctx) != FZ_ERROR_MEMORY ? Decoding::Damaged : Decoding::Unchecked;
    }
    return decoding;
}

// Reads `stream` into `decoded` until it ends, fails or reaches the bound;
// 1 when it ended or failed, 0 past the bound. Throws when `decoded` cannot
// grow.
int readWhatDecodes(fz_context *ctx, fz_stream *stream, fz_buffer *decoded)
{
    int within = 1;
    fz_var(within);
    fz_try(ctx) {
        for (;;) {
            if (decoded->len >= kMaxSalvagedStream) {
                within = 0;
                break;
            }
            if (decoded->cap - decoded->len < kScratch)
                fz_resize_buffer(ctx, decoded, std::min(kMaxSalvagedStream, decoded->len + std::max(kScratch, decoded->len)));
            const size_t room = std::min(decoded->cap, kMaxSalvagedStream) - decoded->len;
            const size_t n = fz_read(ctx, stream, decoded->data + decoded->len, room);
            if (n == 0)
                break;
            decoded->len += n;
        }
    }
    fz_catch(ctx) {
        // The data error ends the stream; what came before it is kept.
        if (fz_caught(ctx) == FZ_ERROR_MEMORY)
            fz_rethrow(ctx);
    }
    return within;
}

// The stream dictionary's filters after a rewrite: Flate, then the picture
// filters that were not decoded, with their parameters. The new arrays hold
// the kept names and parameters before the old ones are replaced.
void setSalvagedFilters(fz_context *ctx, pdf_document *doc, pdf_obj *dict, const Chain *chain)
{
    const int kept = chain->total - chain->lossless;
    if (kept == 0) {
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
    } else {
        pdf_obj *filters = pdf_new_array(ctx, doc, kept + 1);
        pdf_obj *parms = nullptr;
        fz_var(parms);
        fz_try(ctx) {
            pdf_array_push(ctx, filters, PDF_NAME(FlateDecode));
            bool anyParms = false;
            for (int i = chain->lossless; i < chain->total; ++i) {
                pdf_array_push(ctx, filters, chain->names[i]);
                anyParms = anyParms || chain->parms[i];
            }
            if (anyParms) {
                parms = pdf_new_array(ctx, doc, kept + 1);
                pdf_array_push(ctx, parms, PDF_NULL);
                for (int i = chain->lossless; i < chain->total; ++i)
                    pdf_array_push(ctx, parms, chain->parms[i] ? chain->parms[i] : PDF_NULL);
            }
            pdf_dict_put(ctx, dict, PDF_NAME(Filter), filters);
            if (parms)
                pdf_dict_put(ctx, dict, PDF_NAME(DecodeParms), parms);
            else
                pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, parms);
            pdf_drop_obj(ctx, filters);
        }
        fz_catch(ctx)
            fz_rethrow(ctx);
    }
    // MuPDF also reads the inline-picture abbreviation; the decoded length
    // no longer holds.
    pdf_dict_del(ctx, dict, PDF_NAME(DP));
    pdf_dict_del(ctx, dict, PDF_NAME(DL));
}

// Rewrites stream `num` with what its lossless filters decode before their
// error, Flate-encoded, and the picture filters after them. 1 when it was
// rewritten; 0 when it was left as it is (past a bound, or on a failure).
int salvageStream(fz_context *ctx, pdf_document *doc, int num, Budget *budget)
{
    int salvaged = 0;
    fz_var(salvaged);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    pdf_obj *ref = nullptr;
    fz_var(ref);
    fz_stream *raw = nullptr;
    fz_var(raw);
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_buffer *decoded = nullptr;
    fz_var(decoded);
    fz_buffer *encoded = nullptr;
    fz_var(encoded);
    Damage damage;
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, num);
        Chain chain;
        if (readChain(ctx, dict, &chain))
            raw = openRaw(ctx, doc, num, dict, false);
        if (raw) {
            stream = openLossless(ctx, raw, &chain, &damage);
            const int64_t rawLength = pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length)));
            const size_t guess = rawLength > 0 && rawLength < int64_t(kMaxSalvagedStream) ? 3 * size_t(rawLength) : 0;
            decoded = fz_new_buffer(ctx, std::min(kMaxSalvagedStream, std::max(kScratch, guess)));
            if (readWhatDecodes(ctx, stream, decoded)) {
                size_t length = 0;
                unsigned char *data = fz_new_deflated_data_from_buffer(ctx, &length, decoded, FZ_DEFLATE_DEFAULT);
                encoded = fz_new_buffer_from_data(ctx, data, length);
                if (budget->held + length <= kMaxSalvagedTotal) {
                    budget->held += length;
                    setSalvagedFilters(ctx, doc, dict, &chain);
                    ref = pdf_new_indirect(ctx, doc, num, 0);
                    pdf_update_stream(ctx, doc, ref, encoded, 1);
                    salvaged = 1;
                }
            }
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, encoded);
        fz_drop_buffer(ctx, decoded);
        fz_drop_stream(ctx, stream);
        fz_drop_stream(ctx, raw);
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
        salvaged = 0;
    return salvaged;
}

// ---------------------------------------------------------------------------
// Page contents

// Whether `obj` is a stream; false also when it cannot be read.
int isStream(fz_context *ctx, pdf_obj *obj)
{
    int stream = 0;
    fz_var(stream);
    fz_try(ctx)
        stream = pdf_is_stream(ctx, obj);
    fz_catch(ctx)
        stream = 0;
    return stream;
}

// The content streams of page `index`, in order, into `nums` (the first
// `most` of them); their count. A /Contents entry that is no stream, which MuPDF
// skips and qpdf reports as an error, is dropped from the page: *cut is set
// then. -1 when the page cannot be read.
int pageContents(fz_context *ctx, pdf_document *doc, int index, int *nums, int most, int *cut)
{
    int count = 0;
    fz_var(count);
    pdf_obj *kept = nullptr;
    fz_var(kept);
    *cut = 0;
    fz_try(ctx) {
        pdf_obj *page = pdf_lookup_page_obj(ctx, doc, index);
        pdf_obj *contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        if (pdf_is_array(ctx, contents)) {
            const int length = pdf_array_len(ctx, contents);
            for (int i = 0; i < length; ++i) {
                pdf_obj *item = pdf_array_get(ctx, contents, i);
                if (isStream(ctx, item)) {
                    if (count < most)
                        nums[count] = pdf_to_num(ctx, item);
                    ++count;
                }
            }
            if (count < length) {
                kept = pdf_new_array(ctx, doc, count);
                for (int i = 0; i < length; ++i) {
                    pdf_obj *item = pdf_array_get(ctx, contents, i);
                    if (isStream(ctx, item))
                        pdf_array_push(ctx, kept, item);
                }
                if (count > 0)
                    pdf_dict_put(ctx, page, PDF_NAME(Contents), kept);
                else
                    pdf_dict_del(ctx, page, PDF_NAME(Contents));
                *cut = 1;
            }
        } else if (isStream(ctx, contents)) {
            nums[0] = pdf_to_num(ctx, contents);
            count = 1;
        } else if (contents) {
            pdf_dict_del(ctx, page, PDF_NAME(Contents));
            *cut = 1;
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, kept);
    fz_catch(ctx)
        count = -1;
    return count;
}

// MuPDF 1.21 writes an inline picture's predictor parameters as it read them,
// 0 for those the dictionary left out, and other readers take a 0 for a
// value: poppler then draws the picture wrong. They are filled with their
// defaults before the picture is written.
std::atomic<decltype(pdf_processor::op_BI)> writeInlinePicture{nullptr};

void writeInlinePictureWithDefaults(fz_context *ctx, pdf_processor *proc, fz_image *image, const char *colorspace)
{
    fz_compressed_buffer *compressed = image ? fz_compressed_image_buffer(ctx, image) : nullptr;
    if (compressed) {
        fz_compression_params &params = compressed->params;
        if (params.type == FZ_IMAGE_FLATE && params.u.flate.predictor > 1) {
            params.u.flate.colors = params.u.flate.colors > 0 ? params.u.flate.colors : 1;
            params.u.flate.bpc = params.u.flate.bpc > 0 ? params.u.flate.bpc : 8;
            params.u.flate.columns = params.u.flate.columns > 0 ? params.u.flate.columns : 1;
        } else if (params.type == FZ_IMAGE_LZW && params.u.lzw.predictor > 1) {
            params.u.lzw.colors = params.u.lzw.colors > 0 ? params.u.lzw.colors : 1;
            params.u.lzw.bpc = params.u.lzw.bpc > 0 ? params.u.lzw.bpc : 8;
            params.u.lzw.columns = params.u.lzw.columns > 0 ? params.u.lzw.columns : 1;
        }
    }
    writeInlinePicture.load()(ctx, proc, image, colorspace);
}

// The resources a page's contents name, for ContentDrawing: a Do or sh whose
// resource is missing draws nothing in any viewer.
struct ResourceLookup
{
    fz_context *ctx;
    pdf_obj *resources;
};

bool resourceExists(void *opaque, char kind, const char *name, size_t length)
{
    const auto *lookup = static_cast<const ResourceLookup *>(opaque);
    fz_context *ctx = lookup->ctx;
    char key[pdfkit_core::kMaxReadName + 1];
    length = std::min(length, pdfkit_core::kMaxReadName);
    std::memcpy(key, name, length);
    key[length] = '\0';
    int exists = 0;
    fz_var(exists);
    fz_try(ctx) {
        pdf_obj *kindDict = pdf_dict_get(ctx, lookup->resources, kind == 'x' ? PDF_NAME(XObject) : PDF_NAME(Shading));
        pdf_obj *resource = pdf_dict_gets(ctx, kindDict, key);
        exists = kind == 'x' ? pdf_is_stream(ctx, resource) : pdf_is_dict(ctx, resource);
    }
    fz_catch(ctx)
        exists = 0;
    return exists != 0;
}

// Stream `num` decoded as it now stands, fed to `syntax`; where it stops
// decoding, what it gave was fed.
void feedStream(fz_context *ctx, pdf_document *doc, int num, ContentSyntax *syntax, unsigned char *scratch,
                Budget *budget)
{
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        stream = pdf_open_stream_number(ctx, doc, num);
        size_t n = 0;
        while ((n = fz_read(ctx, stream, scratch, kScratch)) > 0) {
            budget->checked += n;
            syntax->feed(scratch, n);
            if (budget->spent())
                break;
        }
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stream);
    fz_catch(ctx) {
        // what decoded was fed
    }
}

// The `count` content streams `nums` of page `index` decoded as they now
// stand, fed in order to `syntax` (which reads on past errors when it has a
// reader of tokens); a stream that stops decoding gives what it gave. The
// page's resources go to *lookup. Bounded by the budget.
void readContents(fz_context *ctx, pdf_document *doc, int index, const int *nums, int count, ContentSyntax *syntax,
                  ResourceLookup *lookup, unsigned char *scratch, Budget *budget)
{
    fz_try(ctx) {
        pdf_obj *page = pdf_lookup_page_obj(ctx, doc, index);
        lookup->resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    }
    fz_catch(ctx)
        lookup->resources = nullptr;
    for (int i = 0; i < count && !budget->spent(); ++i) {
        feedStream(ctx, doc, nums[i], syntax, scratch, budget);
        syntax->endStream();
    }
}

// Page `index` read by MuPDF's interpreter and written back as the operators
// it understood, in a new Flate stream that replaces the page's contents:
// unknown operators, broken strings and inline pictures are left out, a Q
// without its q is dropped and every q gets its Q. The new contents are fed
// to `syntax`, which notes the fonts they select, and whose reader of tokens
// `drawn` notes what they draw: the rewrite is taken only where that holds
// all that `original` noted of the contents as they stand, since MuPDF
// drops what it cannot parse whole (an array with an operator inside) where
// other viewers draw it. 1 when rewritten.
int rewriteContents(fz_context *ctx, pdf_document *doc, int index, Budget *budget, NewObjects *made,
                    ContentSyntax *syntax, ContentDrawing *original, ContentDrawing *drawn, int *num)
{
    int rewritten = 0;
    fz_var(rewritten);
    fz_buffer *written = nullptr;
    fz_var(written);
    pdf_processor *processor = nullptr;
    fz_var(processor);
    fz_buffer *encoded = nullptr;
    fz_var(encoded);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    pdf_obj *stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        pdf_obj *page = pdf_lookup_page_obj(ctx, doc, index);
        written = fz_new_buffer(ctx, 4096);
        processor = pdf_new_buffer_processor(ctx, written, 0);
        writeInlinePicture.store(processor->op_BI);
        processor->op_BI = writeInlinePictureWithDefaults;
        pdf_process_contents(ctx, processor, doc, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                             pdf_dict_get(ctx, page, PDF_NAME(Contents)), nullptr);
        pdf_close_processor(ctx, processor);
        size_t length = 0;
        unsigned char *data = fz_new_deflated_data_from_buffer(ctx, &length, written, FZ_DEFLATE_DEFAULT);
        encoded = fz_new_buffer_from_data(ctx, data, length);
        syntax->feed(written->data, written->len);
        syntax->finish();
        if (budget->held + length <= kMaxSalvagedTotal && ContentDrawing::keepsAll(*original, *drawn)) {
            budget->held += length;
            beforeNewObject(ctx, doc, made);
            dict = pdf_new_dict(ctx, doc, 2);
            pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
            stream = pdf_add_stream(ctx, doc, encoded, dict, 1);
            pdf_dict_put(ctx, page, PDF_NAME(Contents), stream);
            *num = pdf_to_num(ctx, stream);
            rewritten = 1;
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, stream);
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, encoded);
        pdf_drop_processor(ctx, processor);
        fz_drop_buffer(ctx, written);
    }
    fz_catch(ctx)
        rewritten = 0;
    return rewritten;
}

// ---------------------------------------------------------------------------
// Fonts

// The one font dictionary lost fonts name instead: Times-Roman, the font
// MuPDF draws their text in, so that other viewers draw it too. Made on
// first use; throws on MuPDF failures.
pdf_obj *standIn(fz_context *ctx, pdf_document *doc, NewObjects *made)
{
    if (!made->standIn) {
        beforeNewObject(ctx, doc, made);
        made->standIn = pdf_add_new_dict(ctx, doc, 3);
        pdf_dict_put(ctx, made->standIn, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, made->standIn, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(ctx, made->standIn, PDF_NAME(BaseFont), "Times-Roman");
    }
    return made->standIn;
}

bool isStandIn(fz_context *ctx, pdf_obj *obj, const NewObjects *made)
{
    return made->standIn && pdf_is_indirect(ctx, obj) && pdf_to_num(ctx, obj) == pdf_to_num(ctx, made->standIn);
}

// A font resource the damage took: no dictionary (its object lost), or a
// dictionary without the name of its kind or of its font (what is left of
// /BaseFont 12 0 R once object 12 is gone). Only a Type 3 font goes without
// /BaseFont. Throws on MuPDF failures.
bool fontIsLost(fz_context *ctx, pdf_obj *font, const NewObjects *made)
{
    if (isStandIn(ctx, font, made))
        return false;
    if (!pdf_is_dict(ctx, font))
        return true;
    pdf_obj *subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
    if (!pdf_is_name(ctx, subtype))
        return true;
    return !pdf_name_eq(ctx, subtype, PDF_NAME(Type3))
        && !pdf_is_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
}

// Lost fonts of page `index` name the stand-in instead: MuPDF draws their
// text in its stand-in for Times-Roman, other viewers draw none of it. So do
// the fonts its contents select that its resources lack (`selected`, when
// its contents were read whole): the page gets a /Font dictionary for them
// where it has none. The number of resources replaced or added.
int replaceLostFonts(fz_context *ctx, pdf_document *doc, int index, const ContentSyntax *selected, NewObjects *made)
{
    int replaced = 0;
    fz_var(replaced);
    pdf_obj *newResources = nullptr;
    fz_var(newResources);
    pdf_obj *newFonts = nullptr;
    fz_var(newFonts);
    fz_try(ctx) {
        pdf_obj *page = pdf_lookup_page_obj(ctx, doc, index);
        pdf_obj *resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        if (!pdf_is_dict(ctx, resources) || isStandIn(ctx, resources, made))
            resources = nullptr;
        // A font dictionary or a stream where the font resources belong (the
        // stand-in itself, should a dangling reference name it) holds no
        // fonts.
        pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts) || pdf_is_stream(ctx, fonts) || isStandIn(ctx, fonts, made)
            || pdf_name_eq(ctx, pdf_dict_get(ctx, fonts, PDF_NAME(Type)), PDF_NAME(Font)))
            fonts = nullptr;
        const int count = pdf_dict_len(ctx, fonts);
        for (int i = 0; i < count; ++i) {
            if (fontIsLost(ctx, pdf_dict_get_val(ctx, fonts, i), made)) {
                pdf_dict_put(ctx, fonts, pdf_dict_get_key(ctx, fonts, i), standIn(ctx, doc, made));
                ++replaced;
            }
        }
        const int names = selected ? selected->fontCount() : 0;
        for (int i = 0; i < names; ++i) {
            if (fonts && pdf_dict_gets(ctx, fonts, selected->font(i)))
                continue;
            if (!fonts) {
                if (!resources) {
                    newResources = pdf_new_dict(ctx, doc, 1);
                    pdf_dict_put(ctx, page, PDF_NAME(Resources), newResources);
                    resources = newResources;
                }
                newFonts = pdf_new_dict(ctx, doc, names);
                pdf_dict_put(ctx, resources, PDF_NAME(Font), newFonts);
                fonts = newFonts;
            }
            pdf_dict_puts(ctx, fonts, selected->font(i), standIn(ctx, doc, made));
            ++replaced;
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, newFonts);
        pdf_drop_obj(ctx, newResources);
    }
    fz_catch(ctx) {
        // what was replaced stays replaced
    }
    return replaced;
}

void noteStream(std::vector<int> *streams, int num)
{
    try {
        streams->push_back(num);
    } catch (const std::bad_alloc &) {
        // its names stay as MuPDF reads them
    }
}

} // namespace

SalvageCounts salvageDocument(fz_context *ctx, pdf_document *doc, int pages, Reports *reports)
{
    SalvageCounts counts;
    Budget budget;
    budget.deadline = Clock::now() + kSalvageTime;
    const bool repaired = reports->count > 0;
    const int length = xrefLength(ctx, doc);
    std::vector<unsigned char> scratch;
    std::vector<char> seen; // streams looked at through the pages
    std::vector<std::pair<int, bool>> pictures; // and whether its filter was renamed
    std::vector<int> longNames; // content streams using names MuPDF may have cut
    try {
        scratch.resize(kScratch);
        seen.resize(size_t(std::max(length, 0)));
    } catch (const std::bad_alloc &) {
        return counts;
    }

    // Page contents: every stream of a page decoded in order, through one
    // syntax check per page, which also notes the fonts they select.
    constexpr int kMostStreams = 4096;
    std::vector<int> nums(kMostStreams);
    NewObjects made;
    for (int index = 0; index < pages && !budget.spent(); ++index) {
        int cut = 0;
        const int count = pageContents(ctx, doc, index, nums.data(), kMostStreams, &cut);
        if (count < 0) {
            counts.fonts += replaceLostFonts(ctx, doc, index, nullptr, &made);
            continue;
        }
        ContentSyntax syntax;
        bool checked = count <= kMostStreams;
        bool changed = cut != 0;
        size_t decoded = 0;
        for (int i = 0; i < std::min(count, kMostStreams); ++i) {
            const int num = nums[size_t(i)];
            const bool first = num > 0 && num < length && !seen[size_t(num)];
            const int renamed = first ? mendFilterName(ctx, doc, num, &budget) : 0;
            const Decoding decoding = checkStream(ctx, doc, num, reports, scratch.data(), &syntax, &budget, &decoded);
            if (decoding == Decoding::Unchecked)
                checked = false;
            if (first) {
                seen[size_t(num)] = 1;
                const int salvaged = decoding == Decoding::Damaged ? salvageStream(ctx, doc, num, &budget) : 0;
                counts.streams += renamed || salvaged;
            }
            syntax.endStream();
        }
        // The fonts come from contents read whole, rewritten where they
        // did not parse.
        const bool parses = syntax.finish();
        ContentDrawing drawn;
        ContentSyntax rewritten(&drawn);
        bool rewrite = false;
        if (checked && !parses && decoded <= kMaxRewrittenContents && !budget.spent()) {
            ResourceLookup lookup{ctx, nullptr};
            ContentDrawing original(resourceExists, &lookup);
            ContentSyntax reading(&original);
            readContents(ctx, doc, index, nums.data(), std::min(count, kMostStreams), &reading, &lookup,
                         scratch.data(), &budget);
            reading.finish();
            int num = 0;
            rewrite = !budget.spent()
                && rewriteContents(ctx, doc, index, &budget, &made, &rewritten, &original, &drawn, &num);
            if (rewrite && rewritten.longNames())
                noteStream(&longNames, num);
        }
        if (!rewrite && syntax.longNames())
            for (int i = 0; i < std::min(count, kMostStreams); ++i)
                noteStream(&longNames, nums[size_t(i)]);
        const ContentSyntax *selected = checked && parses ? &syntax : rewrite ? &rewritten : nullptr;
        counts.fonts += replaceLostFonts(ctx, doc, index, selected, &made);
        counts.contents += changed || rewrite;
    }

    // Every other stream, pictures last: they are decoded only where
    // something showed damage, since they take most of the time.
    for (int num = 1; num < length && !budget.spent(); ++num) {
        bool picture = false;
        bool content = false;
        if (seen[size_t(num)] || !streamToLook(ctx, doc, num, &picture, &content))
            continue;
        const int renamed = mendFilterName(ctx, doc, num, &budget);
        if (picture) {
            try {
                pictures.emplace_back(num, renamed != 0);
            } catch (const std::bad_alloc &) {
                counts.streams += renamed;
            }
            continue;
        }
        size_t decoded = 0;
        ContentSyntax syntax;
        const int salvaged = checkStream(ctx, doc, num, reports, scratch.data(), content ? &syntax : nullptr,
                                         &budget, &decoded)
                == Decoding::Damaged
            ? salvageStream(ctx, doc, num, &budget)
            : 0;
        counts.streams += renamed || salvaged;
        if (content && syntax.longNames())
            noteStream(&longNames, num);
    }
    pdf_drop_obj(ctx, made.standIn);
    if (!longNames.empty())
        counts.contents += shortenLongNames(ctx, doc, longNames);
    const bool damaged = repaired || counts.streams > 0 || counts.contents > 0
        || std::any_of(pictures.begin(), pictures.end(), [](const std::pair<int, bool> &p) { return p.second; });
    for (const auto &[num, renamed] : pictures) {
        size_t decoded = 0;
        const int salvaged = damaged && !budget.spent()
                && checkStream(ctx, doc, num, reports, scratch.data(), nullptr, &budget, &decoded)
                    == Decoding::Damaged
            ? salvageStream(ctx, doc, num, &budget)
            : 0;
        counts.streams += renamed || salvaged;
    }

    // Fonts, once their programs are salvaged: a program that lost its end
    // often still decodes, but no font loader reads it. Only where something
    // showed damage: an intact file is not searched for font descriptors.
    if (repaired || counts.streams > 0)
        counts.fonts += salvageFonts(ctx, doc, budget.deadline);
    return counts;
}

} // namespace pdfkit_mupdf
