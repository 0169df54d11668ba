#pragma once

// The program's PDF kit: seven operations over an open PDF library (MuPDF).
// Callers see only instance IDs, Qt strings and plain results; no MuPDF header
// is reachable from here, and nothing that links this library carries MuPDF.
//
// The library runs in the worker program pellumbra-kit, installed in
// libexec/pellumbra/ and found at the same place relative to the running
// program in the build tree. Each instance holds its document in a worker of
// its own, from the open (for a copy this kit wrote, from the first write or
// render) until the instance is freed or opens another file; writes and
// renders are jobs for that worker. A worker
// that crashes, runs past its time limit or is cancelled counts as a file the
// kit cannot open (or write, or a page it cannot draw). While a call waits
// for its worker, the calling thread's events are processed, except user
// input. Without a worker that can be started, every open fails and
// pdfkit_worker_missing() says why; the kit never runs MuPDF in the calling
// process.
//
// An instance is used by one thread at a time; different instances may live
// on different threads. Nothing is printed: the library's warnings and errors
// are silenced and only the results below tell what happened.

#include <QString>

// Prepares the library. Safe to call more than once, from any thread.
void pdfkit_startup();

// A new instance (a non-zero ID), or 0 when none could be made.
int pdfkit_new_instance();

// 1 when `instance` was live and is now freed, 0 otherwise (freeing twice is
// harmless). Its worker is ended.
int pdfkit_free_instance(int instance);

// Loads `file` as the instance's current document, replacing any earlier one.
// A damaged cross-reference table is rebuilt from the objects in the file,
// and qpdf's reconstruction is read too (and, when pages are lost, the file
// up to its last complete object); of the readings, the one that holds the
// most pages as their writer made them (typed, with contents), then the most
// pages that load, is kept; an object a repair took for a page is never
// made one. When bytes stand before the header (within its first
// 64 KiB), the file is also read as if it began at its header; of two such
// readings with as many pages, the one whose cross-reference table needed no
// rebuild is kept. A page tree with loops, wrong counts or entries that are
// not pages is replaced, in memory, by one that lists exactly the pages that
// load. Returns 1 only when the document opens and its page tree yields at
// least one page that loads; otherwise 0, and the instance holds no document.
// A file that needs a password never opens (the engine reports it), so
// `password` is not used. An encrypted file that opens with the empty
// password loads like any other, with its protection as the file holds it
// (see pdfkit_write_file); a reading of it counts only when a trial copy
// written in memory keeps that protection, and two readings that disagree on
// it are not mixed. A reading without encryption is never kept when another
// reading of the file had it, nor when its table was rebuilt and the file
// still names an encryption dictionary or holds one of the standard security
// handler: its strings and streams would be copied still encrypted. A copy
// that pdfkit_write_file wrote in this process and that nothing changed since
// opens as it was written, without being read again.
int pdfkit_open_file(int instance, const QString &file, const QString &password);

// Number of pages of the current document that load; 0 without a document.
// After a write, the pages of the copy written (the write may settle the
// document anew).
int pdfkit_count_pages(int instance);

// Writes the current document as a complete PDF with a fresh cross-reference
// table whose page tree holds exactly the pages that load, without objects
// nothing refers to. What damage left in its streams, page contents and fonts
// is salvaged first (pdfkit_salvaged); an intact document is written as it
// is. A protected document keeps its protection: the encryption dictionary
// as the file held it (method, permissions, owner and user keys) and the same
// first /ID string, so the same passwords open the copy; the copy is read
// back first, and unless the empty password opens it and its encryption
// dictionary, first /ID string and page count are the document's, nothing
// is written and the call fails. Any other document is written without
// encryption. Before the copy takes its name it is read again by a reading of
// its own (a fresh MuPDF, and qpdf where the file needed it): unless it opens
// without repair, its trailer names a catalog, its page tree holds no null,
// loop or stray entry with every /Count right, and it has the document's
// pages, the document's page tree is settled again and it is written once
// more, then qpdf's reading of the source is tried; when none gives a sound
// copy, the write fails. The file is created or replaced only when the whole
// write succeeded. 1 written, 0 failed.
int pdfkit_write_file(int instance, const QString &file);

// What the kit rewrote in the copies it wrote, beyond the cross-reference
// table and the page tree, so that they read in any viewer as they do in
// MuPDF: streams whose data did not decode, rewritten with the part that did,
// or whose garbled filter name was mended; pages whose contents did not
// parse, rewritten with the operators that do where that draws all other
// viewers draw of them, and content streams whose names were too long for
// MuPDF, given short ones; fonts: a program one wrong byte kept from loading
// mended, one no loader reads removed where a substitute can draw its text,
// widths lost to the damage taken from the program, and a font resource that
// is no dictionary or lost its subtype or font name, or that the contents
// select and the resources lack, replaced by Times-Roman, the font MuPDF
// draws its text with. Sums over every pdfkit_write_file of
// this process that returned 1, each adding what it salvaged (a second write
// of the same document finds nothing left).
struct PdfKitSalvage
{
    long long streams = 0;
    long long contents = 0;
    long long fonts = 0;
};
PdfKitSalvage pdfkit_salvaged();

enum PdfKitImageFormat { PdfKitJpeg = 1 };

// Draws the 1-based `page` of the current document at `dpi` into `file`, as an
// RGB JPEG on a white background, the page as a viewer shows it (crop box,
// rotation). 1 rendered; 0 failed (no document, page out of range, a `dpi`
// that is not positive or too large, unknown format, a page too large to
// draw, a drawing error); 2 the file could not be created. On 0 and 2 an
// existing `file` is left as it was.
int pdfkit_render_page_file(int instance, double dpi, int page, int format, const QString &file);

// Default wall-clock limits of a worker's job: the open and the write, and
// one page's render.
constexpr int kPdfKitOpenTimeLimitMs = 120000;
constexpr int kPdfKitRenderTimeLimitMs = 60000;

// Replaces the wall-clock limits for every thread; a value of 0 or less
// restores that limit's default.
void pdfkit_set_time_limits(int openMs, int renderMs);

// Sets, for the calling thread only, a check that is asked every few
// milliseconds while a worker runs a job; when it returns true the worker is
// killed and the call fails as above. Null removes it.
void pdfkit_set_cancel_check(bool (*check)());

// True once a call of this process failed because the worker program is
// missing or damaged: it cannot be started, or it answers with something
// that is not the kit's. No file can be opened then; the program tells the
// user that its PDF component is missing.
bool pdfkit_worker_missing();

// Starts the worker program now on no file, as an open of nothing, and waits
// for its answer (at most the open time limit, the calling thread's events
// processed as in any call). True when it starts and answers as the kit's
// worker does; a missing or damaged worker found before is then forgotten.
// False when it cannot be started or answers otherwise;
// pdfkit_worker_missing() is then true. `where`, when not null, gets the
// path of the program without "." and "..": the place the kit looks for its
// worker. With the operations replaced for a test
// (pdfkit_testing::setOperations) no program is started and the answer is
// true.
bool pdfkit_check_worker(QString *where);
