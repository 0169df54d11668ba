// The functions of pdfkit.h as a client of the worker program pellumbra-kit
// (kitworker_main.cpp): MuPDF never runs in this process.
//
// An open starts one worker for the instance with the "open" job: it probes
// the file, settles the reading it chooses and keeps it for the instance's
// writes and renders, which are commands to that same worker, until the
// instance is freed or opens another file. A file this kit wrote is settled
// already: its open starts nothing, and the first write or render loads it
// as it is ("load"), so a preview page of a repaired copy costs one render.
//
// The worker writes into a private folder of the instance, and a finished
// file is moved to its target from there: a worker killed in the middle of a
// write leaves its part file in that folder, which goes with the instance,
// never beside the target.

#include "pdfkit.h"
#include "pdfkit_testing.h"

#include "pdfkit_child.h"
#include "pdfkit_core.h"
#include "platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

static_assert(PdfKitJpeg == pdfkit_core::kJpeg, "one picture format, one number");

namespace {

// Files this kit wrote that are remembered as settled; the oldest go first.
constexpr size_t kMaxWritten = 1024;
constexpr char kWorkerName[] = "pellumbra-kit";
constexpr qint64 kCopyChunk = qint64(1) << 20;

std::atomic<int> openLimitMs{kPdfKitOpenTimeLimitMs};
std::atomic<int> renderLimitMs{kPdfKitRenderTimeLimitMs};
thread_local bool (*cancelCheck)() = nullptr;
std::atomic<bool> workerMissing{false};
std::atomic<long long> salvagedStreams{0};
std::atomic<long long> salvagedContents{0};
std::atomic<long long> salvagedFonts{0};
std::atomic<const pdfkit_testing::Operations *> operations{nullptr};

struct WorkerPlace
{
    std::mutex lock;
    QByteArray chosen; // set by a test; empty: the installed layout
};

WorkerPlace &workerPlace()
{
    static WorkerPlace place;
    return place;
}

// The worker sits at a fixed place relative to the running program: the
// install rules put it there and the build tree mirrors them.
QByteArray workerProgram()
{
    WorkerPlace &place = workerPlace();
    {
        std::lock_guard<std::mutex> guard(place.lock);
        if (!place.chosen.isEmpty())
            return place.chosen;
    }
    static const QByteArray beside = [] {
        const QString folder = platform::programFolder();
        if (folder.isEmpty())
            return QByteArray();
        return QFile::encodeName(folder + QStringLiteral("/" PELLUMBRA_KIT_WORKER_RELPATH "/")
                                 + QLatin1String(kWorkerName));
    }();
    return beside;
}

// When, where and how big a file was: a file this kit wrote is known by it
// until anything changes it. (Its ctime is left out: placing the copy and
// hiding it change that alone.)
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
};

bool stampOf(const QString &file, FileStamp *stamp)
{
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp->device = info.st_dev;
    stamp->inode = info.st_ino;
    stamp->size = info.st_size;
    stamp->modified = info.st_mtim;
    return true;
}

// The copies this kit wrote, with their page counts.
class WrittenFiles
{
public:
    void remember(const FileStamp &stamp, int pages)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        try {
            if (m_entries.size() >= kMaxWritten)
                m_entries.erase(m_entries.begin());
            m_entries[++m_serial] = Entry{stamp, pages};
        } catch (const std::bad_alloc &) {
            // not remembered: the file is probed when opened
        }
    }

    // The page count of the copy `stamp` names; 0 when it is none of ours.
    int pagesOf(const FileStamp &stamp)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            const FileStamp &s = it->second.stamp;
            if (s.device == stamp.device && s.inode == stamp.inode && s.size == stamp.size
                && s.modified.tv_sec == stamp.modified.tv_sec && s.modified.tv_nsec == stamp.modified.tv_nsec)
                return it->second.pages;
        }
        return 0;
    }

private:
    struct Entry
    {
        FileStamp stamp;
        int pages = 0;
    };
    std::mutex m_lock;
    std::map<unsigned long long, Entry> m_entries; // by the order they were written
    unsigned long long m_serial = 0;
};

WrittenFiles &writtenFiles()
{
    static WrittenFiles files;
    return files;
}

struct Client
{
    std::mutex lock; // guards busy and pages
    bool busy = false; // a call is waiting for the worker
    int pages = 0; // the current document's page count; 0 without one

