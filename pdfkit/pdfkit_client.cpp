// The functions of pdfkit.h as a client of the worker program pellumbra-kit:
// each open and each render is one child process, so MuPDF never runs in the
// program's own process (kitworker_main.cpp, pdfkit_mupdf.cpp).
//
// An open runs the worker's "resave" job: the child opens the file, settles its
// page tree and writes the complete copy into the instance's private folder;
// the page count and the copy are kept for pdfkit_count_pages and
// pdfkit_write_file. A render runs a "render" job on the same source.

#include "pdfkit.h"
#include "pdfkit_inproc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// How often a waiting call looks at its child, the clock and the cancel check.
constexpr int kPollMs = 5;
// Time for a child to start; exec of a small program.
constexpr int kStartLimitMs = 10000;
constexpr qint64 kCopyChunk = qint64(1) << 20;
constexpr qint64 kBackgroundRemovalBytes = qint64(32) << 20;

std::atomic<int> openLimitMs{kPdfKitOpenTimeLimitMs};
std::atomic<int> renderLimitMs{kPdfKitRenderTimeLimitMs};
thread_local bool (*cancelCheck)() = nullptr;
std::atomic<bool> alwaysInProcess{false};

// Highest descriptor number the child's clean-up looks at, found before the
// fork: nothing may allocate or read files between fork and exec.
int descriptorBound()
{
    static const int bound = [] {
        const long max = ::sysconf(_SC_OPEN_MAX);
        return int(std::clamp(max, 256L, 65536L));
    }();
    return bound;
}

struct Client
{
    std::mutex lock; // guards the fields below
    int inproc = 0; // the in-process instance when no worker program exists
    QString worker;
    bool busy = false; // a call is waiting for a child
    std::unique_ptr<QTemporaryDir> folder; // the copy and the rendered page
    QString source; // the current document's file
    int pages = 0; // its page count; 0 without a document
    bool haveCopy = false; // the child wrote the copy

