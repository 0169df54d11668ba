#include "pdfrepair.h"

#include "appstate.h"
#include "sourcereader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

int FindBytes(const char *buffer, const char *pattern, qint64 length)
{
    const qint64 patternLength = static_cast<qint64>(std::strlen(pattern));
    if (patternLength == 0)
        return 0;
    if (!buffer || length <= 0)
        return -1;
    for (qint64 p = 0;; ++p) {
        if (p + patternLength <= length && std::memcmp(buffer + p, pattern, static_cast<size_t>(patternLength)) == 0)
            return p > INT_MAX ? -1 : static_cast<int>(p);
        if (!(p + 1 + patternLength < length))
            return -1;
    }
}

qint64 PackDigits(int count, const char *characters)
{
    if (count <= 0 || !characters)
        return 0;
    if (count > 8)
        count = 8;
    quint64 key = 0;
    for (int i = 0; i < count; ++i)
        key = (key << 8) | static_cast<unsigned char>(characters[i]);
    return static_cast<qint64>(key);
}

QByteArray UnpackDigits(qint64 key)
{
    const QByteArray hex = QByteArray::number(static_cast<quint64>(key), 16);
    if (hex.size() == 1)
        return hex;
    QByteArray text;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        bool ok = false;
        const char c = static_cast<char>(hex.mid(i, 2).toUInt(&ok, 16));
        text.append(c);
    }
    // The text ends at its first NUL, as a C string would.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QString RepairStamp()
{
    // Time first, then date, each from its own reading of the clock.
    const QString time = QTime::currentTime().toString(Qt::TextDate);
    const QString date = QDate::currentDate().toString(Qt::TextDate);
    QString stamp = date + QLatin1Char(' ') + time;
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return stamp;
}

namespace {

const QLatin1String kCopyPrefix("Repaired_");

// head + tail, with the end of head given up one character at a time until
// the name fits; the first `keep` characters of head always stay. A source
// name near the limit would otherwise give a copy name the file system
// refuses (74 CJK characters are enough).
QString fitName(QString head, const QString &tail, qsizetype keep)
{
    while (head.size() > keep && QFile::encodeName(head + tail).size() > kMaxFileNameBytes) {
        const qsizetype n = head.size();
        head.chop(n >= 2 && head.at(n - 1).isLowSurrogate() && head.at(n - 2).isHighSurrogate() ? 2 : 1);
    }
    return head + tail;
}

} // namespace

QString RepairedCopyName(const QString &sourcePath)
{
    QString base = sourcePath.mid(sourcePath.lastIndexOf(QDir::separator()) + 1);
    base.chop(4);
    return fitName(kCopyPrefix + base, QLatin1Char('_') + RepairStamp() + QLatin1String(".pdf"), kCopyPrefix.size());
}

