/*
 * Gives each fuzz process one private temporary folder and checks after every input that the
 * repair code left the file system as it found it. setUp() runs once per process; then, for each
 * input, writeInput() rewrites the input file, resetState() clears the program's shared state, the
 * target runs, and checkAndClear() verifies that the input is unchanged, that nothing was written
 * outside the working folder or beside the input, and that no descriptor into the folder stays
 * open, before it clears the working folder. A failed check aborts the process, which the fuzzer
 * records as a crash.
 */
#include "fuzzsupport.h"

#include "appstate.h"
#include "pdfkit.h"
#include "pdfkit_inproc.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString privateFolder;
QString inputPath;

void removePrivateFolder()
{
    if (!privateFolder.isEmpty())
        QDir(privateFolder).removeRecursively();
}

// True when one of the process's descriptors names a file under `folder`.
bool descriptorOpenIn(const QString &folder)
{
    // Each entry of /proc/self/fd is a link to what that descriptor has open; readlinkat does not
    // end the target with a zero byte, so only its n bytes are compared.
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool found = false;
    while (const struct dirent *entry = ::readdir(dir)) {
        char target[4096];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n > 0 && QByteArray(target, n).startsWith(prefix))
            found = true;
    }
    ::closedir(dir);
    return found;
}

[[noreturn]] void fail(const char *what)
{
    // Aborting, rather than returning, makes the fuzzer keep the input as a crash.
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace

namespace fuzzsupport {

void setUp(int *argc, char ***argv)
{
    static QCoreApplication *app = nullptr;
    if (!app)
        app = new QCoreApplication(*argc, *argv);

    // Memory-backed when the machine has it: every input is written and
    // repaired through files.
    QByteArray base = qgetenv("PELLUMBRA_FUZZ_TMP");
    // An environment variable may name the base folder; otherwise /dev/shm when writable, else
    // /tmp.
    if (base.isEmpty())
        base = ::access("/dev/shm", W_OK) == 0 ? QByteArray("/dev/shm") : QByteArray("/tmp");
    QByteArray pattern = base + "/pellumbra-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the folder it made.
    if (!::mkdtemp(pattern.data()))
        fail("cannot make the private folder");
    privateFolder = QFile::decodeName(pattern);
    std::atexit(removePrivateFolder);
    // TMPDIR points at the private folder before the working folder is prepared; the output folder
    // and the work folder are then both that working folder.
    qputenv("TMPDIR", pattern);
    if (!prepareWorkFolder())
        fail("cannot make the working folder");
    outputFolder = workFolderPath();
    workFolder = outputFolder;
    QDir().mkpath(privateFolder + QStringLiteral("/in"));
    inputPath = privateFolder + QStringLiteral("/in/input.pdf");
    pdfkit_inproc::runPublicKitHere(true);
    pdfkit_startup();
}

QString writeInput(const uint8_t *data, size_t size)
{
    // The old input is removed first and the new one created readable by its owner only; a short
    // write is continued, a failed one aborts.
    QFile::remove(inputPath);
    const QByteArray native = QFile::encodeName(inputPath);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot write the input");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            fail("cannot write the input");
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return inputPath;
}

void resetState()
{
    // Clears every shared list and flag so that one input's queue, results or stop request cannot
    // change how the next input runs.
    repairQueue.clear();
    repairedNames.clear();
    pageCounts.clear();
    saveList.clear();
    savedCopies.clear();
    stopRequested = false;
    saveMode = false;
    junkFile = false;
    encryptedFile = false;
    failedFile = false;
    kitReady = false;
    kitInstance = 0;
}

void checkAndClear(const uint8_t *data, size_t size)
{
    QFile in(inputPath);
    if (!in.open(QIODevice::ReadOnly))
        fail("input file gone");
    const QByteArray now = in.readAll();
    // The repair must only read its source: any change in size or content aborts.
    if (size_t(now.size()) != size || (size > 0 && std::memcmp(now.constData(), data, size) != 0))
        fail("input file changed");
    in.close();

    QStringList top = QDir(privateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Sorted so that listing order does not matter; only the working folder and in may exist at
    // the top.
    top.sort();
    if (top != QStringList({platform::userFolderName(QStringLiteral("QLMVTZ")), QStringLiteral("in")}))
        fail("file written outside the working folder");
    const QStringList inputs = QDir(privateFolder + QStringLiteral("/in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (inputs != QStringList(QStringLiteral("input.pdf")))
        fail("file written beside the input");
    if (descriptorOpenIn(privateFolder))
        fail("descriptor left open");
    clearWorkFolder();
}

} // namespace fuzzsupport
