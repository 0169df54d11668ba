/*
 * Serves reads of a large source through one 256 KiB window and buffers writes of the output in 1
 * MiB. fill() loads the window at a position with pread. at(), equals(), read() and the three
 * searches all go through span() or at(), so any of them may move the window and make a pointer
 * from an earlier span() stale. Each search walks its range chunk by chunk, testing sixteen
 * positions at once with SSE2 where the compiler has it and byte by byte for the rest. OutputSink
 * collects bytes and writes them out when its buffer fills, on flush() and on close(); a failure
 * sticks and makes every later write refuse.
 */
#include "sourcereader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// First offset of `pattern` (n >= 1) in `length` bytes, or -1. Compares the
// first and last byte of the pattern sixteen positions at a time and checks
// the whole pattern only where both agree: keywords are searched through
// hundreds of megabytes of page content.
qint64 searchBlock(const char *p, qint64 length, const char *pattern, int n)
{
    // A pattern longer than the block cannot fit; this also keeps the last-byte load below inside
    // the block.
    if (n > length)
        return -1;
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(pattern[0]);
    const __m128i last = _mm_set1_epi8(pattern[n - 1]);
    // Both loads read 16 bytes, the second from i + n - 1, so the loop runs while i + n + 15 <=
    // length, and every candidate's memcmp then stays inside the block too. With n = 4 and length
    // = 100 it covers i = 0 to 80, and the byte loop below takes i = 96.
    for (; i + n - 1 + 16 <= length; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + n - 1));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        // Each set bit is a position whose first and last bytes both match; the lowest bit is
        // tried first, so the earliest match wins, and mask &= mask - 1 drops the bit just tried.
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (std::memcmp(p + i + bit, pattern, static_cast<size_t>(n)) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
#endif
    // Finishes the positions the vector loop left, or all of them without SSE2.
    for (; i + n <= length; ++i) {
        if (p[i] == pattern[0] && std::memcmp(p + i, pattern, static_cast<size_t>(n)) == 0)
            return i;
    }
    return -1;
}

} // namespace

// A negative size counts as an empty file; the window buffer is allocated once at full size and
// reused by every fill().
SourceReader::SourceReader(FileDescriptor fd_, qint64 size_)
    : fd(std::move(fd_))
    , fileSize(size_ < 0 ? 0 : size_)
    , buf(static_cast<size_t>(kWindow))
{
}

void SourceReader::fill(qint64 pos)
{
    // The window moves to pos and empties before anything is read, so a position outside the file,
    // or a read that fails at once, leaves a window holding none of pos.
    bufStart = pos;
    bufLen = 0;
    if (pos < 0 || pos >= fileSize)
        return;
    const qint64 want = std::min(kWindow, fileSize - pos);
    // pread may return fewer bytes than asked; the loop keeps reading at the advancing offset
    // until the window is full, and retries a call interrupted by a signal.
    while (bufLen < want) {
        const ssize_t got = ::pread(fd.get(), buf.data() + bufLen, static_cast<size_t>(want - bufLen), static_cast<off_t>(pos + bufLen));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The rest stays outside the window and reads as zero; the file
            // did not hold what it held when opened.
            readFailed = true;
            break;
        }
        bufLen += got;
    }
}

unsigned char SourceReader::slowAt(qint64 pos)
{
    if (pos < 0 || pos >= fileSize)
        return 0;
    fill(pos);
    // fill() can stop short when a read fails, so pos may still lie past the bytes loaded; it then
    // reads as zero.
    if (pos < bufStart + bufLen)
        return static_cast<unsigned char>(buf[static_cast<size_t>(pos - bufStart)]);
    return 0;
}

