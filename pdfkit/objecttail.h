#pragma once

// Looks at the raw bytes of a file where MuPDF's parser would go astray:
// where the complete objects of a file cut off inside an object end (MuPDF's
// repair gives up on the whole file when its last object is cut off; the same
// bytes up to the end of the last complete object repair well), where a header
// that does not stand at the start is, and whether a name appears at all.

#include <cstddef>
#include <cstdint>

namespace pdfkit_core {

// Reads the open file `fd` of `size` bytes backwards. When the last object
// header ("N G obj") comes after the last "endobj", returns the offset just
// past that "endobj"; otherwise (the file ends after a complete object, or no
// object ends at all) returns 0.
int64_t endOfCompleteObjects(int fd, int64_t size);

// How far into a file its header ("%PDF-" and a version digit) may stand.
// Mail and web transfers that kept their headers put them in front: HTTP
// servers cap a response's headers at 8 to 16 KiB, and a mail's headers
// (relay lines, signatures, a MIME preamble) stay within a few KiB, tens in
// long relay chains. MuPDF wants the header at the very start and otherwise
// rebuilds the file by scanning.
constexpr int64_t kMaxHeaderOffset = 64 * 1024;

// Offset of the first header within the first kMaxHeaderOffset bytes of the
// open file `fd` of `size` bytes; -1 when there is none.
int64_t headerOffset(int fd, int64_t size);

// A PDF name (with its slash, at most 64 bytes) as a file may use it: on its
// own, or as the value of `key`.
struct NameUse
{
    const char *name;
    const char *key;
};

// True when one of `uses` appears anywhere in the file at `path`: the name
// whole (followed by white space, a delimiter or the end of the file), with
// its key and white space or none before it where a key is given.
bool fileUsesName(const char *path, const NameUse *uses, size_t count);

} // namespace pdfkit_core
