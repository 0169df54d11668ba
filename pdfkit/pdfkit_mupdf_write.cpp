// Writing a document, and the objects MuPDF cannot read, which its writer
// stops at.

#include "pdfkit_mupdf_private.h"

#include "atomicfile.h"

namespace pdfkit_mupdf {

namespace {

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

// Entry 0 heads the free list, but a damaged cross-reference stream can
// declare it a compressed object, and the writer then tries to load it (seen
// in files with object streams inside object streams). No public function
// frees entry 0, so its private fields are set as a free head's are; 1 when
// the entry was changed.
int freeEntryZero(fz_context *ctx, pdf_document *doc, int length)
{
#if PDFKIT_MUPDF_PRIVATE_FIELDS
    int fixed = 0;
    fz_var(fixed);
    fz_try(ctx) {
        pdf_xref_entry *zero = length > 0 ? pdf_get_xref_entry_no_null(ctx, doc, 0) : nullptr;
        if (zero && zero->type != 'f' && zero->type != 0) {
            zero->type = 'f';
            zero->ofs = 0;
            zero->gen = 65535;
            fixed = 1;
        }
    }
    fz_catch(ctx)
        fixed = 0;
    return fixed;
#else
    (void)ctx;
    (void)doc;
    (void)length;
    return 0;
#endif
}

// MuPDF's writer stops at the first object it cannot load (a member of a
// missing object stream, for one). Such objects are turned into free entries,
// so that references to them read as null, as they already do for the
// viewer. Returns how many entries were changed.
int freeBrokenObjects(fz_context *ctx, pdf_document *doc)
{
    const int length = xrefLength(ctx, doc);
    int freed = freeEntryZero(ctx, doc, length);
    for (int num = 1; num < length; ++num)
        freed += freeIfBroken(ctx, doc, num);
    return freed;
}

// 1 when object `num` loads or is a free entry. The entry's type is a private
// field; elsewhere every entry is loaded, and MuPDF reads a free one as null.
int loadsOrIsFree(fz_context *ctx, pdf_document *doc, int num)
{
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
#if PDFKIT_MUPDF_PRIVATE_FIELDS
        pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
        if (entry->type == 'n' || entry->type == 'o')
            pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num));
#else
        pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num));
#endif
    }
    fz_catch(ctx)
        ok = 0;
    return ok;
}

} // namespace

int xrefLength(fz_context *ctx, pdf_document *doc)
{
    int length = 0;
    fz_var(length);
    fz_try(ctx)
        length = pdf_xref_len(ctx, doc);
    fz_catch(ctx)
        length = 0;
    return length;
}

// A page that loads can still have lost its fonts or pictures to an object
// MuPDF cannot read. The writer loads every object anyway and MuPDF keeps
// them, so the count costs little.
int countBrokenObjects(fz_context *ctx, pdf_document *doc)
{
    const int length = xrefLength(ctx, doc);
    int broken = 0;
    for (int num = 1; num < length; ++num)
        broken += !loadsOrIsFree(ctx, doc, num);
    return broken;
}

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

} // namespace pdfkit_mupdf
