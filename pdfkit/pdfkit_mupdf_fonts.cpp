// Font programs and widths after damage. A program no font loader reads is
// mended where one wrong byte keeps it from loading, removed only where a
// viewer's own font can draw its text, and kept otherwise: a CID font with
// Identity encoding or a symbolic font has no stand-in, and removing its
// program loses every glyph. A simple font whose /Widths were lost (with a
// damaged object stream) gets the widths of its program, or other viewers
// space its text wrongly.

#include "pdfkit_mupdf_private.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

namespace pdfkit_mupdf {

namespace {

using Clock = std::chrono::steady_clock;

// How the fonts using a font descriptor can be drawn without its program.
enum Use : char {
    kReplaceable = 1, // a simple font a viewer's own font draws
    kIrreplaceable = 2, // a CID font, a symbolic font, an encoding of its own
};

constexpr int kSymbolic = 4; // of /Flags
constexpr int kMostCodes = 256;
// A font program is read whole to be loaded.
constexpr size_t kMaxProgram = size_t(64) << 20;

// Whether a viewer knows the encoding of a simple font: a standard one, or
// differences from one. Throws on MuPDF failures.
bool knownEncoding(fz_context *ctx, pdf_obj *encoding)
{
    if (pdf_is_dict(ctx, encoding))
        return true;
    if (!pdf_is_name(ctx, encoding))
        return false;
    const char *name = pdf_to_name(ctx, encoding);
    for (const char *known : {"StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding", "MacExpertEncoding"})
        if (std::strcmp(name, known) == 0)
            return true;
    return false;
}

// Whether a simple font's /Widths hold a number for each code from
// /FirstChar to /LastChar. Throws on MuPDF failures.
bool widthsHold(fz_context *ctx, pdf_obj *font)
{
    pdf_obj *first = pdf_dict_get(ctx, font, PDF_NAME(FirstChar));
    pdf_obj *last = pdf_dict_get(ctx, font, PDF_NAME(LastChar));
    pdf_obj *widths = pdf_dict_get(ctx, font, PDF_NAME(Widths));
    if (!pdf_is_int(ctx, first) || !pdf_is_int(ctx, last) || !pdf_is_array(ctx, widths))
        return false;
    const int count = pdf_to_int(ctx, last) - pdf_to_int(ctx, first) + 1;
    if (count < 1 || count > kMostCodes || pdf_array_len(ctx, widths) < count)
        return false;
    for (int i = 0; i < count; ++i)
        if (!pdf_is_number(ctx, pdf_array_get(ctx, widths, i)))
            return false;
    return true;
}

// Notes in `uses` (by the descriptor's number, below `length`) how the font
// `font` can be drawn without the program of its descriptor. Throws on
// MuPDF failures.
void noteUse(fz_context *ctx, pdf_obj *font, char *uses, int length)
{
    pdf_obj *subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Type0))) {
        // A descendant that is an object of its own is noted on its own; one
        // that is a Type 0 font again is damage.
        pdf_obj *descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
        if (descendant && !pdf_is_indirect(ctx, descendant)
            && !pdf_name_eq(ctx, pdf_dict_get(ctx, descendant, PDF_NAME(Subtype)), PDF_NAME(Type0)))
            noteUse(ctx, descendant, uses, length);
        return;
    }
    pdf_obj *descriptor = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
    const int num = pdf_to_num(ctx, descriptor);
    if (num <= 0 || num >= length || !pdf_is_dict(ctx, descriptor))
        return;
    const bool simple = pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) || pdf_name_eq(ctx, subtype, PDF_NAME(MMType1))
        || pdf_name_eq(ctx, subtype, PDF_NAME(TrueType));
    const bool replaceable = simple && knownEncoding(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)))
        && !(pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags)) & kSymbolic);
    uses[num] = char(uses[num] | (replaceable ? kReplaceable : kIrreplaceable));
}

