#pragma once

// Positioned, buffered access to a damaged source and buffered writing of the
// rebuilt file. The source is never read whole: a window of a few MiB moves
// over it. Bytes outside the file read as zero, so they match no keyword and
// every search ends at the end of the file.

#include "filehandles.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// Owns the source's descriptor: it is closed when the reader goes.
class SourceReader
{
public:
    SourceReader(FileDescriptor fd, qint64 size);

    qint64 size() const { return fileSize; }

    // True once a read failed or found the file shorter than its size when
    // opened (an I/O error, a file cut or replaced while read): the bytes the
    // reader gave are then not the file's.
    bool failed() const { return readFailed; }

    unsigned char at(qint64 pos)
    {
        if (pos >= bufStart && pos < bufStart + bufLen)
            return static_cast<unsigned char>(buf[static_cast<size_t>(pos - bufStart)]);
        return slowAt(pos);
    }

    // True when the `n` bytes at `pos` equal `text`.
    bool equals(qint64 pos, const char *text, int n);

    // The contiguous bytes from `pos` on that the window holds (at most
    // `want`, never past the end of the file); null when pos is outside.
    const char *span(qint64 pos, qint64 want, qint64 *available);

    // First offset p in [from, limit) where `pattern` starts, or -1.
    qint64 find(qint64 from, qint64 limit, const char *pattern, int n);

    // First offset p in [from, limit) holding byte a or byte b, or -1.
    qint64 findEither(qint64 from, qint64 limit, char a, char b);

    // First offset p in [from, limit) where a keyword window of the object
    // pass can start: "/T", "/P", "/E" or "en". Every other byte is a
    // one-byte step of the keyword loop.
    qint64 findKeywordStart(qint64 from, qint64 limit);

    // `length` bytes from `pos`, zero-filled where the file has none.
    void read(qint64 pos, qint64 length, char *out);
    QByteArray read(qint64 pos, qint64 length);

    static constexpr qint64 kWindow = qint64(256) << 10;

private:
    unsigned char slowAt(qint64 pos);
    void fill(qint64 pos);

    FileDescriptor fd;
    qint64 fileSize;
    std::vector<char> buf;
    qint64 bufStart = 0;
    qint64 bufLen = 0;
    bool readFailed = false;
};

// Owns the output's descriptor: close() flushes and closes it, and a sink
// that goes without close() closes it unflushed.
class OutputSink
{
public:
    explicit OutputSink(FileDescriptor fd);

    bool write(const char *data, qint64 length);
    bool flush();
    // Flushes and closes; false when anything written did not reach the file.
    bool close();
    bool failed() const { return hasFailed; }

private:
    FileDescriptor fd;
    std::vector<char> buf;
    size_t used = 0;
    bool hasFailed = false;
};
