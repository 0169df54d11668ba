// Protected documents: what a document that opens with the empty password was
// protected with, putting that back before a write, and checking a copy.

#include "pdfkit_mupdf_private.h"

#include <cctype>
#include <cstring>

namespace pdfkit_mupdf {

namespace {

// An encryption dictionary is two levels deep (its crypt filters); anything
// deeper is not one.
constexpr int kMaxCompareDepth = 8;

// Whether `a` and `b` hold the same value, references followed, keys in any
// order. Throws on MuPDF failures.
bool sameValue(fz_context *ctx, pdf_obj *a, pdf_obj *b, int depth)
{
    a = pdf_resolve_indirect(ctx, a);
    b = pdf_resolve_indirect(ctx, b);
    if (depth > kMaxCompareDepth)
        return false;
    if (pdf_is_dict(ctx, a)) {
        const int n = pdf_dict_len(ctx, a);
        if (!pdf_is_dict(ctx, b) || pdf_dict_len(ctx, b) != n)
            return false;
        for (int i = 0; i < n; ++i)
            if (!sameValue(ctx, pdf_dict_get_val(ctx, a, i), pdf_dict_get(ctx, b, pdf_dict_get_key(ctx, a, i)),
                           depth + 1))
                return false;
        return true;
    }
    if (pdf_is_array(ctx, a)) {
        const int n = pdf_array_len(ctx, a);
        if (!pdf_is_array(ctx, b) || pdf_array_len(ctx, b) != n)
            return false;
        for (int i = 0; i < n; ++i)
            if (!sameValue(ctx, pdf_array_get(ctx, a, i), pdf_array_get(ctx, b, i), depth + 1))
                return false;
        return true;
    }
    return pdf_objcmp(ctx, a, b) == 0;
}

// The first string of the trailer's /ID, or null.
pdf_obj *firstId(fz_context *ctx, pdf_obj *trailer)
{
    pdf_obj *id = pdf_array_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(ID)), 0);
    return pdf_is_string(ctx, id) ? id : nullptr;
}

bool sameId(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
    if (!a || !b)
        return !a && !b;
    return sameValue(ctx, a, b, 0);
}

#if PDFKIT_MUPDF_PRIVATE_FIELDS
// The first `length` bytes of the string `key` of `dict` equal `bytes`.
bool stringStarts(fz_context *ctx, pdf_obj *dict, pdf_obj *key, const unsigned char *bytes, size_t length)
{
    pdf_obj *value = pdf_dict_get(ctx, dict, key);
    return pdf_is_string(ctx, value) && pdf_to_str_len(ctx, value) >= length
        && std::memcmp(pdf_to_str_buf(ctx, value), bytes, length) == 0;
}

// Whether the keys of `encrypt` are those MuPDF set up its decryption with,
// which accepted the empty password: the decryption object keeps its own copy
// of them. Throws on MuPDF failures.
bool keysMatchDecryption(fz_context *ctx, pdf_document *doc, pdf_obj *encrypt)
{
    pdf_crypt *crypt = doc->crypt;
    if (!crypt)
        return false;
    const bool aes256 = pdf_crypt_revision(ctx, crypt) >= 5;
    const size_t keyLength = aes256 ? 48 : 32;
    pdf_obj *user = pdf_dict_get(ctx, encrypt, PDF_NAME(U));
    // MuPDF takes a user key shorter than 32 bytes as far as it goes.
    const size_t userLength = pdf_is_string(ctx, user) && pdf_to_str_len(ctx, user) < keyLength
        ? pdf_to_str_len(ctx, user)
        : keyLength;
    if (!stringStarts(ctx, encrypt, PDF_NAME(O), pdf_crypt_owner_password(ctx, crypt), keyLength)
        || !stringStarts(ctx, encrypt, PDF_NAME(U), pdf_crypt_user_password(ctx, crypt), userLength))
        return false;
    return !aes256
        || (stringStarts(ctx, encrypt, PDF_NAME(OE), pdf_crypt_owner_encryption(ctx, crypt), 32)
            && stringStarts(ctx, encrypt, PDF_NAME(UE), pdf_crypt_user_encryption(ctx, crypt), 32));
}

// An encryption dictionary takes a few hundred bytes; one much larger is not
// read.
constexpr int64_t kMaxStoredLength = 16 * 1024;

bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Whether every hex string of the object text holds hex digits and white
// space only. A byte flipped in /O still parses, into other keys: the empty
// password may still open the file, but its owner password no longer would,
// nor that of a copy.
bool hexStringsClean(const unsigned char *text, int64_t length)
{
    int nesting = 0; // inside a literal string
    for (int64_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (nesting > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++nesting;
            else if (c == ')')
                --nesting;
        } else if (c == '(') {
            nesting = 1;
        } else if (c == '%') {
            while (i + 1 < length && text[i + 1] != '\n' && text[i + 1] != '\r')
                ++i;
        } else if (c == '<' && i + 1 < length && text[i + 1] == '<') {
            ++i;
        } else if (c == '<') {
            for (++i; i < length && text[i] != '>'; ++i)
                if (!std::isxdigit(text[i]) && !isWhite(text[i]))
                    return false;
            if (i >= length)
                return false;
        }
    }
    return true;
}