// Object `num`, when it is a font dictionary: how its descriptor's program
// can be done without (in `uses`), and the number of that descriptor when it
// is a simple font with an embedded program whose widths do not hold (0
// otherwise).
int lookAtFont(fz_context *ctx, pdf_document *doc, int num, char *uses, int length)
{
    int descriptor = 0;
    fz_var(descriptor);
    pdf_obj *font = nullptr;
    fz_var(font);
    fz_try(ctx) {
        font = pdf_load_object(ctx, doc, num);
        pdf_obj *subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
        if (pdf_is_dict(ctx, font) && !pdf_obj_num_is_stream(ctx, doc, num) && pdf_is_name(ctx, subtype)
            && (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Type)), PDF_NAME(Font))
                || pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor))
                || pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)))) {
            noteUse(ctx, font, uses, length);
            const bool simple = pdf_name_eq(ctx, subtype, PDF_NAME(Type1))
                || pdf_name_eq(ctx, subtype, PDF_NAME(MMType1)) || pdf_name_eq(ctx, subtype, PDF_NAME(TrueType));
            pdf_obj *fd = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
            if (simple && pdf_is_indirect(ctx, fd) && !widthsHold(ctx, font))
                descriptor = pdf_to_num(ctx, fd);
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, font);
    fz_catch(ctx)
        descriptor = 0;
    return descriptor;
}

// The font program of font descriptor `num`: the key it is under, or null
// when `num` is no font descriptor with an embedded program.
pdf_obj *fontFileKey(fz_context *ctx, pdf_document *doc, int num)
{
    pdf_obj *key = nullptr;
    fz_var(key);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, num);
        if (pdf_is_dict(ctx, dict) && !pdf_obj_num_is_stream(ctx, doc, num)) {
            for (pdf_obj *name : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)}) {
                if (pdf_is_stream(ctx, pdf_dict_get(ctx, dict, name))) {
                    key = name;
                    break;
                }
            }
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, dict);
    fz_catch(ctx)
        key = nullptr;
    return key;
}

// Bytes at `at` that differ from `expected` in exactly one place.
bool oneByteOff(const unsigned char *at, const char *expected, size_t length)
{
    int differ = 0;
    for (size_t i = 0; i < length; ++i)
        differ += at[i] != static_cast<unsigned char>(expected[i]);
    return differ == 1;
}

bool holds(const unsigned char *data, size_t size, const char *text)
{
    const size_t length = std::strlen(text);
    for (size_t i = 0; i + length <= size; ++i)
        if (std::memcmp(data + i, text, length) == 0)
            return true;
    return false;
}