    // Used only by the call that holds `busy`:
    const pdfkit_testing::Operations *other = nullptr; // instead of a worker
    int otherId = 0;
    QByteArray worker;
    QString source; // the current document's file
    bool writtenByKit = false; // the source is a copy this kit wrote
    std::unique_ptr<QTemporaryDir> folder; // what the worker writes, before it is placed
    std::unique_ptr<KitChild> child; // holds the current document; ends before the folder goes

    ~Client()
    {
        if (other)
            other->freeInstance(otherId);
    }
};

struct Registry
{
    std::mutex lock;
    std::map<int, std::shared_ptr<Client>> clients;
    int lastId = 0;
};

Registry &registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<Client> findClient(int id)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.clients.find(id);
    return it == r.clients.end() ? nullptr : it->second;
}

// Marks the instance busy for one call. Events processed while a worker runs
// may call in again on the same instance; such a call fails instead of
// waiting for itself.
class BusyGuard
{
public:
    explicit BusyGuard(Client &client) : c(client)
    {
        std::lock_guard<std::mutex> guard(c.lock);
        taken = !c.busy;
        c.busy = true;
    }
    ~BusyGuard()
    {
        if (taken) {
            std::lock_guard<std::mutex> guard(c.lock);
            c.busy = false;
        }
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
    explicit operator bool() const { return taken; }

private:
    Client &c;
    bool taken = false;
};

void setPages(Client &c, int pages)
{
    std::lock_guard<std::mutex> guard(c.lock);
    c.pages = pages;
}

// Letters, digits and "/._-" stay; every other byte becomes %XX, so a path
// is one word of a command line whatever it holds.
QByteArray encodePath(const QString &file)
{
    return QFile::encodeName(file).toPercentEncoding("/", QByteArray(), '%');
}

bool namesFile(const QString &file)
{
    return !file.isEmpty() && !file.contains(QChar(0));
}

// A line of `least` to `most` numbers, their count in *count; false when it
// is anything else.
bool readNumbers(const QByteArray &line, int *numbers, int least, int most, int *count)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < least || fields.size() > most)
        return false;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        bool ok = false;
        numbers[i] = fields[i].toInt(&ok);
        if (!ok)
            return false;
    }
    *count = int(fields.size());
    return true;
}

// The worker's answer to what was last asked of it, as numbers. False when
// there is none; a worker that cannot be started or answers with something
// that is not the kit's (a usage error: a worker of another version) is
// missing or damaged, which every later call will find too, and is recorded.
// A worker that crashed, was killed or ran out of time failed on the file.
bool answer(Client &c, const QDeadlineTimer &deadline, int *numbers, int least, int most, int *count)
{
    QByteArray line;
    switch (c.child->readLine(&line, deadline, cancelCheck)) {
    case KitChild::Wait::Line:
        if (readNumbers(line, numbers, least, most, count))
            return true;
        workerMissing = true;
        break;
    case KitChild::Wait::Ended:
        if (c.child->exitedWith() == 2 || c.child->exitedWith() == 126 || c.child->exitedWith() == 127)
            workerMissing = true;
        break;
    case KitChild::Wait::OutOfTime:
    case KitChild::Wait::Cancelled:
        break;
    }
    c.child.reset();
    return false;
}

// Starts a worker on the current source with `job` ("open" or "load") and
// waits for its report; the page count it reports in *pages.
bool startWorker(Client &c, const char *job, const QDeadlineTimer &deadline, int *pages)
{
    if (cancelCheck && cancelCheck())
        return false; // cancelled before it began
    c.child = KitChild::start(c.worker, {QByteArray(job), QFile::encodeName(c.source)});
    if (!c.child) {
        workerMissing = true;
        return false;
    }
    int report[2] = {};
    int count = 0;
    if (!answer(c, deadline, report, 2, 2, &count))
        return false;
    if (report[0] != 1 || report[1] <= 0) {
        c.child.reset();
        return false;
    }
    *pages = report[1];
    return true;
}

// A worker holding the current document, started again when the last one
// ended; it must find the document as the open did.
bool haveWorker(Client &c, const QDeadlineTimer &deadline)
{
    if (c.child)
        return true;
    int pages = 0;
    if (!startWorker(c, c.writtenByKit ? "load" : "open", deadline, &pages))
        return false;
    std::lock_guard<std::mutex> guard(c.lock);
    if (pages == c.pages)
        return true;
    c.child.reset(); // the file changed since it was opened
    return false;
}

