// Writing a document, and the objects MuPDF cannot read, which its writer
// stops at.

#include "pdfkit_mupdf_private.h"

#include "atomicfile.h"

#include <optional>

#include <unistd.h>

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

// Whether an object in use has a generation above 0. MuPDF finds an object
// by its number alone, so a reference whose generation disagrees with the
// object's (a trailer naming "1 0 R" for "1 1 obj", as rebuilt files do)
// reads for MuPDF, and for qpdf and poppler names nothing: no catalog, no
// page. The generation is a private field; elsewhere every document is
// taken to have one.
int hasLaterGenerations(fz_context *ctx, pdf_document *doc)
{
#if PDFKIT_MUPDF_PRIVATE_FIELDS
    int later = 0;
    fz_var(later);
    fz_try(ctx) {
        const int length = pdf_xref_len(ctx, doc);
        for (int num = 1; num < length && !later; ++num) {
            const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
            // (For a member of an object stream the field holds its index.)
            later = entry->type == 'n' && entry->gen > 0;
        }
    }
    fz_catch(ctx)
        later = 1;
    return later;
#else
    (void)ctx;
    (void)doc;
    return 1;
#endif
}

// Writes `doc` into `out` and closes it; a protected document keeps the
// encryption its trailer names (restoreProtection), every other is written
// without any.
int writeDocument(fz_context *ctx, pdf_document *doc, fz_output *out, bool keepEncryption)
{
    int ok = 0;
    fz_var(ok);
    fz_try(ctx) {
        pdf_write_options opts = pdf_default_write_options;
        opts.do_incremental = 0; // a complete file with a fresh cross-reference table
        opts.do_garbage = 1; // drop objects nothing refers to, such as old page nodes
        // Numbered anew, every object gets generation 0 and every reference
        // names it as MuPDF read it. A protected document keeps its numbers:
        // its strings and streams are encrypted with them.
        if (!keepEncryption && hasLaterGenerations(ctx, doc))
            opts.do_garbage = 2;
        opts.do_clean = 0; // content streams are copied, not rewritten
        opts.do_sanitize = 0;
        opts.do_linear = 0;
        // Keeping encryption leaves the first /ID string alone and gives the
        // second a new value, as a new revision of the file should have.
        opts.do_encrypt = keepEncryption ? PDF_ENCRYPT_KEEP : PDF_ENCRYPT_NONE;
        pdf_write_document(ctx, doc, out, &opts);
        fz_close_output(ctx, out);
        ok = 1;
    }
    fz_catch(ctx)
        ok = 0;
    return ok;
}

int writeToSink(fz_context *ctx, pdf_document *doc, SaveSink *sink, bool keepEncryption)
{
    int ok = 0;
    fz_var(ok);
    fz_output *out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        out = fz_new_output(ctx, 64 * 1024, sink, sinkWrite, nullptr, nullptr);
        out->tell = sinkTell;
        ok = writeDocument(ctx, doc, out, keepEncryption);
    }
    fz_always(ctx)
        fz_drop_output(ctx, out);
    fz_catch(ctx)
        ok = 0;
    return ok;
}

// The written file read back from the start, through a descriptor of its
// own; null on failure.
fz_stream *openWritten(fz_context *ctx, const AtomicFile &file, int64_t length)
{
    const int fd = ::dup(file.descriptor());
    if (fd < 0)
        return nullptr;
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
        stream = openFileRange(ctx, fd, 0, length);
    fz_catch(ctx)
        stream = nullptr;
    return stream;
}

// Writes `doc` into memory; the written bytes, or null when the write
// failed.
fz_buffer *writeToMemory(fz_context *ctx, pdf_document *doc, bool keepEncryption)
{
    fz_buffer *buffer = nullptr;
    fz_var(buffer);
    fz_output *out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        buffer = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, buffer);
        if (!writeDocument(ctx, doc, out, keepEncryption)) {
            fz_drop_buffer(ctx, buffer);
            buffer = nullptr;
        }
    }
    fz_always(ctx)
        fz_drop_output(ctx, out);
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buffer);
        buffer = nullptr;
    }
    return buffer;
}

// A stream over `buffer`, which it keeps; null on failure.
fz_stream *openBuffer(fz_context *ctx, fz_buffer *buffer)
{
    fz_stream *stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
        stream = fz_open_buffer(ctx, buffer);
    fz_catch(ctx)
        stream = nullptr;
    return stream;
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

namespace {

// The write of saveDocument; without a `file` the copy goes into memory, only
// to be checked.
bool writeCopy(fz_context *ctx, pdf_document *doc, const Protection &protection, int pages, const char *file)
{
    const bool keep = protection.encrypt != nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (keep && !restoreProtection(ctx, doc, protection))
            return false;
        if (keep)
            mendEmptyStreams(ctx, doc);
        std::optional<AtomicFile> out;
        fz_buffer *memory = nullptr;
        CopyBytes bytes;
        bool written = false;
        if (file) {
            out.emplace(file);
            if (!out->open())
                return false;
            SaveSink sink;
            sink.file = &*out;
            written = writeToSink(ctx, doc, &sink, keep);
            bytes.fd = out->descriptor();
            bytes.length = sink.written;
        } else {
            memory = writeToMemory(ctx, doc, keep);
            written = memory != nullptr;
            if (memory) {
                bytes.data = memory->data;
                bytes.size = memory->len;
            }
        }
        if (written) {
            // A protected copy that the empty password would not open, or
            // that lost the owner's key or pages, is never placed; nor is a
            // copy of any other document that does not read whole.
            fz_stream *copy = !keep ? nullptr : memory ? openBuffer(ctx, memory) : openWritten(ctx, *out, bytes.length);
            const bool sound = (!keep || copyKeepsProtection(ctx, copy, protection, pages)) && copyIsSound(bytes, pages);
            fz_drop_buffer(ctx, memory); // does not throw
            return sound && (!out || out->commit());
        }
        // A temporary file goes with `out`.
        if (attempt == 0 && freeBrokenObjects(ctx, doc) == 0)
            return false;
    }
    return false;
}

} // namespace

bool saveDocument(fz_context *ctx, pdf_document *doc, const Protection &protection, int pages, const char *file)
{
    return file && *file && writeCopy(ctx, doc, protection, pages, file);
}

bool writesProtectedCopy(fz_context *ctx, pdf_document *doc, const Protection &protection, int pages)
{
    return protection.encrypt && writeCopy(ctx, doc, protection, pages, nullptr);
}

} // namespace pdfkit_mupdf