    ~Client()
    {
        // Unlinking a copy of hundreds of megabytes takes tens of
        // milliseconds; the end of a repair (and so a Stop) does not wait for
        // it. Small folders go at once.
        if (!folder || !folder->isValid())
            return;
        qint64 held = 0;
        for (const QFileInfo &entry : QDir(folder->path()).entryInfoList(QDir::Files | QDir::Hidden))
            held += entry.size();
        if (held < kBackgroundRemovalBytes)
            return;
        folder->setAutoRemove(false);
        std::thread([path = folder->path()] { QDir(path).removeRecursively(); }).detach();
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

// Marks the instance busy for one call. Events processed while a child runs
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

bool isProgram(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// The worker beside the running program (installed and build layouts), else
// the one named by PELLUMBRA_KIT_WORKER, else the one in the build tree.
QString findWorker()
{
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/pellumbra-kit");
        if (isProgram(beside))
            return beside;
    }
    const QString named = qEnvironmentVariable("PELLUMBRA_KIT_WORKER");
    if (isProgram(named))
        return named;
#ifdef PELLUMBRA_KIT_WORKER_BUILD_PATH
    const QString built = QStringLiteral(PELLUMBRA_KIT_WORKER_BUILD_PATH);
    if (isProgram(built))
        return built;
#endif
    return QString();
}

// Runs in the child between fork and exec: every descriptor above the
// standard three closes at exec, so the worker holds none of the program's
// files, sockets or pipes. QProcess's own pipes are set up already.
void closeOnExec(int bound)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3; fd < bound; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Children that were killed but have not ended yet. A worker that held a
// large file can take a tenth of a second to be torn down, and a Stop must not
// wait for that: such a child is let go and stays reachable here until Qt
// reports it finished (Qt reaps it either way).
std::mutex lingeringLock;
std::vector<QProcess *> *const lingering = new std::vector<QProcess *>;

// How long a killed child is waited for before it is let go.
constexpr int kKillGraceMs = 5;

void letGo(std::unique_ptr<QProcess> child)
{
    QProcess *const process = child.release();
    {
        std::lock_guard<std::mutex> guard(lingeringLock);
        lingering->push_back(process);
    }
    const auto forget = [process] {
        {
            std::lock_guard<std::mutex> guard(lingeringLock);
            lingering->erase(std::remove(lingering->begin(), lingering->end(), process), lingering->end());
        }
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, forget);
    if (process->state() == QProcess::NotRunning)
        forget();
}

// Runs the worker with `arguments` (no shell) and returns its report line
// "OPEN PAGES RESULT" in `report`. False when the child could not start,
// crashed, exited with an error, ran past `limitMs` or was cancelled; a child
// that is still running then is killed (and let go if it takes its time to end).
bool runJob(const QString &worker, const QStringList &arguments, int limitMs, int report[3])
{
    auto process = std::make_unique<QProcess>();
    QProcess &child = *process;
    child.setProgram(worker);
    child.setArguments(arguments);
    child.setStandardInputFile(QProcess::nullDevice());
    // Sanitizer reports of the worker reach the program's own error output.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int bound = descriptorBound();
    child.setChildProcessModifier([bound] { closeOnExec(bound); });

    bool (*const check)() = cancelCheck;
    if (check && check())
        return false; // cancelled before it began
    QElapsedTimer clock;
    clock.start();
    child.start();
    if (!child.waitForStarted(kStartLimitMs))
        return false;
    for (;;) {
        if (child.waitForFinished(kPollMs) || child.state() == QProcess::NotRunning)
            break;
        // The engine's thread and the GUI thread keep their timers and
        // painting going; user input waits until the call returns.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (clock.elapsed() >= limitMs || (check && check())) {
            child.kill(); // SIGKILL to the child's own pid
            if (!child.waitForFinished(kKillGraceMs))
                letGo(std::move(process));
            return false;
        }
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
    if (fields.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        report[i] = fields[i].toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

bool ensureFolder(Client &c)
{
    if (!c.folder) {
        try {
            c.folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pellumbra-kit-XXXXXX"));
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    if (!c.folder->isValid()) {
        c.folder.reset();
        return false;
    }
    return true;
}

QString copyPath(const Client &c)
{
    return c.folder->filePath(QStringLiteral("copy.pdf"));
}

// Copies `from` into `to`, which is created or replaced only on success.
bool placeFile(const QString &from, QSaveFile &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
    }
    return to.commit();
}

// Places the cached copy at `target` without copying its bytes: a hard link
// made beside the target and renamed over it, so the target appears whole or
// not at all. Fails when the two lie on different file systems (the caller
// then copies). The repaired copy and the cache share the file until the
// instance is freed; nothing writes into either afterwards.
bool linkInto(const QString &cached, const QString &target)
{
    static std::atomic<unsigned> counter{0};
    const QByteArray from = QFile::encodeName(cached);
    const QByteArray to = QFile::encodeName(target);
    const QString folder = QFileInfo(target).absolutePath();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray temporary = QFile::encodeName(
            folder + QStringLiteral("/.pdfkit-%1-%2.tmp").arg(::getpid()).arg(counter.fetch_add(1)));
        if (::link(from.constData(), temporary.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::rename(temporary.constData(), to.constData()) == 0)
            return true;
        ::unlink(temporary.constData());
        return false;
    }
    return false;
}

void closeDocument(Client &c)
{
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.folder)
        QFile::remove(copyPath(c));
    c.source.clear();
    c.pages = 0;
    c.haveCopy = false;
}

} // namespace

// ---------------------------------------------------------------------------
// The seven operations

void pdfkit_startup()
{
    pdfkit_inproc::startup();
    (void)registry();
    (void)descriptorBound();
}

int pdfkit_new_instance()
{
    std::shared_ptr<Client> client;
    try {
        client = std::make_shared<Client>();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (!alwaysInProcess)
        client->worker = findWorker();
    if (client->worker.isEmpty()) {
        client->inproc = pdfkit_inproc::newInstance();
        if (client->inproc == 0)
            return 0;
    }

    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    bool added = false;
    if (r.lastId < INT_MAX) { // IDs are never reused
        try {
            r.clients.emplace(r.lastId + 1, client);
            added = true;
        } catch (const std::bad_alloc &) {
        }
    }
    if (!added) {
        if (client->inproc)
            pdfkit_inproc::freeInstance(client->inproc);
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
    if (client->inproc)
        pdfkit_inproc::freeInstance(client->inproc);
    // The private folder goes with the last reference, after a call still
    // waiting for its child.
    return 1;
}

int pdfkit_open_file(int instance, const QString &file, const QString &password)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->inproc)
        return pdfkit_inproc::openFile(client->inproc, file, password);
    BusyGuard busy(*client);
    if (!busy)
        return 0;
    closeDocument(*client);
    // Only regular files: a FIFO or device would block or never end.
    if (file.isEmpty() || file.contains(QChar(0)) || !QFileInfo(file).isFile())
        return 0;
    if (!ensureFolder(*client))
        return 0;
    // Encrypted files never open (pdfkit_inproc), so the password is not
    // handed to the child.
    const QString copy = copyPath(*client);
    int report[3] = {};
    if (!runJob(client->worker, {QStringLiteral("resave"), file, copy}, openLimitMs.load(), report)
        || report[0] != 1 || report[1] <= 0) {
        QFile::remove(copy);
        return 0;
    }
    std::lock_guard<std::mutex> guard(client->lock);
    client->source = file;
    client->pages = report[1];
    client->haveCopy = report[2] == 1 && QFileInfo(copy).isFile();
    if (!client->haveCopy)
        QFile::remove(copy);
    return 1;
}

int pdfkit_count_pages(int instance)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->inproc)
        return pdfkit_inproc::countPages(client->inproc);
    std::lock_guard<std::mutex> guard(client->lock);
    return client->pages;
}

int pdfkit_write_file(int instance, const QString &file)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->inproc)
        return pdfkit_inproc::writeFile(client->inproc, file);
    BusyGuard busy(*client);
    if (!busy || client->pages <= 0 || !client->haveCopy || file.isEmpty())
        return 0;
    // A large copy is not written a second time when a link will do: this
    // keeps the end of a repair (and so a late Stop) short.
    if (!QFileInfo(file).isDir() && linkInto(copyPath(*client), file))
        return 1;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return 0;
    return placeFile(copyPath(*client), out) ? 1 : 0;
}