// One command to the worker holding the current document, and its result:
// `least` to `most` numbers into `results`, their count in *count.
bool ask(Client &c, const QByteArray &command, int limitMs, int *results, int least, int most, int *count)
{
    const QDeadlineTimer deadline(limitMs);
    if (!haveWorker(c, deadline))
        return false;
    if (cancelCheck && cancelCheck())
        return false; // cancelled before it began
    if (!c.child->send(command)) {
        c.child.reset();
        return false;
    }
    return answer(c, deadline, results, least, most, count);
}

// The instance's private folder, made on first use; null when none can be made.
QTemporaryDir *privateFolder(Client &c)
{
    if (!c.folder) {
        try {
            c.folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pellumbra-kit-XXXXXX"));
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    if (!c.folder->isValid()) {
        c.folder.reset();
        return nullptr;
    }
    return c.folder.get();
}

// Moves the finished file `from` to `target`, which is created or replaced
// as a whole or not at all; across file systems it is copied. `from` is gone
// afterwards either way.
bool placeFile(const QString &from, const QString &target)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray to = QFile::encodeName(target);
    if (::rename(source.constData(), to.constData()) == 0)
        return true;
    bool placed = false;
    if (errno == EXDEV) {
        QFile in(from);
        QSaveFile out(target);
        placed = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
        while (placed && !in.atEnd()) {
            const QByteArray chunk = in.read(kCopyChunk);
            placed = !chunk.isEmpty() && out.write(chunk) == chunk.size();
        }
        placed = placed && out.commit();
    }
    QFile::remove(from);
    return placed;
}

void closeDocument(Client &c)
{
    c.child.reset();
    c.source.clear();
    c.writtenByKit = false;
    setPages(c, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// The seven operations

void pdfkit_startup()
{
    (void)registry();
    (void)writtenFiles();
    (void)workerProgram();
}

int pdfkit_new_instance()
{
    std::shared_ptr<Client> client;
    try {
        client = std::make_shared<Client>();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (const pdfkit_testing::Operations *other = operations.load()) {
        client->otherId = other->newInstance();
        if (client->otherId == 0)
            return 0;
        client->other = other;
    } else {
        client->worker = workerProgram();
    }

    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.lastId == INT_MAX)
        return 0; // IDs are never reused
    try {
        r.clients.emplace(r.lastId + 1, client);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ++r.lastId;
}

int pdfkit_free_instance(int instance)
{
    std::shared_ptr<Client> client;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.clients.find(instance);
        if (it == r.clients.end())
            return 0;
        client = std::move(it->second);
        r.clients.erase(it);
    }
    // The worker is killed and waited for with the last reference, after a
    // call still waiting for it on another thread.
    return 1;
}

int pdfkit_open_file(int instance, const QString &file, const QString &password)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->other)
        return client->other->openFile(client->otherId, file, password);
    BusyGuard busy(*client);
    if (!busy)
        return 0;
    Client &c = *client;
    closeDocument(c);
    // Only regular files: a FIFO or device would block or never end.
    FileStamp stamp;
    if (!namesFile(file) || !stampOf(file, &stamp))
        return 0;
    c.source = file;
    if (const int written = writtenFiles().pagesOf(stamp)) {
        c.writtenByKit = true;
        setPages(c, written);
        return 1;
    }
    // Only files that open with the empty password open, so no password is
    // handed to the worker.
    const int limit = openLimitMs.load();
    int pages = 0;
    if (!startWorker(c, "open", QDeadlineTimer(limit), &pages)) {
        c.source.clear();
        return 0;
    }
    setPages(c, pages);
    return 1;
}

int pdfkit_count_pages(int instance)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->other)
        return client->other->countPages(client->otherId);
    std::lock_guard<std::mutex> guard(client->lock);
    return client->pages;
}