uint32_t bigEndian(const unsigned char *at, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

// FreeType takes a TrueType or OpenType program by its version tag alone.
// Where that tag is wrong but a sound table directory follows, the tag is
// set from the tables: OTTO for CFF outlines, 1.0 for TrueType ones.
bool mendSfnt(unsigned char *data, size_t size)
{
    if (size < 12)
        return false;
    for (const char *tag : {"\x00\x01\x00\x00", "true", "OTTO", "typ1", "ttcf"})
        if (std::memcmp(data, tag, 4) == 0)
            return false;
    const uint32_t tables = bigEndian(data + 4, 2);
    if (tables == 0 || tables > 64 || 12 + 16 * size_t(tables) > size)
        return false;
    bool cff = false;
    bool glyf = false;
    for (uint32_t i = 0; i < tables; ++i) {
        const unsigned char *entry = data + 12 + 16 * i;
        for (int b = 0; b < 4; ++b)
            if (entry[b] < 0x20 || entry[b] > 0x7e)
                return false;
        if (uint64_t(bigEndian(entry + 8, 4)) + bigEndian(entry + 12, 4) > size)
            return false;
        cff = cff || std::memcmp(entry, "CFF ", 4) == 0;
        glyf = glyf || std::memcmp(entry, "glyf", 4) == 0;
    }
    if (cff == glyf)
        return false;
    std::memcpy(data, cff ? "OTTO" : "\x00\x01\x00\x00", 4);
    return true;
}

// FreeType takes a Type 1 program by its header, and finds its encrypted
// part after the keyword eexec. A wrong byte in either keeps the program
// from loading; /Length1 tells where the encrypted part begins.
bool mendType1(unsigned char *data, size_t size, int64_t clear)
{
    bool mended = false;
    bool header = false;
    for (const char *magic : {"%!PS-AdobeFont", "%!FontType"})
        header = header || (size >= std::strlen(magic) && std::memcmp(data, magic, std::strlen(magic)) == 0);
    for (const char *magic : {"%!PS-AdobeFont", "%!FontType"}) {
        const size_t length = std::strlen(magic);
        if (!header && size >= length && oneByteOff(data, magic, length)) {
            std::memcpy(data, magic, length);
            mended = header = true;
        }
    }
    if (clear > 5 && uint64_t(clear) <= size && !holds(data, size_t(clear), "eexec")) {
        size_t end = size_t(clear);
        while (end > 0 && (data[end - 1] == ' ' || data[end - 1] == '\r' || data[end - 1] == '\n'
                           || data[end - 1] == '\t'))
            --end;
        if (end >= 5 && oneByteOff(data + end - 5, "eexec", 5)) {
            std::memcpy(data + end - 5, "eexec", 5);
            mended = true;
        }
    }
    return mended;
}

// Whether FreeType loads `program` as MuPDF would; a font that did not load
// for want of memory counts as loading.
bool loads(fz_context *ctx, fz_buffer *program)
{
    int loaded = 0;
    fz_var(loaded);
    fz_font *font = nullptr;
    fz_var(font);
    fz_try(ctx) {
        font = fz_new_font_from_buffer(ctx, nullptr, program, 0, 0);
        loaded = 1;
    }
    fz_always(ctx)
        fz_drop_font(ctx, font);
    fz_catch(ctx)
        loaded = fz_caught(ctx) == FZ_ERROR_MEMORY ? 1 : 0;
    return loaded != 0;
}

enum class Program { Loads, Mended, Dropped, Kept };

// The program of font descriptor `num`, under `key`: left where FreeType
// loads it, mended where that makes it load, else removed where `use` says
// a viewer's own font can draw the text, else kept.
Program salvageProgram(fz_context *ctx, pdf_document *doc, int num, pdf_obj *key, char use)
{
    Program result = Program::Kept;
    fz_var(result);
    pdf_obj *dict = nullptr;
    fz_var(dict);
    fz_buffer *program = nullptr;
    fz_var(program);
    fz_buffer *encoded = nullptr;
    fz_var(encoded);
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, num);
        pdf_obj *stream = pdf_dict_get(ctx, dict, key);
        program = pdf_load_stream(ctx, stream);
        if (loads(ctx, program)) {
            result = Program::Loads;
        } else {
            bool mended = false;
            if (program->len <= kMaxProgram) {
                if (pdf_name_eq(ctx, key, PDF_NAME(FontFile)))
                    mended = mendType1(program->data, program->len,
                                       pdf_to_int64(ctx, pdf_dict_get(ctx, stream, PDF_NAME(Length1))));
                else
                    mended = mendSfnt(program->data, program->len);
            }
            if (mended && loads(ctx, program)) {
                size_t length = 0;
                unsigned char *deflated = fz_new_deflated_data_from_buffer(ctx, &length, program, FZ_DEFLATE_DEFAULT);
                encoded = fz_new_buffer_from_data(ctx, deflated, length);
                pdf_dict_put(ctx, stream, PDF_NAME(Filter), PDF_NAME(FlateDecode));
                pdf_dict_del(ctx, stream, PDF_NAME(DecodeParms));
                pdf_dict_del(ctx, stream, PDF_NAME(DL));
                pdf_update_stream(ctx, doc, stream, encoded, 1);
                result = Program::Mended;
            } else if (!(use & kIrreplaceable)) {
                pdf_dict_del(ctx, dict, key);
                result = Program::Dropped;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, encoded);
        fz_drop_buffer(ctx, program);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
        result = Program::Kept;
    return result;
}

// The simple font `num`, whose widths do not hold and whose program loads,
// with the widths MuPDF gives it without them: its program's advances in
// thousandths of the em, for each code through the font's encoding. 1 when
// set.
int restoreWidths(fz_context *ctx, pdf_document *doc, int num)
{
    int restored = 0;
    fz_var(restored);
    pdf_obj *font = nullptr;
    fz_var(font);
    pdf_font_desc *desc = nullptr;
    fz_var(desc);
    pdf_obj *widths = nullptr;
    fz_var(widths);
    fz_try(ctx) {
        font = pdf_new_indirect(ctx, doc, num, 0);
        pdf_obj *first = pdf_dict_get(ctx, font, PDF_NAME(FirstChar));
        pdf_obj *last = pdf_dict_get(ctx, font, PDF_NAME(LastChar));
        int from = pdf_to_int(ctx, first);
        int to = pdf_to_int(ctx, last);
        if (!pdf_is_int(ctx, first) || !pdf_is_int(ctx, last) || from < 0 || to >= kMostCodes || from > to) {
            from = 0;
            to = kMostCodes - 1;
        }
        // Without /Widths MuPDF measures the program.
        pdf_dict_del(ctx, font, PDF_NAME(Widths));
        desc = pdf_load_font(ctx, doc, nullptr, font);
        if (desc->is_embedded) {
            widths = pdf_new_array(ctx, doc, to - from + 1);
            for (int code = from; code <= to; ++code)
                pdf_array_push_int(ctx, widths, pdf_lookup_hmtx(ctx, desc, code).w);
            pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), from);
            pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), to);
            pdf_dict_put(ctx, font, PDF_NAME(Widths), widths);
            restored = 1;
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, widths);
        pdf_drop_font(ctx, desc);
        pdf_drop_obj(ctx, font);
    }
    fz_catch(ctx)
        restored = 0;
    return restored;
}