int pdfkit_render_page_file(int instance, double dpi, int page, int format, const QString &file)
{
    std::shared_ptr<Client> client = findClient(instance);
    if (!client)
        return 0;
    if (client->inproc)
        return pdfkit_inproc::renderPageFile(client->inproc, dpi, page, format, file);
    BusyGuard busy(*client);
    if (!busy || client->pages <= 0 || format != PdfKitJpeg || page < 1 || page > client->pages
        || !(dpi > 0.0 && dpi <= pdfkit_inproc::kMaxDpi))
        return 0;
    QSaveFile out(file);
    if (file.isEmpty() || !out.open(QIODevice::WriteOnly))
        return 2;

    const QString picture = client->folder->filePath(QStringLiteral("page.jpeg"));
    QFile::remove(picture);
    int report[3] = {};
    const bool ran = runJob(client->worker,
                            {QStringLiteral("render"), client->source, QString::number(page),
                             QString::number(dpi, 'g', 17), picture},
                            renderLimitMs.load(), report);
    int result = 0;
    if (ran && report[0] == 1) {
        if (report[2] == 1)
            result = placeFile(picture, out) ? 1 : 2;
        else if (report[2] == 2)
            result = 2; // the picture could not be written
    }
    QFile::remove(picture);
    return result;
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

void pdfkit_inproc::setAlwaysInProcess(bool on)
{
    alwaysInProcess = on;
}