int pdfkit_write_file(int instance, const QString &file)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->other)
        return client->other->writeFile(client->otherId, file);
    BusyGuard busy(*client);
    if (!busy || pdfkit_count_pages(instance) <= 0 || !namesFile(file))
        return 0;
    const QTemporaryDir *folder = privateFolder(*client);
    if (!folder)
        return 0;
    const QString written = folder->filePath(QStringLiteral("copy.pdf"));
    // The result, and after a 1 what the copy holds salvaged and its pages,
    // which the write may have settled anew; a worker that does not salvage
    // answers with the result alone.
    int result[5] = {};
    int count = 0;
    const bool asked = ask(*client, "write " + encodePath(written), openLimitMs.load(), result, 1, 5, &count);
    const bool kits = count == 1
        || (count >= 4 && result[0] == 1 && result[1] >= 0 && result[2] >= 0 && result[3] >= 0
            && (count == 4 || result[4] > 0));
    if (asked && !kits) {
        workerMissing = true; // an answer that is not the kit's
        client->child.reset();
    }
    if (!asked || !kits || result[0] != 1 || !placeFile(written, file)) {
        QFile::remove(written);
        return 0;
    }
    if (count == 5)
        setPages(*client, result[4]);
    if (count >= 4) {
        salvagedStreams += result[1];
        salvagedContents += result[2];
        salvagedFonts += result[3];
    }
    FileStamp stamp;
    if (stampOf(file, &stamp))
        writtenFiles().remember(stamp, pdfkit_count_pages(instance));
    return 1;
}

int pdfkit_render_page_file(int instance, double dpi, int page, int format, const QString &file)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->other)
        return client->other->renderPageFile(client->otherId, dpi, page, format, file);
    BusyGuard busy(*client);
    const int pages = pdfkit_count_pages(instance);
    if (!busy || pages <= 0 || format != PdfKitJpeg || page < 1 || page > pages || !(dpi > 0.0 && dpi <= pdfkit_core::kMaxDpi))
        return 0;
    if (!namesFile(file) || QFileInfo(file).isDir())
        return 2;
    const QTemporaryDir *folder = privateFolder(*client);
    if (!folder)
        return 2;
    const QString drawn = folder->filePath(QStringLiteral("page.jpeg"));
    const QByteArray command = "render " + QByteArray::number(page) + ' ' + QByteArray::number(dpi, 'g', 17) + ' '
        + encodePath(drawn);
    int result = 0;
    int count = 0;
    if (!ask(*client, command, renderLimitMs.load(), &result, 1, 1, &count) || result != 1) {
        QFile::remove(drawn);
        return result == 2 ? 2 : 0;
    }
    return placeFile(drawn, file) ? 1 : 2;
}

void pdfkit_set_time_limits(int openMs, int renderMs)
{
    openLimitMs = openMs > 0 ? openMs : kPdfKitOpenTimeLimitMs;
    renderLimitMs = renderMs > 0 ? renderMs : kPdfKitRenderTimeLimitMs;
}

void pdfkit_set_cancel_check(bool (*check)())
{
    cancelCheck = check;
}

bool pdfkit_worker_missing()
{
    return workerMissing.load();
}

bool pdfkit_check_worker(QString *where)
{
    const QByteArray program = workerProgram();
    if (where)
        *where = program.isEmpty() ? QString::fromLatin1(kWorkerName) : QDir::cleanPath(QFile::decodeName(program));
    if (operations.load())
        return true;
    // An open of no file: the worker answers "0 0" and ends.
    bool usable = false;
    if (std::unique_ptr<KitChild> child = KitChild::start(program, {QByteArrayLiteral("open"), QByteArray()})) {
        QByteArray line;
        int numbers[2] = {};
        int count = 0;
        usable = child->readLine(&line, QDeadlineTimer(openLimitMs.load()), nullptr) == KitChild::Wait::Line
            && readNumbers(line, numbers, 2, 2, &count);
    }
    workerMissing = !usable;
    return usable;
}

PdfKitSalvage pdfkit_salvaged()
{
    PdfKitSalvage salvaged;
    salvaged.streams = salvagedStreams.load();
    salvaged.contents = salvagedContents.load();
    salvaged.fonts = salvagedFonts.load();
    return salvaged;
}

// ---------------------------------------------------------------------------
// Test-only calls

void pdfkit_testing::setWorkerProgram(const QString &path)
{
    WorkerPlace &place = workerPlace();
    std::lock_guard<std::mutex> guard(place.lock);
    place.chosen = QFile::encodeName(path);
    workerMissing = false;
}

void pdfkit_testing::setOperations(const Operations *replacement)
{
    operations = replacement;
}