void emptyStore(fz_context *ctx, pdf_document *doc)
{
    fz_try(ctx)
        pdf_empty_store(ctx, doc);
    fz_catch(ctx) {
        // nothing was kept
    }
}

int salvage(fz_context *ctx, pdf_document *doc, Clock::time_point deadline)
{
    const int length = xrefLength(ctx, doc);
    if (length <= 1)
        return 0;
    std::vector<char> uses(size_t(length), 0);
    std::vector<char> loaded(size_t(length), 0);
    std::vector<std::pair<int, int>> unmeasured; // a font and its descriptor
    for (int num = 1; num < length && Clock::now() < deadline; ++num) {
        const int descriptor = lookAtFont(ctx, doc, num, uses.data(), length);
        if (descriptor > 0 && descriptor < length)
            unmeasured.emplace_back(num, descriptor);
    }
    int changed = 0;
    for (int num = 1; num < length && Clock::now() < deadline; ++num) {
        pdf_obj *key = fontFileKey(ctx, doc, num);
        if (!key)
            continue;
        const Program program = salvageProgram(ctx, doc, num, key, uses[size_t(num)]);
        changed += program == Program::Mended || program == Program::Dropped;
        loaded[size_t(num)] = program == Program::Loads || program == Program::Mended;
    }
    bool emptied = false;
    for (const auto &[font, descriptor] : unmeasured) {
        if (!loaded[size_t(descriptor)] || Clock::now() >= deadline)
            continue;
        if (!emptied) {
            // The fonts MuPDF loaded so far were measured by the broken
            // widths.
            emptyStore(ctx, doc);
            emptied = true;
        }
        changed += restoreWidths(ctx, doc, font);
    }
    return changed;
}

} // namespace

int salvageFonts(fz_context *ctx, pdf_document *doc, Clock::time_point deadline)
{
    try {
        return salvage(ctx, doc, deadline);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

} // namespace pdfkit_mupdf
