#pragma once

// The engine of the program's own repair path.
//
// When the PDF kit cannot load a damaged file, RepairFile scans the source
// byte by byte (ScanSource), trusting neither its cross-reference data nor
// its offsets, files every object it finds by type, and WriteRepaired builds a
// new file from them: plain objects copied verbatim, object-stream members
// unpacked into ordinary objects, one catalog and one page tree that agree on
// the root Pages number, and a fixed placeholder cross-reference table. The kit
// then reopens that file (its opener finds objects by their keywords) and
// writes the final copy with a correct cross-reference table.
//
// Object numbers travel as packed keys: up to 8 characters of the number's
// text as it stands in the file, the first character in the most significant
// used byte. Key 0 means none.
//
// Every offset, length and number read from a source is treated as hostile:
// reads past the end of the file yield zero bytes, searches are bounded by the
// object they run in, and the limits below keep one file from exhausting time
// or memory.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "filehandles.h"

#include <cstdio>
#include <memory>

class SourceReader;
class OutputSink;

struct PageRecord
{
    qint64 number = 0;
    qint64 start = 0;
    qint64 parent = 0;
    qint64 end = 0;
};

struct ObjectRecord
{
    qint64 number = 0;
    qint64 start = 0;
    qint64 end = 0;
};

struct MemberRecord
{
    qint64 number = 0;
    QByteArray offset; // decimal text as read from the stream header
};

// Offset of the first occurrence of `pattern` in the first `length` bytes of
// `buffer`, or -1. An empty pattern gives 0. Position 0 is always compared; a
// match that would end on the buffer's last byte is not found (callers' buffers
// carry a terminating byte after the text).
int FindBytes(const char *buffer, const char *pattern, qint64 length);

// Packed key of the first `count` bytes of `characters` (count 0..8).
qint64 PackDigits(int count, const char *characters);

// The characters of a packed key, as text.
QByteArray UnpackDigits(qint64 key);

// Replaces the object number that follows a keyword ("/Pages", "/Parent"):
// text[0, valueStart) + number + the rest of the first `length` bytes from
// the blank after the old number. With NumberEnd::WhiteSpace, CR, LF and tab
// stand where a blank does, before the old number and after it.
enum class NumberEnd { Blank, WhiteSpace };
QByteArray replaceNumberAt(const QByteArray &text, qint64 length, qint64 valueStart, const QByteArray &number,
                           NumberEnd numberEnd = NumberEnd::Blank);

// The longest file name Linux file systems take, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

// "Repaired_" + base + "_" + date + " " + time + ".pdf", base being the file
// name without its last four characters and every ":" of the stamp a "-".
// The name never passes kMaxFileNameBytes as the file system gets it: a base
// that would make it longer is cut at a character boundary, and the prefix,
// the stamp and ".pdf" stay whole.
QString RepairedCopyName(const QString &sourcePath);
QString RepairStamp();

// The copy name `name` with " (number)" before its ".pdf", in place of any
// number it carries; its base gives way as in RepairedCopyName, so the
// numbered name fits too.
QString NumberedCopyName(const QString &name, int number);

// The copy name for `sourcePath` in `folder`. Two sources with the same file
// name repaired within one second would share a name, and the second copy
// would replace the first: a name already taken gets " (2)", " (3)", ...
QString FreeCopyName(const QString &sourcePath, const QString &folder);

class PdfRepair : public QObject
{
    Q_OBJECT

public:
    // How a scan ended.
    enum class ScanEnd { Stopped, CannotOpen, Encrypted, Truncated, Collection, Completed };

    // How the writer ended.
    enum class WriteEnd {
        Repaired, // copy written and re-saved by the kit; name and page count entered
        Stopped,  // stop seen; partial hidden copy, name entered, no page count
        Failed,   // the copy could not be created or written completely
        NoPages   // the kit finds no page that loads in the rebuilt copy
    };