// Parses object `num` anew from its place in the file, which the
// cross-reference entry gives; null when it is not a plain object there or
// its text is damaged. Throws on MuPDF failures.
pdf_obj *parseStored(fz_context *ctx, pdf_document *doc, int num)
{
    pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
    // An encryption dictionary cannot sit in an object stream, whose members
    // have no strings of their own to decrypt.
    if (entry->type != 'n' || !doc->file)
        return nullptr;
    const int64_t from = entry->ofs;
    fz_seek(ctx, doc->file, from, SEEK_SET);
    int found = 0;
    int gen = 0;
    int64_t streamAt = 0;
    int repair = 0;
    pdf_obj *stored = pdf_parse_ind_obj(ctx, doc, doc->file, &found, &gen, &streamAt, &repair);
    const int64_t length = fz_tell(ctx, doc->file) - from;
    bool clean = found == num && length > 0 && length <= kMaxStoredLength;
    if (clean) {
        unsigned char text[kMaxStoredLength];
        fz_seek(ctx, doc->file, from, SEEK_SET);
        clean = int64_t(fz_read(ctx, doc->file, text, size_t(length))) == length && hexStringsClean(text, length);
    }
    if (!clean) {
        pdf_drop_obj(ctx, stored);
        return nullptr;
    }
    return stored;
}

// The encryption dictionary as the file holds it, parsed anew from its place
// in the file: MuPDF's own copy may already be decrypted (an open that
// repaired the file loads it again once decryption is set up), and a string
// it decrypted cannot always be encrypted back. The place comes from the
// cross-reference entry, whose fields were read from MuPDF 1.21.1. Null when
// it cannot be had, is damaged, or when its keys are not those that opened
// the file.
pdf_obj *encryptionAsStored(fz_context *ctx, pdf_document *doc, pdf_obj *encrypt)
{
    pdf_obj *stored = nullptr;
    fz_var(stored);
    fz_try(ctx) {
        const int num = pdf_is_indirect(ctx, encrypt) ? pdf_to_num(ctx, encrypt) : 0;
        if (num == 0)
            stored = pdf_deep_copy_obj(ctx, encrypt); // a trailer's own: never decrypted
        else if (num > 0 && num < pdf_xref_len(ctx, doc))
            stored = parseStored(ctx, doc, num);
        if (stored && (!pdf_is_dict(ctx, stored) || !keysMatchDecryption(ctx, doc, stored))) {
            pdf_drop_obj(ctx, stored);
            stored = nullptr;
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, stored);
        stored = nullptr;
    }
    return stored;
}

// An empty stream takes an IV and one padding block at the most, encrypted.
constexpr int64_t kMaxEncryptedEmpty = 32;

// Gives stream `num` the zlib stream of no bytes when its data is empty and
// it is unfiltered or Flate-encoded alone; 1 when it did.
int mendIfEmpty(fz_context *ctx, pdf_document *doc, int num)
{
    static const unsigned char kNoBytes[] = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    int mended = 0;
    fz_var(mended);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    pdf_obj *ref = nullptr;
    fz_var(ref);
    fz_buffer *raw = nullptr;
    fz_var(raw);
    fz_buffer *nothing = nullptr;
    fz_var(nothing);
    fz_try(ctx) {
        if (pdf_obj_num_is_stream(ctx, doc, num)) {
            dict = pdf_load_object(ctx, doc, num);
            pdf_obj *filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
            const bool flate = !filter || pdf_name_eq(ctx, filter, PDF_NAME(FlateDecode));
            if (flate && pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length))) <= kMaxEncryptedEmpty) {
                raw = pdf_load_raw_stream_number(ctx, doc, num); // decrypted
                if (fz_buffer_storage(ctx, raw, nullptr) == 0) {
                    nothing = fz_new_buffer_from_copied_data(ctx, kNoBytes, sizeof kNoBytes);
                    pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
                    ref = pdf_new_indirect(ctx, doc, num, 0);
                    pdf_update_stream(ctx, doc, ref, nothing, 1);
                    mended = 1;
                }
            }
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, nothing);
        fz_drop_buffer(ctx, raw);
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
        mended = 0;
    return mended;
}
#else
// Elsewhere protected documents are left to the engine, which reports them.
pdf_obj *encryptionAsStored(fz_context *, pdf_document *, pdf_obj *)
{
    return nullptr;
}
#endif

} // namespace

