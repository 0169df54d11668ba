#pragma once

// Where the complete objects of a file cut off inside an object end. MuPDF's
// repair gives up on the whole file when its last object is cut off; the same
// bytes up to the end of the last complete object repair well.

#include <cstdint>

namespace pdfkit_core {

// Reads the open file `fd` of `size` bytes backwards. When the last object
// header ("N G obj") comes after the last "endobj", returns the offset just
// past that "endobj"; otherwise (the file ends after a complete object, or no
// object ends at all) returns 0.
int64_t endOfCompleteObjects(int fd, int64_t size);

} // namespace pdfkit_core
