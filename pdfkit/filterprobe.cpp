#include "filterprobe.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <zlib.h>

namespace pdfkit_core {

namespace {

bool isWhite(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool onlyWhite(const unsigned char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (!isWhite(data[i]))
            return false;
    return true;
}

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool decodesAsFlate(const unsigned char *data, size_t size, size_t maxDecoded)
{
    // Deflate, a window of at most 32 KiB, the header's checksum; a preset
    // dictionary would have to come from elsewhere.
    if (size < 2 || (data[0] & 0x0f) != 8 || (data[0] >> 4) > 7 || ((data[0] << 8) | data[1]) % 31 != 0
        || (data[1] & 0x20) != 0)
        return false;
    z_stream z = {};
    if (inflateInit(&z) != Z_OK)
        return false;
    unsigned char out[16 * 1024];
    size_t offset = 0;
    size_t decoded = 0;
    int code = Z_OK;
    while (code == Z_OK && decoded <= maxDecoded) {
        if (z.avail_in == 0) {
            if (offset == size)
                break; // the data ends before the deflate stream does
            const size_t piece = std::min<size_t>(size - offset, UINT_MAX);
            z.next_in = const_cast<unsigned char *>(data + offset);
            z.avail_in = uInt(piece);
            offset += piece;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        code = inflate(&z, Z_NO_FLUSH);
        decoded += sizeof out - z.avail_out;
        if (code == Z_BUF_ERROR)
            code = Z_OK; // no progress without more input
    }
    const size_t rest = z.avail_in;
    inflateEnd(&z);
    return code == Z_STREAM_END && decoded <= maxDecoded && onlyWhite(data + offset - rest, size - (offset - rest));
}

bool decodesAsLzw(const unsigned char *data, size_t size, bool earlyChange)
{
    constexpr unsigned kClear = 256;
    constexpr unsigned kEnd = 257;
    constexpr unsigned kFirst = 258;
    constexpr unsigned kTable = 4096;
    const uint64_t bits = uint64_t(size) * 8;
    uint64_t at = 0;
    unsigned width = 9;
    unsigned next = kFirst; // the code the table defines next
    bool previous = false; // a code was read since the last clear
    for (;;) {
        if (bits - at < width)
            return false; // no end-of-data code
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++at)
            code = code << 1 | unsigned((data[at / 8] >> (7 - at % 8)) & 1);
        if (code == kClear) {
            width = 9;
            next = kFirst;
            previous = false;
            continue;
        }
        if (code == kEnd) {
            const size_t end = size_t((at + 7) / 8);
            return onlyWhite(data + end, size - end);
        }
        if (!previous) {
            // After a clear only a byte is known.
            if (code > 255)
                return false;
            previous = true;
            continue;
        }
        // The code just being defined is allowed: it repeats the previous
        // string and its first byte.
        if (code > next)
            return false;
        if (next < kTable) {
            ++next;
            if (next + (earlyChange ? 1 : 0) >= (1u << width) && width < 12)
                ++width;
        }
    }
}

bool decodesAsAsciiHex(const unsigned char *data, size_t size)
{
    bool digit = false;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '>')
            return digit && onlyWhite(data + i + 1, size - i - 1);
        if (isHex(data[i]))
            digit = true;
        else if (!isWhite(data[i]))
            return false;
    }
    return digit;
}

bool decodesAsAscii85(const unsigned char *data, size_t size)
{
    uint64_t value = 0;
    int count = 0; // characters of the group so far
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c >= '!' && c <= 'u') {
            value = value * 85 + (c - '!');
            if (++count == 5) {
                if (value > UINT32_MAX)
                    return false;
                value = 0;
                count = 0;
            }
        } else if (c == 'z') {
            if (count != 0)
                return false;
        } else if (c == '~') {
            if (i + 1 == size || data[i + 1] != '>' || count == 1)
                return false;
            // A last group of n characters stands for n - 1 bytes, as if
            // padded with 'u'.
            for (int pad = count; count > 0 && pad < 5; ++pad)
                value = value * 85 + 84;
            return value <= UINT32_MAX && onlyWhite(data + i + 2, size - i - 2);
        } else if (!isWhite(c)) {
            return false;
        }
    }
    return false; // no "~>"
}

bool decodesAsRunLength(const unsigned char *data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        const unsigned char length = data[i++];
        if (length == 128)
            return onlyWhite(data + i, size - i);
        const size_t run = length < 128 ? size_t(length) + 1 : 1; // bytes copied, or the one repeated
        if (size - i < run)
            return false;
        i += run;
    }
    return false; // no end-of-data byte
}

LosslessFilter soleLosslessFilter(const unsigned char *data, size_t size, bool earlyChange, size_t maxDecoded)
{
    LosslessFilter found = LosslessFilter::None;
    int passed = 0;
    const auto pass = [&](LosslessFilter filter) {
        found = filter;
        ++passed;
    };
    // The cheap tests first: two passes settle it.
    if (decodesAsAsciiHex(data, size))
        pass(LosslessFilter::AsciiHex);
    if (decodesAsAscii85(data, size))
        pass(LosslessFilter::Ascii85);
    if (decodesAsRunLength(data, size))
        pass(LosslessFilter::RunLength);
    if (passed < 2 && decodesAsLzw(data, size, earlyChange))
        pass(LosslessFilter::Lzw);
    if (passed < 2 && decodesAsFlate(data, size, maxDecoded))
        pass(LosslessFilter::Flate);
    return passed == 1 ? found : LosslessFilter::None;
}

} // namespace pdfkit_core
