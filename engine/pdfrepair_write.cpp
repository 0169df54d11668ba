#include "pdfrepair.h"

#include "appstate.h"
#include "fixedbytes.h"
#include "pdfkit.h"
#include "platform.h"
#include "sourcereader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kCopyBlock = qint64(1) << 20;

} // namespace

// text[0, valueStart) + number + the rest of the text from the blank that
// follows the old number (blanks skipped, then at least one byte, then up to
// the next blank or the end of the first `length` bytes).
QByteArray replaceNumberAt(const QByteArray &text, qint64 length, qint64 valueStart, const QByteArray &number,
                           NumberEnd numberEnd)
{
    const auto separates = [numberEnd](char c) {
        return c == ' ' || (numberEnd == NumberEnd::WhiteSpace && (c == '\r' || c == '\n' || c == '\t'));
    };
    length = std::min<qint64>(length, text.size());
    qint64 k = valueStart;
    while (k < length && separates(text.at(k)))
        ++k;
    ++k;
    while (k < length && !separates(text.at(k)))
        ++k;
    const qint64 rest = std::min(k, length);
    return text.left(valueStart) + number + text.mid(rest, length - rest);
}

namespace {

// Unlinks the files handed to it on one thread of its own, and finishes them
// all before the process ends (the object is static).
class BackgroundRemoval
{
public:
    ~BackgroundRemoval()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_ending = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // False when no thread could be started; the caller removes the file.
    bool remove(const QString &path)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            try {
                m_queue.push_back(QFile::encodeName(path));
            } catch (const std::bad_alloc &) {
                return false;
            }
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                    m_queue.pop_back();
                    return false;
                }
            }
        }
        m_wake.notify_one();
        return true;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty())
                return; // ending, and nothing left
            const QByteArray path = m_queue.front();
            m_queue.pop_front();
            guard.unlock();
            ::unlink(path.constData());
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    bool m_ending = false;
    std::thread m_thread;
};

// Unlinking a file of hundreds of megabytes takes tens of milliseconds; the
// end of a repair (and so a late Stop) does not wait for it. The file is
// renamed aside at once and unlinked in the background; small files go at
// once.
void removeSoon(const QString &path)
{
    static BackgroundRemoval background;
    constexpr qint64 kBackgroundBytes = qint64(32) << 20;
    const QString aside = path + QStringLiteral(".old");
    if (QFileInfo(path).size() < kBackgroundBytes || !QFile::rename(path, aside)) {
        QFile::remove(path);
        return;
    }
    if (!background.remove(aside))
        QFile::remove(aside);
}

} // namespace

bool PdfRepair::copySourceRange(qint64 start, qint64 length)
{
    if (length <= 0)
        return true;
    QByteArray block(static_cast<qsizetype>(std::min(length, kCopyBlock)), '\0');
    for (qint64 done = 0; done < length;) {
        const qint64 chunk = std::min(length - done, kCopyBlock);
        source->read(start + done, chunk, block.data());
        if (!writeBytes(block.constData(), chunk))
            return false;
        done += chunk;
        if (done < length)
            letEventsRun();
    }
    return true;
}

void PdfRepair::writeDigits(qint64 key)
{
    const QByteArray digits = UnpackDigits(key);
    writeBytes(digits.constData(), digits.size());
}

void PdfRepair::closeWriterFiles()
{
    if (output && !output->close())
        outputFailed = true;
    output.reset();
    closeScanFiles();
}

bool PdfRepair::scanMediaBox(const QByteArray &nodeBytes)
{
    const qint64 length = nodeBytes.size();
    const char *bytes = nodeBytes.constData();
    for (qint64 i = 0; i + 9 <= length; ++i) {
        if ((i & 0xffff) == 0) {
            if (stopSeen())
                return false;
            letEventsRun();
        }
        if (std::memcmp(bytes + i, "/MediaBox", 9) != 0)
            continue;
        qint64 k = i + 9;
        while (k < length && bytes[k] == ' ')
            ++k;
        if (k >= length)
            return true;
        if (bytes[k] == '[') {
            qint64 close = k;
            while (close < length && bytes[close] != ']')
                ++close;
            mediaBoxText = nodeBytes.mid(k, std::min(close + 1, length) - k);
        } else {
            qint64 blank = k;
            while (blank < length && bytes[blank] != ' ')
                ++blank;
            mediaBoxText = nodeBytes.mid(k, blank - k);
        }
        return true;
    }
    return true;
}

PdfRepair::WriteEnd PdfRepair::WriteRepaired(const QString &sourcePath)
{
    const WriteEnd written = writeRebuilt(sourcePath);
    if (written != WriteEnd::Repaired)
        return written;
    return finishWithKit();
}

