#pragma once

// What the kit's MuPDF files share, and nothing else includes: the memory cap
// and streams (pdfkit_mupdf_memory.cpp), opening a file and choosing between
// its readings (pdfkit_mupdf_open.cpp), protected documents
// (pdfkit_mupdf_protect.cpp), the page tree (pdfkit_mupdf_pagetree.cpp), its
// reconstruction (pdfkit_mupdf_reconstruct.cpp) and what a lost root alone
// told (pdfkit_mupdf_rootless.cpp), numbers for new objects
// (pdfkit_mupdf_numbers.cpp), writing (pdfkit_mupdf_write.cpp), salvaging
// damaged streams, contents and fonts before a write
// (pdfkit_mupdf_salvage.cpp), with font programs and widths
// (pdfkit_mupdf_fonts.cpp) and names too long for MuPDF
// (pdfkit_mupdf_names.cpp), rendering (pdfkit_mupdf_render.cpp), and the
// instances behind pdfkit_core.h (pdfkit_mupdf.cpp).
//
// MuPDF reports errors by longjmp, so every MuPDF call sits inside an fz_try
// of a small helper whose frame holds no C++ object with a destructor, and no
// helper returns from inside fz_try. The functions of pdfkit_core.h hold the
// C++ objects (locks, strings, files) and call the helpers. Every helper here
// catches its own MuPDF errors unless it says that it throws.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

// A few repairs reach into MuPDF's private fields (the page map, the
// cross-reference entries), where its public functions offer no way. What
// such a field holds, and how MuPDF counts references to it, was read from
// MuPDF 1.21.1 and may change with any release: every such use sits behind
// this check, with a plainer fallback for other versions, and
// kMupdfFieldsCheckedFor below makes a test fail when the version moves, so
// that each use is looked at again.
#if FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21 && FZ_VERSION_PATCH == 1
#define PDFKIT_MUPDF_PRIVATE_FIELDS 1
#else
#define PDFKIT_MUPDF_PRIVATE_FIELDS 0
#endif