Lock readProtection(fz_context *ctx, pdf_document *doc, Protection *protection)
{
    *protection = Protection();
    Lock lock = Lock::Password;
    fz_var(lock);
    fz_try(ctx) {
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
        // MuPDF sets up decryption exactly when /Encrypt is a dictionary, and
        // has tried the empty password by the end of the open.
        if (!pdf_is_dict(ctx, encrypt)) {
            lock = Lock::None;
        } else if (!pdf_needs_password(ctx, doc)) {
            protection->encrypt = encryptionAsStored(ctx, doc, encrypt);
            // Trailers are never decrypted.
            if (pdf_obj *id = firstId(ctx, trailer))
                protection->id = pdf_new_string(ctx, pdf_to_str_buf(ctx, id), pdf_to_str_len(ctx, id));
            if (protection->encrypt)
                lock = Lock::EmptyPassword;
        }
    }
    fz_catch(ctx)
        lock = Lock::Password;
    if (lock != Lock::EmptyPassword)
        dropProtection(ctx, protection);
    return lock;
}

void dropProtection(fz_context *ctx, Protection *protection)
{
    pdf_drop_obj(ctx, protection->encrypt); // does not throw
    pdf_drop_obj(ctx, protection->id);
    *protection = Protection();
}

bool sameProtection(fz_context *ctx, const Protection &a, const Protection &b)
{
    if (!a.encrypt || !b.encrypt)
        return !a.encrypt && !b.encrypt;
    // What decides the passwords, the permissions and the method. Readers
    // differ in the rest (key order, defaults written out or left away).
    static pdf_obj *const kDeciding[] = {PDF_NAME(Filter), PDF_NAME(V), PDF_NAME(R), PDF_NAME(P), PDF_NAME(O),
                                         PDF_NAME(U), PDF_NAME(OE), PDF_NAME(UE), PDF_NAME(Perms)};
    bool same = false;
    fz_var(same);
    fz_try(ctx) {
        same = sameId(ctx, a.id, b.id);
        for (pdf_obj *key : kDeciding)
            same = same && sameValue(ctx, pdf_dict_get(ctx, a.encrypt, key), pdf_dict_get(ctx, b.encrypt, key), 0);
    }
    fz_catch(ctx)
        same = false;
    return same;
}

bool restoreProtection(fz_context *ctx, pdf_document *doc, const Protection &protection)
{
    bool restored = false;
    fz_var(restored);
    pdf_obj *encrypt = nullptr;
    fz_var(encrypt);
    pdf_obj *id = nullptr;
    fz_var(id);
    fz_try(ctx) {
        // A fresh object: whatever MuPDF made of the old one stays behind,
        // unreferenced, and the write drops it. Its number is one nothing
        // else refers to.
        reserveReferencedNumbers(ctx, doc);
        encrypt = pdf_add_object_drop(ctx, doc, pdf_deep_copy_obj(ctx, protection.encrypt));
        if (protection.id)
            id = pdf_new_array(ctx, doc, 2);
        // Asked for only now: the first change to a document that was read
        // from a file starts a new section with a trailer of its own.
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_dict_put(ctx, trailer, PDF_NAME(Encrypt), encrypt);
        if (id) {
            // The second string names this revision and may change.
            pdf_obj *old = pdf_array_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(ID)), 1);
            pdf_array_push_drop(ctx, id, pdf_deep_copy_obj(ctx, protection.id));
            pdf_array_push_drop(ctx, id, pdf_deep_copy_obj(ctx, pdf_is_string(ctx, old) ? old : protection.id));
            pdf_dict_put(ctx, trailer, PDF_NAME(ID), id);
        } else {
            pdf_dict_del(ctx, trailer, PDF_NAME(ID));
        }
        restored = true;
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, encrypt);
        pdf_drop_obj(ctx, id);
    }
    fz_catch(ctx)
        restored = false;
    return restored;
}

bool decryptsWhatItLoads(pdf_document *doc)
{
#if PDFKIT_MUPDF_PRIVATE_FIELDS
    return doc->crypt != nullptr;
#else
    (void)doc;
    return false;
#endif
}

void mendEmptyStreams(fz_context *ctx, pdf_document *doc)
{
#if PDFKIT_MUPDF_PRIVATE_FIELDS
    // The writer encrypts streams by the method of strings, as this names it.
    if (!decryptsWhatItLoads(doc) || std::strcmp(pdf_crypt_method(ctx, doc->crypt), "AES") != 0)
        return;
    const int length = xrefLength(ctx, doc);
    for (int num = 1; num < length; ++num)
        mendIfEmpty(ctx, doc, num);
#else
    (void)ctx;
    (void)doc;
#endif
}

bool copyKeepsProtection(fz_context *ctx, fz_stream *copy, const Protection &protection, int pages)
{
    bool kept = false;
    fz_var(kept);
    pdf_document *doc = nullptr;
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document_with_stream(ctx, copy);
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
        // A copy the kit wrote reads without a repair, so its dictionary is
        // read as it stands; the empty password opens it.
        kept = !pdf_was_repaired(ctx, doc) && pdf_is_dict(ctx, encrypt) && !pdf_needs_password(ctx, doc)
            && sameValue(ctx, encrypt, protection.encrypt, 0) && sameId(ctx, firstId(ctx, trailer), protection.id)
            && pdf_count_pages(ctx, doc) == pages;
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, copy);
        dropDocument(ctx, doc);
    }
    fz_catch(ctx)
        kept = false;
    return kept;
}

} // namespace pdfkit_mupdf