PdfRepair::WriteEnd PdfRepair::writeRebuilt(const QString &sourcePath)
{
    newPagesNumber = 0;
    newCatalogNumber = 0;
    rootNumberText.clear();
    mediaBoxText.clear();
    catalogNumberText.clear();
    outputFailed = false;
    inflatedThisFile = 0;
    headersInflatedThisFile = 0;
    streamMemberNumbers.clear();
    streamMemberNumbersRead = false;
    memberPageNumbers.clear();

    const QString name = FreeCopyName(sourcePath, outputFolder);
    outputPath = outputFolder + name;
    const bool nameEntered = !saveMode;
    if (nameEntered)
        repairedNames.append(name);

    // A copy that cannot be created or written completely is no repaired
    // copy: it is removed with its name and the caller reports the failure.
    const auto fail = [&](WriteEnd end) {
        closeWriterFiles();
        QFile::remove(outputPath);
        QFile::remove(workFilePath(QStringLiteral("preview.pdf")));
        if (nameEntered && !repairedNames.isEmpty() && repairedNames.last() == name)
            repairedNames.removeLast();
        return end;
    };
    const auto stopped = [&] {
        closeWriterFiles();
        return WriteEnd::Stopped;
    };

    // The catalog was too large to hold (ReadCatalog).
    if (objectTooLarge)
        return fail(WriteEnd::Failed);

    FileDescriptor fd(platform::createNewFile(outputPath));
    if (!fd.isOpen())
        return fail(WriteEnd::Failed);
    output = std::make_unique<OutputSink>(std::move(fd));
    platform::setFileHidden(outputPath);

    WriteHex(fixedbytes::kHeader);

    for (const ObjectRecord &object : std::as_const(objects)) {
        if (stopSeen())
            return stopped();
        copySourceRange(object.start, object.end - object.start + 1);
        WriteHex(fixedbytes::kObjectEnd);
        letEventsRun();
    }

    if (pagesNodes.isEmpty()) {
        rootNumberText = UnpackDigits(AllocateNumber(1));
    } else if (rootPagesNumber != 0) {
        rootNumberText = UnpackDigits(rootPagesNumber);
        const PageRecord &first = pagesNodes.first();
        const QByteArray nodeBytes = readObject(first.start, first.end - first.start + 2);
        if (objectTooLarge)
            return fail(WriteEnd::Failed);
        writeBytes(nodeBytes.constData(), nodeBytes.size());
        if (!scanMediaBox(nodeBytes))
            return stopped();
    } else {
        rootNumberText = UnpackDigits(pagesNodes.first().number);
    }

    // Without any Pages node of its own the file gets a new flat root; the
    // catalog is pointed at it, so it must be written.
    const bool hadNoPagesNode = pagesNodes.isEmpty();

    if (!writeObjectStreams())
        return stopped();

    catalogNumberText = catalog.number != 0 ? UnpackDigits(catalog.number) : UnpackDigits(AllocateNumber(2));

    WriteHex(fixedbytes::kTrailerHead);
    writeBytes(catalogNumberText.constData(), catalogNumberText.size());
    WriteHex(fixedbytes::kTrailerTail);

    if (catalog.number != 0) {
        // The catalog's bytes and the first zero byte after them.
        const qint64 textLength = std::min<qint64>(catalog.end - catalog.start + 2, catalogText.size());
        if (stopSeen())
            return stopped();
        const qsizetype pages = textLength >= 6 ? QByteArrayView(catalogText.constData(), textLength).indexOf("/Pages") : -1;
        QByteArray newText;
        if (pages >= 0)
            newText = replaceNumberAt(catalogText, textLength, pages + 7, rootNumberText);
        kidNumbers.clear();
        if (!scratchPages.isEmpty())
            CollectKids(rootPagesNumber);
        writeBytes(newText.constData(), newText.size());
        WriteHex(fixedbytes::kObjectEnd);
        catalogText.clear();
    } else {
        writeBytes(catalogNumberText.constData(), catalogNumberText.size());
        WriteHex(fixedbytes::kNewCatalogHead);
        writeBytes(rootNumberText.constData(), rootNumberText.size());
        WriteHex(fixedbytes::kNewCatalogTail);
    }

    const bool flatRoot = pagesInObjectStream || hadNoPagesNode;
    if (!writePageTree(flatRoot))
        return stopped();
    if (!writePageObjects(flatRoot))
        return stopped();
    pageNumbers.clear();
    pageNumberSet.clear();
    memberPageNumbers.clear();

    closeWriterFiles();
    // A copy built from bytes the source did not give is no copy of it.
    if (outputFailed || scratchFailed || sourceUnread() || objectTooLarge)
        return fail(WriteEnd::Failed);
    return WriteEnd::Repaired;
}

PdfRepair::WriteEnd PdfRepair::finishWithKit()
{
    const QString previewPath = workFilePath(QStringLiteral("preview.pdf"));
    const int opened = pdfkit_open_file(kitInstance, outputPath, QString());
    // The kit writes by name: nothing may stand there that it would follow.
    QFile::remove(previewPath);
    const int written = pdfkit_write_file(kitInstance, previewPath);
    // Counted after the write, which may have settled the pages anew.
    const int count = pdfkit_count_pages(kitInstance);

    bool replaced = false;
    if (opened == 1 && written == 1) {
        removeSoon(outputPath);
        replaced = QFile::rename(previewPath, outputPath);
    }
    if (!replaced)
        QFile::remove(previewPath);
    platform::setFileHidden(outputPath);
    pdfkit_free_instance(kitInstance);
    kitReady = false;

    // A Stop that ended one of the kit's jobs (its open or its write) leaves
    // the file as a stopped writer does: its own file under its name, no
    // page count.
    if ((opened != 1 || written != 1) && stopSeen())
        return WriteEnd::Stopped;

    const QString name = outputPath.mid(outputPath.lastIndexOf(QLatin1Char('/')) + 1);
    const auto drop = [&](WriteEnd end) {
        QFile::remove(outputPath);
        if (!saveMode && !repairedNames.isEmpty() && repairedNames.last() == name)
            repairedNames.removeLast();
        return end;
    };
    // The writer's own file has only a placeholder cross-reference table: it
    // is a repaired copy only once the kit has re-saved it.
    if (opened != 1 || count <= 0)
        return drop(WriteEnd::NoPages);
    if (!replaced)
        return drop(WriteEnd::Failed);
    pageCounts.append(count);
    return WriteEnd::Repaired;
}
