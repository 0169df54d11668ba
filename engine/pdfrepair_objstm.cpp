#include "pdfrepair.h"

#include "appstate.h"
#include "fixedbytes.h"
#include "sourcereader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// A real object stream holds hundreds of objects; a header that lists more
// than this is garbage and the rest of it is dropped.
constexpr qsizetype kMaxMembersPerStream = 1000 * 1000;

// Reads a decimal number the way atol does (leading white space, an optional
// sign, digits up to the first non-digit), saturating instead of overflowing.
qint64 readDecimal(const char *text, qint64 length)
{
    qint64 i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr qint64 kSaturate = qint64(1) << 60;
    qint64 value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checked before multiplying: a saturated value times ten overflows.
        const int digit = text[i] - '0';
        value = value > (kSaturate - digit) / 10 ? kSaturate : value * 10 + digit;
    }
    return negative ? -value : value;
}

// Inflates a zlib stream into a buffer that grows as output comes, never past
// `cap` bytes. Whatever was produced before the end of the stream, a data
// error or the cap is kept.
QByteArray inflateCapped(const char *input, qint64 inputLength, qint64 cap)
{
    QByteArray out;
    if (cap <= 0 || inputLength <= 0)
        return out;
    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        return out;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    zs.avail_in = static_cast<uInt>(std::min<qint64>(inputLength, UINT_MAX));
    qint64 produced = 0;
    for (;;) {
        const qint64 grown = std::min(cap, std::max<qint64>(qint64(64) << 10, qint64(out.size()) * 2));
        if (grown <= produced)
            break;
        out.resize(static_cast<qsizetype>(grown));
        zs.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min<qint64>(grown - produced, UINT_MAX));
        const int rc = inflate(&zs, Z_FINISH);
        produced = static_cast<qint64>(reinterpret_cast<char *>(zs.next_out) - out.data());
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0)
            break;
    }
    inflateEnd(&zs);
    out.resize(static_cast<qsizetype>(produced));
    return out;
}

char byteAt(const QByteArray &bytes, qint64 i)
{
    return i >= 0 && i < bytes.size() ? bytes.at(i) : '\0';
}

// PDF's white-space characters.
bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0';
}

// Whether the text holds "/Type" followed by the type name `name` ("/Page",
// "/Pages"), directly or after white space: pdfTeX, xdvipdfmx and qpdf write
// "/Type /Page" in their object streams. As with FindBytes, a match must end
// before the text's last byte.
bool hasType(const char *text, qint64 length, const char *name)
{
    const qint64 nameLength = static_cast<qint64>(std::strlen(name));
    for (qint64 from = 0; from < length;) {
        const int at = FindBytes(text + from, "/Type", length - from);
        if (at < 0)
            return false;
        qint64 k = from + at + 5;
        while (k < length && isWhiteSpace(text[k]))
            ++k;
        if (k + nameLength < length && std::memcmp(text + k, name, static_cast<size_t>(nameLength)) == 0)
            return true;
        from += at + 1;
    }
    return false;
}

} // namespace

bool PdfRepair::writeObjectStreams()
{
    streamMembers.clear();
    for (const ObjectRecord &stream : std::as_const(objectStreams)) {
        if (stopSeen())
            return false;
        unpackObjectStream(stream);
        streamMembers.clear();
        letEventsRun();
    }
    streamMemberNumbersRead = true;
    return true;
}

void PdfRepair::readMemberNumbers()
{
    // Only the headers are inflated, each up to its /First.
    streamMembers.clear();
    for (const ObjectRecord &stream : std::as_const(objectStreams)) {
        if (stopSeen())
            return; // the writer stops at its next poll
        qint64 first = 0;
        readMemberHeader(inflateObjectStream(stream, true, &first), first);
        for (const MemberRecord &member : std::as_const(streamMembers))
            streamMemberNumbers.append(member.number);
        streamMembers.clear();
        letEventsRun();
    }
    streamMemberNumbersRead = true;
}

