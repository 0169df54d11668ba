#pragma once

// Which standard lossless filter a stream's raw data decodes under, for a
// stream whose filter name the damage garbled (/FlateDecod#ec over zlib
// data): other viewers show such a stream as nothing. Each test is strict,
// the data must decode completely and end where the format ends it, so
// that data of one format passes no other test. They read only the bytes
// given, and never throw.

#include <cstddef>

namespace pdfkit_core {

enum class LosslessFilter { None, Flate, Lzw, AsciiHex, Ascii85, RunLength };

// A zlib header (deflate, header checksum right) and a deflate stream that
// ends without error, within `maxDecoded` decoded bytes; after it only white
// space.
bool decodesAsFlate(const unsigned char *data, size_t size, size_t maxDecoded);
// 9- to 12-bit codes, each one the table holds at that point, up to the
// end-of-data code; after its byte only white space. `earlyChange` as the
// filter's /EarlyChange (1 unless it says 0).
bool decodesAsLzw(const unsigned char *data, size_t size, bool earlyChange);
// Hex digits and white space, at least one digit, optionally ended by '>'
// with only white space after it.
bool decodesAsAsciiHex(const unsigned char *data, size_t size);
// '!' to 'u' in groups of five, 'z' for a whole group, white space, ended
// by "~>" with only white space after it; every group within 32 bits, a last
// partial group of two to four characters.
bool decodesAsAscii85(const unsigned char *data, size_t size);
// Runs that fit in the data, ended by the end-of-data byte 128; after it
// only white space.
bool decodesAsRunLength(const unsigned char *data, size_t size);

// The one filter `data` decodes under; None when it decodes under none, or
// under more than one.
LosslessFilter soleLosslessFilter(const unsigned char *data, size_t size, bool earlyChange, size_t maxDecoded);

} // namespace pdfkit_core