namespace pdfkit_mupdf {

constexpr const char kMupdfFieldsCheckedFor[] = "1.21.1";

// ---------------------------------------------------------------------------
// Memory cap and streams (pdfkit_mupdf_memory.cpp)

// Bytes a context has handed out, against its cap.
struct MemoryCap
{
    size_t used = 0;
    size_t cap = 0;
};

// What MuPDF reported through a context: every defect it tolerates is a
// warning, every failure an error. Nothing is printed; they are only counted.
// MuPDF passes on a message that repeats the one before only once, until
// fz_flush_warnings.
struct Reports
{
    unsigned long count = 0;
};

// A new context whose every allocation counts against `memory` and whose
// warnings and errors count in `reports` (both must outlive it); null on
// failure.
fz_context *newCappedContext(fz_alloc_context *alloc, MemoryCap *memory, Reports *reports);

// The bytes from `begin` up to `end` of the open file `fd` as a stream of
// their own: the file as if it began at `begin` and ended at `end`. Read with
// pread only; the stream owns `fd` from the call on, also when the call
// throws. Throws on MuPDF failures.
fz_stream *openFileRange(fz_context *ctx, int fd, int64_t begin, int64_t end);

// ---------------------------------------------------------------------------
// Protected documents (pdfkit_mupdf_protect.cpp)

// What a document that opens with the empty password is protected with, as
// its file holds it: a copy of its encryption dictionary and of the first
// string of its /ID, on which the file key depends. Both null for a document
// without encryption. Once MuPDF has set up decryption it decrypts the
// strings of every object it loads, and a repair makes it load the
// encryption dictionary again: its /O and /U come back garbled, and a copy
// written with them opens with no password at all. So the dictionary is
// parsed anew from its place in the file, kept only when its keys are those
// MuPDF's decryption accepted the empty password with, and put back before
// every write.
struct Protection
{
    pdf_obj *encrypt = nullptr;
    pdf_obj *id = nullptr;
};

enum class Lock {
    None, // not encrypted
    EmptyPassword, // encrypted, opens with the empty password
    Password, // needs a password, or its keys could not be taken as the file
              // holds them (always so on a MuPDF other than 1.21.1)
};

// How `doc`, just opened, is protected; for EmptyPassword, *protection holds
// what it is protected with (the caller drops it), otherwise nothing.
Lock readProtection(fz_context *ctx, pdf_document *doc, Protection *protection);
void dropProtection(fz_context *ctx, Protection *protection);
// Both unprotected, or protected with the same method, permissions, keys and
// first /ID string.
bool sameProtection(fz_context *ctx, const Protection &a, const Protection &b);

// Makes the trailer of `doc` name `protection` again: a new object holding
// the encryption dictionary as read, and the first /ID string as read.
bool restoreProtection(fz_context *ctx, pdf_document *doc, const Protection &protection);

// Whether MuPDF set up decryption when it opened `doc`: it then decrypts
// every object and stream it loads, whatever a rebuilt table says later.
// False on a MuPDF whose private fields were not read, where protected
// documents never load.
bool decryptsWhatItLoads(pdf_document *doc);

// MuPDF 1.21 writes a stream whose data is empty, in a document encrypted
// with AES, with the /Length of an IV and a padding block but neither of
// them, so readers look for its end in the wrong place. Each such stream of
// `doc`, unfiltered or Flate-encoded, gets the zlib stream of no bytes, which
// decodes to the same nothing and is encrypted whole. Never throws.
void mendEmptyStreams(fz_context *ctx, pdf_document *doc);

// Whether the copy read from `copy` (which the call drops) is protected as
// `protection` says: it reads without a repair, the empty password opens it,
// its encryption dictionary and first /ID string hold the same values, and
// it has `pages` pages.
bool copyKeepsProtection(fz_context *ctx, fz_stream *copy, const Protection &protection, int pages);

// ---------------------------------------------------------------------------
// Opening and choosing readings (pdfkit_mupdf_open.cpp)

void dropDocument(fz_context *ctx, pdf_document *doc);

// The best reading of the file at `path`: MuPDF's own (which rebuilds a
// broken cross-reference table), the file read from its header when bytes
// stand before it, the file up to its last complete object, and, where
// MuPDF had to rebuild or lost something, qpdf's reconstruction; each with
// its page tree settled, the one that keeps the most of its writer's own
// pages (settlePageTree), then the most pages that load. Null when none
// yields a page or the file needs a password; *pages is the number of pages
// then in its tree, *protection what it is protected with (the caller drops
// it), *secondOpinion whether it is qpdf's reading.
pdf_document *openBestReading(fz_context *ctx, const char *path, int *pages, Protection *protection,
                              bool *secondOpinion);

// qpdf's reading of the file at `path` alone, settled: the next reading to
// try when the copy of the chosen one does not hold. Null when it yields no
// page, needs a password, or is not protected as `like` is.
pdf_document *openSecondOpinion(fz_context *ctx, const char *path, const Protection &like, int *pages,
                                Protection *protection);

// The file at `path` read as it is, for a copy this kit wrote: its page tree
// is already settled, so nothing is probed or rebuilt. Null when it does not
// open, needs a password or has no page. *secondOpinion is false.
pdf_document *openAsWritten(fz_context *ctx, const char *path, int *pages, Protection *protection,
                            bool *secondOpinion);

// ---------------------------------------------------------------------------
// The page tree (pdfkit_mupdf_pagetree.cpp)

// Page trees of real files are a few levels deep; a chain deeper than this is
// damage (one damaged sample nests over a hundred levels), and the walks
// recurse once per level.
constexpr int kMaxTreeDepth = 256;
// More pages than any real document; bounds the page table of a forged tree.
constexpr int kMaxPages = 1 << 22;

// Page attributes a page inherits from its ancestors in the page tree.
constexpr int kInheritableCount = 4;
inline pdf_obj *inheritableKey(int i)
{
    switch (i) {
    case 0: return PDF_NAME(Resources);
    case 1: return PDF_NAME(MediaBox);
    case 2: return PDF_NAME(CropBox);
    default: return PDF_NAME(Rotate);
    }
}

// Appends to `records` the record of `page` as the page tree's rebuild takes
// it: [page, copies of the attributes it inherits in inheritableKey order,
// null where none]. Throws on MuPDF failures and when `records` already
// holds kMaxPages.
void addPageRecord(fz_context *ctx, pdf_obj *records, pdf_obj *page, pdf_obj **inherited);

// Makes the page tree of `doc` hold exactly the pages that load, in order,
// under a catalog of its own (an indirect object typed /Catalog).
// Returns their number, 0 when none loads or the tree cannot be fixed.
// `doubtful` tells whether pages may have been lost on the way: the tree was
// damaged (not merely sloppy: a page listed twice, a wrong /Parent) or a page
// it lists did not load. *realPages, when asked for, is how many of them
// are pages as their writer made them: typed /Page, with contents.
int settlePageTree(fz_context *ctx, pdf_document *doc, bool *doubtful, int *realPages = nullptr);

// ---------------------------------------------------------------------------
// Reconstructing a page tree that is gone (pdfkit_mupdf_reconstruct.cpp)

// When `doc` has no usable catalog or page tree (no catalog, no /Pages in it,
// a root that is no Pages node, or a node of the tree that is missing, no
// dictionary, or a Pages node without /Kids), finds its pages among all its
// objects, object-stream members included, in the order the file still tells
// (orderUnits), and gives it a catalog to hang a new tree on: the surviving
// one, or a new one. A page whose surviving parent does not list it was
// deleted and stays out. Pages get what only their lost root held
// (restoreRootAttributes). Returns the pages as settlePageTree's rebuild takes
// them: an array of records made by addPageRecord. Null when the tree needs no
// reconstruction, no page is found, or `doc` does not decrypt
// (decryptsWhatItLoads) and its file turns out to be encrypted (its trailer
// names an encryption dictionary, or one is among its objects: MuPDF would
// copy them undecrypted); `doc` is then as it was, but for members of a
// damaged object stream read again on the way.
pdf_obj *reconstructPages(fz_context *ctx, pdf_document *doc);

// ---------------------------------------------------------------------------
// What a lost root told (pdfkit_mupdf_rootless.cpp)

// What a reconstruction's survey of the objects found, by object number.
enum ObjectNote : unsigned char {
    NoteOther = 1, // a dictionary or stream that is no page, node or catalog
    NotePending = 2, // in an object stream MuPDF cannot unpack: not to be loaded
};

// The pages of `records` come in units, in the order of the file: unit u
// holds the records from starts[u] up to starts[u + 1] (a page, or the pages
// under a surviving node in the order of its kids, which stands). Puts the
// units in the order the file still tells where their root is gone, by the
// first of these that ranks half of them (else the one that ranks most):
// /StructParents of a tagged file's pages; page labels, tied to pages by
// destinations named after them as hyperref names them ("page.iv"); the
// pages outline items lead to, in reading order, unless the outline comes
// back to a unit it has left. A unit no hint ranks stays behind the unit
// before it in the file. Returns the records in the new order as a new
// array, or null when the order stays. `notes` (`length` entries) are the
// survey's. Never throws; bounded however the catalog's trees are forged.
pdf_obj *orderUnits(fz_context *ctx, pdf_document *doc, pdf_obj *records, const int *starts, int units,
                    const unsigned char *notes, int length);

// Gives what only a lost root can have held to the pages of `records` that
// neither hold nor inherit it. Resources: one dictionary of the fonts and
// pictures among the objects that name themselves with /Name (a name two of
// them claim tells neither), and a stand-in Times-Roman for every other font
// their contents select. A media box: the standard paper (A5, A4, Letter,
// Legal, A3, either way round) that holds what they draw with the most even
// margins, the side margins first; else the box of what they draw; Letter,
// as MuPDF shows them, when they draw nothing. New objects take numbers
// nothing refers to. Never throws; bounded in time and memory.
void restoreRootAttributes(fz_context *ctx, pdf_document *doc, pdf_obj *records, const unsigned char *notes,
                           int length);

// ---------------------------------------------------------------------------
// Numbers for new objects (pdfkit_mupdf_numbers.cpp)

// How far past the end of the cross-reference table numbers are reserved.
constexpr int kMaxReservedNumbers = 1 << 16;

// MuPDF gives a new object the number pdf_xref_len(doc), which a damaged
// file can already refer to (a file cut short, whose trailer /Size falls
// below a dangling reference): the reference would then name the new object.
// Grows the table of `doc` with free entries, which keep reading as null,
// until every number that an object that loads or the trailer refers to lies
// below its length, so that the next new object takes a number nothing
// refers to. Numbers from kMaxReservedNumbers past the length on, or past
// PDF_MAX_OBJECT_NUMBER, are left: more new objects than any repair adds
// would be needed to reach them. Call it before the first object is added;
// it walks every object, a second call walks them again (loaded by then)
// and grows nothing. False when the table could not grow. Never throws.
bool reserveReferencedNumbers(fz_context *ctx, pdf_document *doc);

// ---------------------------------------------------------------------------
// Writing (pdfkit_mupdf_write.cpp)

// Entries of the cross-reference table of `doc`; 0 when it cannot be read.
int xrefLength(fz_context *ctx, pdf_document *doc);

// How many objects of `doc` MuPDF cannot read.
int countBrokenObjects(fz_context *ctx, pdf_document *doc);

// Writes the whole document into `file`, replacing it only on success: the
// copy is read back before it takes the name, and must be a sound document
// of `pages` pages (copyIsSound), or nothing is written. A protected
// document is written with its encryption as `protection` holds it, and its
// copy must keep that protection too (copyKeepsProtection).
bool saveDocument(fz_context *ctx, pdf_document *doc, const Protection &protection, int pages, const char *file);

// Whether `doc`, protected by `protection`, writes a sound copy that keeps
// it and its `pages` pages: the write of saveDocument into memory, read back.
bool writesProtectedCopy(fz_context *ctx, pdf_document *doc, const Protection &protection, int pages);

// ---------------------------------------------------------------------------
// Checking a copy before it is placed (pdfkit_mupdf_check.cpp)

// A written copy: the first `length` bytes of the open file `fd`, or, when
// `data` is set, the `size` bytes there. The caller keeps both.
struct CopyBytes
{
    int fd = -1;
    int64_t length = 0;
    const unsigned char *data = nullptr;
    size_t size = 0;
};

// Whether the copy reads, in a MuPDF context of its own, as a sound document
// of exactly `pages` pages: it opens without a repair (with the empty
// password where it is protected), its trailer's /Root is a catalog, and the
// page tree walks from there with no null, no loop, no kid that is not a
// reference to a page or a Pages node, and every /Count equal to the pages
// under it. Where qpdf's module is loaded (the file needed its opinion),
// qpdf reads the copy as it stands too and must find the same pages without
// a warning. Never throws.
bool copyIsSound(const CopyBytes &copy, int pages);

// ---------------------------------------------------------------------------
// Salvage before a write (pdfkit_mupdf_salvage.cpp)

// What one salvage rewrote or let go.
struct SalvageCounts
{
    int streams = 0; // streams whose data did not decode, rewritten with what did, or whose filter was renamed
    // pages whose contents did not parse, rewritten with what did, and
    // content streams whose names were shortened
    int contents = 0;
    // font programs no font loader reads mended or removed, lost widths
    // restored, lost or missing font resources replaced
    int fonts = 0;
};

// Rewrites what damage left in the settled document `doc` of `pages` pages,
// so that its copy reads in any viewer as it does in MuPDF: a stream whose
// one filter name is garbled gets the name of the one lossless filter its
// data decodes under; streams whose lossless filters report an error are
// rewritten with the bytes that decoded, Flate-encoded; page contents with
// syntax errors are rewritten with the operators that parse, where that
// keeps all they draw in other viewers; names MuPDF would cut are shortened
// (shortenLongNames); font programs and lost widths are seen to
// (salvageFonts); and a font resource that is no dictionary, or a font
// dictionary without its subtype or font name, names Times-Roman, as MuPDF
// draws it, as do fonts the contents select that the page's resources lack.
// What decodes, parses and loads is left as it is. New objects take numbers nothing in the file refers to
// (reserveReferencedNumbers).
// Pictures are decoded only when `reports` already holds a report (the
// document needed repair) or something else was damaged: on an intact file
// they would cost most of the time. Bounded in time and memory; what is
// past a bound is left as it is.
SalvageCounts salvageDocument(fz_context *ctx, pdf_document *doc, int pages, Reports *reports);

// ---------------------------------------------------------------------------
// Font programs and widths (pdfkit_mupdf_fonts.cpp)

// The fonts of `doc` after damage, until `deadline`. A font program FreeType
// cannot load is mended where one wrong byte keeps it from loading (a Type 1
// program's header or its eexec keyword, a TrueType or OpenType program's
// version tag) and the mended program loads; otherwise it is removed from
// its font descriptor only where viewers can draw the text in a font of
// their own (every font using it a simple font with a standard or
// differences encoding, not symbolic), and kept where nothing can stand in
// (CID fonts, symbolic fonts): viewers draw the glyphs that survive. A
// simple font with an embedded program that loads, whose /Widths are gone or
// broken, gets the widths of its program as MuPDF computes them. Returns the
// number of fonts changed. Never throws.
int salvageFonts(fz_context *ctx, pdf_document *doc, std::chrono::steady_clock::time_point deadline);

// ---------------------------------------------------------------------------
// Names too long for MuPDF (pdfkit_mupdf_names.cpp)

// MuPDF 1.21 reads a name of more than 127 bytes (pdfkit_core::kMaxReadName)
// as its first 127, in a resource dictionary's key as in the contents it
// parses, while the writer copies content streams byte for byte. Each such
// name that the content streams `streams` (those whose operands include a
// name of 127 bytes or more) use and that a resource dictionary of `doc`
// holds takes a short name of its own, the same in every resource dictionary
// of the document and in every use in those streams (their data is then
// Flate-encoded). Names shorter than that are never touched. Returns the
// number of streams rewritten. Never throws.
int shortenLongNames(fz_context *ctx, pdf_document *doc, const std::vector<int> &streams);

// ---------------------------------------------------------------------------
// Rendering (pdfkit_mupdf_render.cpp)

// Draws page `index` (0-based) of `doc` at `dpi` into `file` as a JPEG, as
// pdfkit_render_page_file does once its arguments are checked: 1 drawn, 0 the
// page could not be drawn, 2 the file could not be written.
int renderPageJpeg(fz_context *ctx, pdf_document *doc, int index, double dpi, const char *file);

} // namespace pdfkit_mupdf