    PdfRepair();
    ~PdfRepair() override;

    void Reset();

    qint64 DictionaryLength(const QByteArray &text, int mode) const;
    void WriteHex(const char *hex);
    void ReadCatalog();
    qint64 FindPage(qint64 key);
    qint64 FindPagesNode(qint64 key);
    void BuildObjectMap();
    qint64 NextFreeNumber(qint64 key);
    qint64 AllocateNumber(int kind);

    // Repairs one file: the kit's open-and-write first, else the own path.
    // Never throws: an exception on the way (an allocation that failed) ends
    // the file failed, with its lists and files as for any failed file.
    void RepairFile(const QString &sourcePath);

    ScanEnd ScanSource(const QString &sourcePath);
    WriteEnd WriteRepaired(const QString &sourcePath);
    void CollectKids(qint64 rootNumber);

    // Records of the file being repaired.
    PageRecord curPage;
    PageRecord curPagesNode;
    ObjectRecord curObject;
    ObjectRecord curObjectStream;
    MemberRecord curMember;
    PageRecord scratchPagesNode;
    QList<qint64> kidNumbers;
    QList<qint64> memberNumbers;
    QList<PageRecord> pagesNodes;
    QList<PageRecord> pageList;
    QList<PageRecord> scratchPages;
    QList<ObjectRecord> objects;
    QList<ObjectRecord> objectStreams;
    QList<MemberRecord> streamMembers;
    QList<qint64> pageNumbers;
    QMap<qint64, ObjectRecord> objectMap;
    StdioFile scratchFile;
    ObjectRecord catalog;
    qint64 newPagesNumber = 0;
    qint64 newCatalogNumber = 0;
    qint64 encryptNumber = 0;
    QByteArray catalogText;
    bool found = false;
    QString outputPath;

    // Working items only the engine touches.
    QString scratchPath;
    qint64 rootPagesNumber = 0;
    bool writeToScratch = false;
    bool pagesInObjectStream = false;
    QByteArray rootNumberText;
    QByteArray mediaBoxText;
    QByteArray catalogNumberText;

    // Limits that keep one hostile file from taking the machine down.
    // Sources of 2 GiB and more are refused by the own path (the kit still
    // gets its turn on them): its records keep the design's 32-bit offsets.
    static constexpr qint64 kMaxSourceSize = (qint64(1) << 31) - 1;
    // Object streams hold objects, not page content: real ones inflate to a
    // few MB. One stream may inflate to 100 times its size, capped at 256 MiB;
    // all streams of one file together to 1 GiB (zip bombs).
    static constexpr qint64 kMaxInflateRatio = 100;
    static constexpr qint64 kMaxInflatedPerStream = qint64(256) << 20;
    static constexpr qint64 kMaxInflatedPerFile = qint64(1) << 30;
    // The /Kids walk stops after this many numbers in all (a /Kids cycle that
    // fans out grows without end); the pages are then listed in found order.
    static constexpr qint64 kMaxKidsWalk = 4 * 1000 * 1000;
    // The most bytes the own path holds of one object at once (the catalog,
    // the first Pages node, a Page hung from a new root, an object stream, a
    // Pages node read back from the scratch file). Real objects of these
    // kinds take kilobytes; one past it (an object that runs on for a
    // gigabyte of a damaged file) ends the file failed instead of taking
    // the memory. Tests make it small (maxObjectRead).
    static constexpr qint64 kMaxObjectRead = qint64(256) << 20;
    qint64 maxObjectRead = kMaxObjectRead;

private:
    friend class PdfRepairTestAccess;

    // Scan helpers.
    bool stopSeen();
    void letEventsRun();
    void closeScanFiles();
    void classifyObject(qint64 number, qint64 start, qint64 typeName, qint64 parent, qint64 end, ScanEnd *early);
    qint64 findInSource(qint64 from, qint64 length, const char *pattern) const;
    // Whether offset `at` of the object from `start` to `end` lies before its
    // stream data.
    bool inDictionary(qint64 start, qint64 end, qint64 at) const;
    bool openScratch();
    bool appendSourceToScratch(qint64 start, qint64 length);