const char *SourceReader::span(qint64 pos, qint64 want, qint64 *available)
{
    *available = 0;
    if (pos < 0 || pos >= fileSize || want <= 0)
        return nullptr;
    // Never more than one window, nor more than the file has left from pos.
    want = std::min({want, kWindow, fileSize - pos});
    // Keep the window while it holds at least a small span from pos on;
    // callers loop over what they get.
    const qint64 kept = bufStart + bufLen - pos;
    // With the window at [0, 262144), pos 262000 and want 10000, only 144 bytes remain, fewer than
    // 4096, so the window refills at 262000; with want 100 those 144 bytes suffice and the window
    // stays. A pos past the loaded bytes gives a negative remainder and refills too.
    if (!(pos >= bufStart && kept >= std::min<qint64>(want, 4096)))
        fill(pos);
    // After a short read the window may still not reach pos.
    if (pos < bufStart || pos >= bufStart + bufLen)
        return nullptr;
    *available = std::min(want, bufStart + bufLen - pos);
    return buf.data() + (pos - bufStart);
}

bool SourceReader::equals(qint64 pos, const char *text, int n)
{
    qint64 available = 0;
    // The fast path needs all n bytes contiguous in the window; otherwise each byte goes through
    // at(), where bytes past the end read as zero.
    const char *p = span(pos, n, &available);
    if (p && available == n)
        return std::memcmp(p, text, static_cast<size_t>(n)) == 0;
    for (int i = 0; i < n; ++i) {
        if (at(pos + i) != static_cast<unsigned char>(text[i]))
            return false;
    }
    return true;
}

qint64 SourceReader::find(qint64 from, qint64 limit, const char *pattern, int n)
{
    // An empty pattern matches at from itself.
    if (n <= 0)
        return from < limit ? from : -1;
    from = std::max<qint64>(from, 0);
    // A match needs all n bytes inside the file.
    limit = std::min(limit, fileSize - n + 1);
    while (from < limit) {
        qint64 available = 0;
        // Asks for every start before limit plus the n - 1 bytes a match at the last start needs.
        const qint64 want = std::min(kWindow, limit - from + n - 1);
        const char *p = span(from, want, &available);
        if (!p || available < n)
            return -1;
        const qint64 hit = searchBlock(p, available, pattern, n);
        if (hit >= 0) {
            const qint64 at = from + hit;
            return at < limit ? at : -1;
        }
        // The chunk reached the end of the file, so no later chunk exists.
        if (from + available >= fileSize)
            return -1;
        // The next chunk starts n - 1 bytes before this one ended, so a match straddling the
        // boundary is seen whole: with a full 262144-byte chunk and n = 5 it starts 262140 bytes
        // on. available >= n keeps the step at least one byte.
        from += available - (n - 1);
    }
    return -1;
}

qint64 SourceReader::findEither(qint64 from, qint64 limit, char a, char b)
{
    from = std::max<qint64>(from, 0);
    limit = std::min(limit, fileSize);
    while (from < limit) {
        qint64 available = 0;
        const char *p = span(from, limit - from, &available);
        if (!p || available <= 0)
            return -1;
        qint64 i = 0;
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        for (; i + 16 <= available; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
            // The lowest set bit is the earliest position in the chunk holding a or b.
            if (mask)
                return from + i + __builtin_ctz(static_cast<unsigned>(mask));
        }
#endif
        for (; i < available; ++i) {
            if (p[i] == a || p[i] == b)
                return from + i;
        }
        from += available;
    }
    return -1;
}

qint64 SourceReader::findKeywordStart(qint64 from, qint64 limit)
{
    from = std::max<qint64>(from, 0);
    limit = std::min(limit, fileSize);
    while (from < limit) {
        qint64 available = 0;
        // One byte more than scanned, to see the byte after a candidate.
        const char *p = span(from, limit - from + 1, &available);
        if (!p || available <= 0)
            return -1;
        const qint64 scan = std::min(available, limit - from);
        qint64 i = 0;
#if defined(__SSE2__)
        const __m128i slash = _mm_set1_epi8('/');
        const __m128i e = _mm_set1_epi8('e');
        const __m128i n = _mm_set1_epi8('n');
        const __m128i T = _mm_set1_epi8('T');
        const __m128i P = _mm_set1_epi8('P');
        const __m128i E = _mm_set1_epi8('E');
        // The second load starts one byte on, so it needs i + 17 bytes available; only candidates
        // below scan count, since the extra byte lies at limit.
        for (; i + 17 <= available && i + 16 <= scan; i += 16) {
            const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
            const __m128i slashKey = _mm_and_si128(_mm_cmpeq_epi8(c0, slash),
                                                   _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c1, T), _mm_cmpeq_epi8(c1, P)), _mm_cmpeq_epi8(c1, E)));
            const __m128i endKey = _mm_and_si128(_mm_cmpeq_epi8(c0, e), _mm_cmpeq_epi8(c1, n));
            const int mask = _mm_movemask_epi8(_mm_or_si128(slashKey, endKey));
            if (mask)
                return from + i + __builtin_ctz(static_cast<unsigned>(mask));
        }
