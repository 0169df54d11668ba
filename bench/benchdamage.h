#pragma once

// Damage for the large-file benchmarks: parts of a file written by
// bench::writeLargePdf overwritten in place by capital letters, so that every
// other offset stays right and no PDF keyword appears in the junk.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

namespace bench {

inline bool overwriteRange(QFile &file, qint64 start, qint64 length)
{
    static const char letters[] = "ACFGHIKLMPQUVWXYZ";
    QByteArray junk(static_cast<qsizetype>(length), 'X');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = letters[i % (sizeof letters - 1)];
    return file.seek(start) && file.write(junk) == length;
}

// Overwrites the last cross-reference table, from its "xref" keyword up to
// the trailer, which stays (with a startxref that now points at junk).
inline bool destroyXrefTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 tailStart = std::max<qint64>(0, file.size() - (qint64(4) << 20));
    if (!file.seek(tailStart))
        return false;
    const QByteArray tail = file.readAll();
    const qsizetype xref = tail.lastIndexOf("\nxref\n");
    const qsizetype trailer = tail.lastIndexOf("trailer");
    if (xref < 0 || trailer < xref)
        return false;
    // The line break before "trailer" stays, so the keyword still stands alone.
    return overwriteRange(file, tailStart + xref + 1, trailer - xref - 2);
}

// Overwrites object 1, the catalog, near the start of the file.
inline bool destroyCatalog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray head = file.read(4096);
    const qsizetype start = head.indexOf("1 0 obj");
    const qsizetype end = head.indexOf("endobj", start);
    const qsizetype type = head.indexOf("/Catalog", start);
    if (start < 0 || end < 0 || type < 0 || type > end)
        return false;
    return overwriteRange(file, start, end + 6 - start);
}

} // namespace bench