    // Source helpers: closing it while keeping whether its reads held, and
    // whether any read of it failed since the scan began.
    void dropSource();
    bool sourceUnread() const;
    // The `length` bytes of the source at `start` as SourceReader::read
    // gives them, but no more than the file holds from `start` on and one
    // zero byte after that (bytes past the end read as zero, so every search
    // ends as it would); empty, and objectTooLarge set, past maxObjectRead.
    QByteArray readObject(qint64 start, qint64 length);

    // The driver's steps after the kit could not load the source, or loaded
    // it (`kitReadIt`) but made no sound copy: the scan, then the writer or
    // the file's outcome, then the end of the file. Junk is said only of a
    // file read whole that is no PDF: a source that cannot be opened or read
    // through, one the kit read, or one met after the kit's worker was lost
    // ends failed. Fenced as RepairFile is.
    void repairOwnPath(const QString &sourcePath, bool kitReadIt);
    // The two without their fence.
    void repairFileSteps(const QString &sourcePath);
    void repairOwnPathSteps(const QString &sourcePath, bool kitReadIt);
    // What an exception (an allocation that failed) left of a file begun
    // when the lists held `counts` page counts and `names` names: its files
    // closed, its copy removed, the lists as they were, the file failed.
    void abandonFile(qsizetype counts, qsizetype names);

    // Writer helpers.
    bool writeBytes(const char *data, qint64 length);
    bool copySourceRange(qint64 start, qint64 length);
    void writeDigits(qint64 key);
    void closeWriterFiles();
    bool scanMediaBox(const QByteArray &nodeBytes);
    bool writeObjectStreams();
    bool unpackObjectStream(const ObjectRecord &stream);
    // The inflated data of an object stream and its /First (empty when it
    // cannot be unpacked); with `headerOnly`, no more than its header.
    QByteArray inflateObjectStream(const ObjectRecord &stream, bool headerOnly, qint64 *first);
    // Fills streamMembers from the header of inflated data.
    void readMemberHeader(const QByteArray &data, qint64 first);
    // Fills streamMemberNumbers with the numbers every object stream's header lists.
    void readMemberNumbers();
    // The largest object number of the file, as a packed key (0: none).
    qint64 largestObjectNumber();
    QByteArray readScratch(qint64 start, qint64 length);
    QList<qint64> kidsOf(const QByteArray &nodeText) const;
    bool writePageTree(bool flatRoot);
    // Whether a plain Page object's bytes hold "/Parent".
    bool hasParent(const PageRecord &page) const;
    bool writePageObjects(bool flatRoot);
    // Steps up to the closed rebuilt file (Repaired: ready for the kit), and
    // the kit's re-save that turns it into the repaired copy.
    WriteEnd writeRebuilt(const QString &sourcePath);
    WriteEnd finishWithKit();

    std::unique_ptr<SourceReader> source;
    std::unique_ptr<OutputSink> output;
    bool scratchFailed = false;
    bool outputFailed = false;
    // A read of the source failed (SourceReader::failed) since the scan began.
    bool sourceReadFailed = false;
    // An object past maxObjectRead was to be held since the scan began.
    bool objectTooLarge = false;
    qint64 inflatedThisFile = 0;
    qint64 headersInflatedThisFile = 0;
    // The numbers of the members of every object stream, once known.
    QList<qint64> streamMemberNumbers;
    bool streamMemberNumbersRead = false;
    QHash<qint64, qint64> pageIndex;
    QHash<qint64, qint64> pagesNodeIndex;
    QSet<qint64> pageNumberSet;
    // Numbers of the Page members of object streams, all written.
    QSet<qint64> memberPageNumbers;
    QElapsedTimer eventClock;
};