QByteArray PdfRepair::inflateObjectStream(const ObjectRecord &stream, bool headerOnly, qint64 *first)
{
    *first = 0;
    const QByteArray bytes = readObject(stream.start, stream.end - stream.start + 2);
    const qint64 objectLength = bytes.size();
    if (objectLength <= 0)
        return QByteArray();
    const int firstAt = FindBytes(bytes.constData(), "First", objectLength);
    if (firstAt >= 0 && firstAt + 6 < objectLength)
        *first = readDecimal(bytes.constData() + firstAt + 6, objectLength - firstAt - 6);

    const int streamAt = FindBytes(bytes.constData(), "stream", objectLength);
    const int endAt = FindBytes(bytes.constData(), "endstream", objectLength);
    if (!(streamAt > 0 && endAt >= 0 && endAt > streamAt))
        return QByteArray();
    qint64 dataStart = streamAt + 6;
    if (byteAt(bytes, dataStart) == '\r' && byteAt(bytes, dataStart + 1) == '\n')
        dataStart += 2;
    else if (byteAt(bytes, dataStart) == '\n')
        dataStart += 1;
    qint64 dataEnd = endAt;
    if (byteAt(bytes, dataEnd - 2) == '\r' && byteAt(bytes, dataEnd - 1) == '\n')
        dataEnd -= 2;
    else if (byteAt(bytes, dataEnd - 1) == '\n')
        dataEnd -= 1;
    const qint64 dataLength = dataEnd - dataStart;
    if (dataLength <= 0)
        return QByteArray();

    // zlib is handed one byte more than the data, as the stream's own end
    // marker may sit right after it. Headers read ahead of the writing pass
    // have a budget of their own, so that reading them never takes from the
    // members' share.
    const qint64 inputLength = std::min<qint64>(dataLength + 1, objectLength - dataStart);
    qint64 &inflated = headerOnly ? headersInflatedThisFile : inflatedThisFile;
    qint64 cap = std::min({dataLength * kMaxInflateRatio, kMaxInflatedPerStream, kMaxInflatedPerFile - inflated});
    if (headerOnly)
        cap = std::min(cap, *first);
    const QByteArray data = inflateCapped(bytes.constData() + dataStart, inputLength, cap);
    inflated += data.size();
    return data;
}

void PdfRepair::readMemberHeader(const QByteArray &data, qint64 first)
{
    // Pairs of object number and offset. Any white space separates them, as
    // producers use line ends too (qpdf ends the header with one), and the
    // header ends at First: a pair there is complete, or its member is lost.
    if (first <= 0)
        return;
    const qint64 headerEnd = std::min(first, qint64(data.size()));
    bool expectNumber = true;
    qint64 i = 0;
    while (i < headerEnd && streamMembers.size() < kMaxMembersPerStream) {
        while (i < headerEnd && isWhiteSpace(data.at(i)))
            ++i;
        const qint64 tokenStart = i;
        while (i < headerEnd && !isWhiteSpace(data.at(i)))
            ++i;
        const qint64 tokenLength = i - tokenStart;
        if (tokenLength == 0)
            break;
        if (expectNumber) {
            // A number of more than 8 characters fits no packed key; the
            // member keeps its place in the cutting but is not written.
            curMember.number = tokenLength > 8 ? 0 : PackDigits(static_cast<int>(tokenLength), data.constData() + tokenStart);
            expectNumber = false;
        } else {
            curMember.offset = data.mid(tokenStart, tokenLength);
            streamMembers.append(curMember);
            curMember = MemberRecord();
            expectNumber = true;
        }
    }
    curMember = MemberRecord();
}

