#pragma once

// qpdf's reconstruction of a damaged file, as the kit's second opinion: its
// parser skips damage that makes MuPDF drop a whole object (a flipped byte in
// a dictionary key, a broken object stream), so pages MuPDF loses often come
// back when MuPDF reads qpdf's re-save instead of the source.

#include <chrono>
#include <string>

namespace pdfkit_qpdf {

// The qpdf module's file (pellumbra-kit-qpdf.so): the worker names the one
// beside itself, the in-process kit the one of the build tree. Read on the
// first reconstruct that needs the module; later calls change nothing.
void setModulePath(const std::string &path);

// Sources larger than this are not handed to qpdf: it holds every object in
// memory and takes seconds on files of hundreds of megabytes.
constexpr long long kMaxSourceBytes = 64LL << 20;

// The file at `path` re-saved by qpdf (every object written plainly, stream
// data copied as it is; an encrypted file that opens with the empty password
// encrypted as it was), or empty when qpdf cannot read it, it needs a
// password, qpdf takes longer than `budget`, the source is larger than
// kMaxSourceBytes or the qpdf module is missing or not set. qpdf's reconstruction slows
// down sharply on some damage (long runs of lines without objects), hence the
// budget.
std::string reconstruct(const char *path, std::chrono::milliseconds budget);

// Whether the module is loaded: a reconstruct found it. Nothing else loads
// it, so a file that never needed qpdf pays nothing for it.
bool loaded();

// qpdf's page count of the PDF of `size` bytes at `data` read as it stands,
// for a second look at a copy before it is placed; -1 when the module is not
// loaded, the copy is larger than kMaxSourceBytes, or qpdf cannot read it,
// warns on it or takes longer than `budget`.
long long soundPages(const unsigned char *data, size_t size, std::chrono::milliseconds budget);

} // namespace pdfkit_qpdf