QString NumberedCopyName(const QString &name, int number)
{
    QString stem = name.endsWith(QLatin1String(".pdf")) ? name.chopped(4) : name;
    // A number given before, " (k)", goes.
    const qsizetype open = stem.lastIndexOf(QLatin1String(" ("));
    if (open >= 0 && stem.endsWith(QLatin1Char(')')) && stem.size() - open > 3) {
        const QStringView digits = QStringView(stem).mid(open + 2, stem.size() - open - 3);
        if (std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            stem.truncate(open);
    }
    const QString suffix = QStringLiteral(" (%1).pdf").arg(number);
    // "Repaired_" + base, then "_" + stamp: the stamp holds no "_".
    const qsizetype split = stem.lastIndexOf(QLatin1Char('_'));
    if (stem.startsWith(kCopyPrefix) && split >= kCopyPrefix.size())
        return fitName(stem.left(split), stem.mid(split) + suffix, kCopyPrefix.size());
    return fitName(stem, suffix, 0);
}

QString FreeCopyName(const QString &sourcePath, const QString &folder)
{
    const QString first = RepairedCopyName(sourcePath);
    QString name = first;
    for (int n = 2; repairedNames.contains(name) || QFile::exists(folder + name); ++n)
        name = NumberedCopyName(first, n);
    return name;
}

PdfRepair::PdfRepair()
{
    eventClock.start();
}

PdfRepair::~PdfRepair()
{
    Reset();
}

void PdfRepair::Reset()
{
    pageList.clear();
    pagesNodes.clear();
    objects.clear();
    objectMap.clear();
    objectStreams.clear();
    streamMembers.clear();
    pageNumbers.clear();
    kidNumbers.clear();
    memberNumbers.clear();
    scratchPages.clear();
    pageIndex.clear();
    pagesNodeIndex.clear();
    pageNumberSet.clear();
    memberPageNumbers.clear();
    streamMemberNumbers.clear();
    streamMemberNumbersRead = false;
    // The source and the output go with the records that describe them.
    output.reset();
    dropSource();
}

void PdfRepair::dropSource()
{
    if (source && source->failed())
        sourceReadFailed = true;
    source.reset();
}

bool PdfRepair::sourceUnread() const
{
    return sourceReadFailed || (source && source->failed());
}

qint64 PdfRepair::DictionaryLength(const QByteArray &text, int mode) const
{
    if (mode != 1 || text.isEmpty())
        return 0;
    const qint64 length = text.size();

    // Form-submit and link actions carry a string right after the dictionary
    // close; such a member is cut at the string's close.
    const qsizetype marker = text.indexOf(">>(");
    if (marker >= 8) {
        const QByteArray before = text.mid(marker - 8, 8);
        if (before == "bmitForm" || before == "ype/Link") {
            for (qint64 pos = marker; pos < length; ++pos) {
                if (pos > 0 && text.at(pos - 1) == '\\') {
                    const qint64 candidate = pos + 2;
                    if (candidate < length && text.at(candidate) == ')')
                        return std::min(length, pos - 1 + 4);
                    pos += 2;
                }
            }
        }
    }
    return length;
}

void PdfRepair::WriteHex(const char *hex)
{
    const size_t digits = std::strlen(hex) / 2;
    QByteArray bytes(static_cast<qsizetype>(digits), '\0');
    for (size_t i = 0; i < digits; ++i) {
        unsigned value = 0;
        std::sscanf(hex + 2 * i, "%02x", &value);
        bytes[static_cast<qsizetype>(i)] = static_cast<char>(value);
    }
    writeBytes(bytes.constData(), bytes.size());
}

bool PdfRepair::writeBytes(const char *data, qint64 length)
{
    if (length <= 0)
        return true;
    if (writeToScratch) {
        if (!scratchFile)
            return false;
        if (std::fwrite(data, 1, static_cast<size_t>(length), scratchFile.get()) != static_cast<size_t>(length)) {
            scratchFailed = true;
            return false;
        }
        return true;
    }
    if (!output)
        return false;
    return output->write(data, length);
}

void PdfRepair::ReadCatalog()
{
    if (catalog.number == 0)
        return;
    const qint64 length = catalog.end - catalog.start + 1;
    // Only what the file holds is read; the rest would be zeros, as the two
    // that end the text are.
    const qint64 held = source ? std::clamp<qint64>(source->size() - catalog.start, 0, std::max<qint64>(length, 0)) : 0;
    if (held + 2 > maxObjectRead) {
        objectTooLarge = true;
        catalogText = QByteArray(2, '\0');
        return;
    }
    catalogText = QByteArray(static_cast<qsizetype>(held + 2), '\0');
    if (source)
        source->read(catalog.start, held, catalogText.data());
}

QByteArray PdfRepair::readObject(qint64 start, qint64 length)
{
    if (!source || length <= 0)
        return QByteArray();
    const qint64 held = std::min(length, std::max<qint64>(source->size() - start, 0) + 1);
    if (held > maxObjectRead) {
        objectTooLarge = true;
        return QByteArray();
    }
    return source->read(start, held);
}

qint64 PdfRepair::FindPage(qint64 key)
{
    const auto it = pageIndex.constFind(key);
    found = it != pageIndex.constEnd();
    return found ? it.value() : 0;
}

qint64 PdfRepair::FindPagesNode(qint64 key)
{
    const auto it = pagesNodeIndex.constFind(key);
    found = it != pagesNodeIndex.constEnd();
    return found ? it.value() : 0;
}

void PdfRepair::BuildObjectMap()
{
    for (const ObjectRecord &record : std::as_const(objects))
        objectMap.insert(record.number, record);
}

namespace {

// Decimal successor of a digit text; an empty text becomes "1".
QByteArray decimalSuccessor(QByteArray digits)
{
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != '9') {
            digits[i] = static_cast<char>(digits[i] + 1);
            return digits;
        }
        digits[i] = '0';
    }
    return QByteArray("1") + digits;
}