#endif
        for (; i < scan; ++i) {
            // A candidate at the last byte of the file has a zero as its next byte, so it matches
            // no pair; a next byte outside this chunk is read through at().
            const char next = from + i + 1 < fileSize ? (i + 1 < available ? p[i + 1] : static_cast<char>(at(from + i + 1))) : '\0';
            if ((p[i] == '/' && (next == 'T' || next == 'P' || next == 'E')) || (p[i] == 'e' && next == 'n'))
                return from + i;
            // After at() the window may start elsewhere, so p and available are fetched again for
            // from before the next byte is touched.
            if (i + 1 >= available)
                p = span(from, limit - from + 1, &available); // at() may have moved the window
        }
        from += scan;
    }
    return -1;
}

void SourceReader::read(qint64 pos, qint64 length, char *out)
{
    qint64 done = 0;
    while (done < length) {
        qint64 available = 0;
        const char *p = span(pos + done, length - done, &available);
        if (!p || available <= 0)
            break;
        std::memcpy(out + done, p, static_cast<size_t>(available));
        done += available;
    }
    // Bytes the reader cannot give, past the end of the file or after a failed read, are zero in
    // out.
    if (done < length)
        std::memset(out + done, 0, static_cast<size_t>(length - done));
}

QByteArray SourceReader::read(qint64 pos, qint64 length)
{
    QByteArray bytes;
    // A zero or negative length gives an empty array without touching the file.
    if (length <= 0)
        return bytes;
    bytes.resize(static_cast<qsizetype>(length));
    read(pos, length, bytes.data());
    return bytes;
}

OutputSink::OutputSink(FileDescriptor fd_)
    : fd(std::move(fd_))
    , buf(size_t(1) << 20)
{
}

bool OutputSink::write(const char *data, qint64 length)
{
    // Once a flush failed nothing more is accepted, so no bytes land in the file after the ones
    // that failed flush dropped.
    if (hasFailed)
        return false;
    while (length > 0) {
        // A full buffer is written out before more is copied in; data longer than the buffer
        // passes through it in buffer-sized pieces.
        if (used == buf.size() && !flush())
            return false;
        const size_t chunk = std::min(static_cast<size_t>(length), buf.size() - used);
        std::memcpy(buf.data() + used, data, chunk);
        used += chunk;
        data += chunk;
        length -= static_cast<qint64>(chunk);
    }
    return true;
}

bool OutputSink::flush()
{
    size_t done = 0;
    while (done < used && !hasFailed) {
        // write may take only part; the loop resumes at the first unwritten byte, retries on a
        // signal, and stops at the first error or zero-byte write.
        const ssize_t wrote = ::write(fd.get(), buf.data() + done, used - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            hasFailed = true; // disk full, file size limit, I/O error
        else
            done += static_cast<size_t>(wrote);
    }
    // The buffer is emptied even after a failure: what was not written is dropped, and hasFailed
    // reports it.
    used = 0;
    return !hasFailed;
}

bool OutputSink::close()
{
    // The flush result lands in hasFailed, so a failed flush still lets the descriptor close and
    // still makes close() return false.
    flush();
    if (!fd.close())
        hasFailed = true;
    return !hasFailed;
}
