// Numbers for new objects: MuPDF gives a new object the number
// pdf_xref_len(doc), which a damaged file may already refer to.

#include "pdfkit_mupdf_private.h"

#include <algorithm>

namespace pdfkit_mupdf {

namespace {

// Direct objects of real files nest a few levels; anything deeper is damage
// and is not followed.
constexpr int kMaxNesting = 256;

// The largest number `obj` refers to, directly or inside its arrays and
// dictionaries, into *largest; references are not followed. Numbers from
// `limit` on are past what is reserved and left out. Throws on MuPDF
// failures.
void largestReference(fz_context *ctx, pdf_obj *obj, int depth, int limit, int *largest)
{
    if (pdf_is_indirect(ctx, obj)) {
        const int num = pdf_to_num(ctx, obj);
        if (num < limit)
            *largest = std::max(*largest, num);
        return;
    }
    if (depth > kMaxNesting)
        return;
    if (pdf_is_array(ctx, obj)) {
        const int n = pdf_array_len(ctx, obj);
        for (int i = 0; i < n; ++i)
            largestReference(ctx, pdf_array_get(ctx, obj, i), depth + 1, limit, largest);
    } else if (pdf_is_dict(ctx, obj)) {
        const int n = pdf_dict_len(ctx, obj);
        for (int i = 0; i < n; ++i)
            largestReference(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1, limit, largest);
    }
}

// The same for object `num` (a stream's dictionary only), when it loads.
void largestReferenceOf(fz_context *ctx, pdf_document *doc, int num, int limit, int *largest)
{
    pdf_obj *obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, doc, num);
        largestReference(ctx, obj, 0, limit, largest);
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, obj);
    fz_catch(ctx) {
        // an object that does not load refers to nothing
    }
}

void largestReferenceOfTrailer(fz_context *ctx, pdf_document *doc, int limit, int *largest)
{
    fz_try(ctx)
        largestReference(ctx, pdf_trailer(ctx, doc), 0, limit, largest);
    fz_catch(ctx) {
        // nothing more to learn
    }
}

// Grows the cross-reference table with free entries until it has `length`
// of them; false when it could not.
bool growTo(fz_context *ctx, pdf_document *doc, int length)
{
    int grown = 1;
    fz_var(grown);
    fz_try(ctx) {
        while (pdf_xref_len(ctx, doc) < length)
            pdf_create_object(ctx, doc);
    }
    fz_catch(ctx)
        grown = 0;
    return grown != 0;
}

} // namespace

bool reserveReferencedNumbers(fz_context *ctx, pdf_document *doc)
{
    const int length = xrefLength(ctx, doc);
    if (length <= 0)
        return false;
    const int limit = int(std::min<int64_t>(int64_t(length) + kMaxReservedNumbers, int64_t(PDF_MAX_OBJECT_NUMBER) + 1));
    int largest = 0;
    largestReferenceOfTrailer(ctx, doc, limit, &largest);
    for (int num = 1; num < length; ++num)
        largestReferenceOf(ctx, doc, num, limit, &largest);
    return largest < length || growTo(ctx, doc, largest + 1);
}

} // namespace pdfkit_mupdf