bool PdfRepair::unpackObjectStream(const ObjectRecord &stream)
{
    qint64 first = 0;
    const QByteArray data = inflateObjectStream(stream, false, &first);
    const qint64 produced = data.size();
    if (produced == 0)
        return false;
    readMemberHeader(data, first);
    if (!streamMemberNumbersRead) {
        for (const MemberRecord &member : std::as_const(streamMembers))
            streamMemberNumbers.append(member.number);
    }

    // Cutting: each member runs to the next member's offset, the last to the
    // end of the data; a backwards or out-of-range offset ends the list.
    struct Cut
    {
        qint64 number;
        qint64 start;
        qint64 length;
    };
    QList<Cut> cuts;
    qint64 cursor = first;
    for (qsizetype i = 0; i < streamMembers.size(); ++i) {
        const MemberRecord &member = streamMembers.at(i);
        qint64 length;
        if (i + 1 < streamMembers.size()) {
            const QByteArray &next = streamMembers.at(i + 1).offset;
            length = readDecimal(next.constData(), next.size()) - readDecimal(member.offset.constData(), member.offset.size());
        } else {
            length = produced - cursor;
        }
        if (length < 0 || cursor > produced || length > produced - cursor)
            break;
        cuts.append(Cut{member.number, cursor, length});
        cursor += length;
    }

    // Root pass: the first member Pages node without a parent is the root.
    for (const Cut &cut : std::as_const(cuts)) {
        const char *text = data.constData() + cut.start;
        if (hasType(text, cut.length, "/Pages") && FindBytes(text, "/Parent", cut.length) < 0) {
            rootNumberText = UnpackDigits(cut.number);
            break;
        }
    }

    // Writing pass.
    for (const Cut &cut : std::as_const(cuts)) {
        if (cut.number == 0)
            continue; // object 0 is never a real object
        const QByteArray text = data.mid(cut.start, cut.length);
        const QByteArray digits = UnpackDigits(cut.number);
        if (hasType(text.constData(), cut.length, "/Pages")) {
            // Member Pages nodes go to the scratch file; the page tree is
            // rebuilt flat from the pages found.
            if (scratchFile)
                std::fseek(scratchFile.get(), 0, SEEK_END);
            writeToScratch = true;
            pagesInObjectStream = true;
            const qint64 kept = DictionaryLength(text, 1);
            writeBytes(digits.constData(), digits.size());
            WriteHex(fixedbytes::kMemberHead);
            writeBytes(text.constData(), kept);
            WriteHex(fixedbytes::kMemberTail);
            writeToScratch = false;

            const qint64 size = digits.size() + 7 + kept + 8;
            PageRecord record{cut.number, 1, 0, size};
            if (!scratchPages.isEmpty()) {
                record.start = scratchPages.last().end;
                record.end = record.start + size;
            }
            scratchPages.removeIf([&](const PageRecord &r) { return r.number == cut.number; });
            scratchPages.append(record);
        } else if (hasType(text.constData(), cut.length, "/Page")) {
            memberPageNumbers.insert(cut.number);
            if (!pageNumberSet.contains(cut.number)) {
                pageNumberSet.insert(cut.number);
                pageNumbers.append(cut.number);
            }
            if (rootPagesNumber != 0)
                rootNumberText = UnpackDigits(rootPagesNumber);
            const int parentAt = FindBytes(text.constData(), "/Parent", cut.length);
            // A member Page without "/Parent" keeps its text: the kit can
            // still reach it through the new root's /Kids.
            const QByteArray body = parentAt >= 0 ? replaceNumberAt(text, cut.length, parentAt + 8, rootNumberText, NumberEnd::WhiteSpace) : text;
            writeBytes(digits.constData(), digits.size());
            WriteHex(fixedbytes::kMemberHead);
            writeBytes(body.constData(), body.size());
            WriteHex(fixedbytes::kMemberTail);
        } else {
            writeBytes(digits.constData(), digits.size());
            WriteHex(fixedbytes::kMemberHead);
            writeBytes(text.constData(), text.size());
            WriteHex(fixedbytes::kMemberTail);
        }
    }
    return true;
}