// The value of a packed object number: its digits, which a two-character
// generation may follow as blanks ("12 " of "12 10 obj"); -1 for a key that
// is no number (a comment line "% Delete object 7" read as a header gives
// "% Dele").
qint64 numberValue(qint64 key)
{
    const quint64 bits = static_cast<quint64>(key);
    int used = 8;
    while (used > 0 && ((bits >> (8 * (used - 1))) & 0xff) == 0)
        --used;
    qint64 value = 0;
    bool digits = false;
    bool blanks = false;
    for (int i = used - 1; i >= 0; --i) {
        const char c = static_cast<char>((bits >> (8 * i)) & 0xff);
        if (c >= '0' && c <= '9' && !blanks) {
            value = value * 10 + (c - '0');
            digits = true;
        } else if (c == ' ' && digits) {
            blanks = true;
        } else {
            return -1;
        }
    }
    return digits ? value : -1;
}

bool allDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

qint64 PdfRepair::NextFreeNumber(qint64 key)
{
    QByteArray digits = key == 0 ? QByteArray() : UnpackDigits(key);
    if (!allDigits(digits)) {
        // A damaged header can give a number with other characters in it:
        // count on from its leading digits.
        qsizetype n = 0;
        while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9')
            ++n;
        digits.truncate(n);
    }
    // Each round either ends or passes a Page number, so the loop is bounded
    // by the number of Page objects.
    for (;;) {
        digits = decimalSuccessor(digits);
        if (digits.size() > 8)
            digits = "1"; // a packed key holds 8 characters: start again low
        const qint64 candidate = PackDigits(static_cast<int>(digits.size()), digits.constData());
        FindPage(candidate);
        if (!found)
            return candidate;
    }
}

qint64 PdfRepair::largestObjectNumber()
{
    if (!streamMemberNumbersRead)
        readMemberNumbers();
    qint64 largest = -1;
    const auto consider = [&largest](qint64 key) { largest = std::max(largest, numberValue(key)); };
    for (auto it = objectMap.keyBegin(); it != objectMap.keyEnd(); ++it)
        consider(*it);
    consider(catalog.number);
    for (const PageRecord &node : std::as_const(pagesNodes))
        consider(node.number);
    for (const PageRecord &page : std::as_const(pageList))
        consider(page.number);
    for (const ObjectRecord &stream : std::as_const(objectStreams))
        consider(stream.number);
    for (const qint64 member : std::as_const(streamMemberNumbers))
        consider(member);
    if (largest < 0)
        return 0;
    const QByteArray digits = QByteArray::number(largest);
    return PackDigits(static_cast<int>(digits.size()), digits.constData());
}

qint64 PdfRepair::AllocateNumber(int kind)
{
    // A new object must not take the number of one the rebuilt file holds:
    // counting starts past the largest number of any object found, plain or
    // not, members of object streams included.
    curObject = ObjectRecord();
    if (objectMap.isEmpty())
        BuildObjectMap();
    curObject.number = largestObjectNumber();
    qint64 value = NextFreeNumber(curObject.number);
    if (kind == 1) {
        newPagesNumber = value;
    } else if (kind == 2) {
        if (value == newPagesNumber)
            value = NextFreeNumber(value);
        newCatalogNumber = value;
    }
    return value;
}

bool PdfRepair::stopSeen()
{
    return stopRequested.load();
}

void PdfRepair::letEventsRun()
{
    // The worker's busy timer ticks every 10 ms; an event pass every few
    // milliseconds keeps it moving without costing the scan a pass per byte.
    // Callers reach this per object or per block of bytes, never per byte.
    if (eventClock.elapsed() >= 4) {
        QCoreApplication::processEvents();
        eventClock.restart();
    }
}
