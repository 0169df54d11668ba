// No path of the engine writes outside the working folder or opens a source
// for writing. Every file of the shared corpus and every saved fuzz input goes
// through the whole repair (the kit's path, else the own path) and through the
// own path with the kit's re-save; afterwards each source has the same bytes,
// mode and time stamps, its folder the same entries, and the kernel reported no
// write, change or creation in those folders.

#include "enginetestsupport.h"
#include "pdfkit.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;
using ScanEnd = PdfRepair::ScanEnd;

namespace {

struct Snapshot
{
    QByteArray sha256;
    qint64 size = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const Snapshot &o) const
    {
        return sha256 == o.sha256 && size == o.size && mode == o.mode && inode == o.inode
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Snapshot snapshot(const QString &path)
{
    Snapshot s;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.size = st.st_size;
    s.mode = st.st_mode;
    s.inode = st.st_ino;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        s.sha256 = hash.result();
    }
    return s;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QStringList entriesOf(const QString &folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

} // namespace

class TestSourcesUntouched : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everySourceUnchanged();

private:
    QTemporaryDir dir;
};

void TestSourcesUntouched::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(useTempFolder(dir));
}

void TestSourcesUntouched::everySourceUnchanged()
{
    const QString corpus = testsupport::corpusPath();
    const QString fuzz = QStringLiteral(PELLUMBRA_SOURCE_DIR "/fuzz");
    QStringList sources = filesUnder(corpus);
    const qsizetype corpusFiles = sources.size();
    sources += filesUnder(fuzz + QStringLiteral("/regressions"));
    sources += filesUnder(fuzz + QStringLiteral("/seeds"));
    if (corpusFiles == 0) {
        // Only a CI run insists on the corpus; elsewhere the fuzz inputs
        // are checked alone.
        if (testsupport::inCi())
            QFAIL(qPrintable(testsupport::whyNoCorpus() + QStringLiteral(" (a CI run needs it)")));
        qWarning("no shared corpus at %s: only the fuzz inputs are checked", qPrintable(corpus));
    }
    QVERIFY(sources.size() > corpusFiles);

    QHash<QString, Snapshot> before;
    QHash<QString, QStringList> folders;
    for (const QString &path : std::as_const(sources)) {
        before.insert(path, snapshot(path));
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders.insert(folder, entriesOf(folder));
    }

    // The kernel's record of every write-side event in the sources' folders.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    constexpr uint32_t kWriteEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF
        | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(it.key()).constData(), kWriteEvents) >= 0);

    // Marked between the sources, so that an event names the source it came with.
    int repaired = 0;
    int rebuilt = 0;
    for (const QString &path : std::as_const(sources)) {
        const auto descriptors = openDescriptors();
        resetSharedState();
        {
            PdfRepair repair;
            repair.RepairFile(path);
        }
        repaired += repairedNames.size();

        resetSharedState();
        {
            PdfRepair repair;
            if (repair.ScanSource(path) == ScanEnd::Completed && !junkFile && repair.encryptNumber == 0
                && (!repair.pageList.isEmpty() || !repair.objectStreams.isEmpty())) {
                kitInstance = pdfkit_new_instance();
                kitReady = true;
                repair.ReadCatalog();
                if (repair.WriteRepaired(path) == PdfRepair::WriteEnd::Repaired)
                    ++rebuilt;
                pdfkit_free_instance(kitInstance);
                kitReady = false;
            }
        }
        QCOMPARE(openDescriptors(), descriptors);
        clearWorkFolder();

        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        if (got > 0) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(events);
            QFAIL(qPrintable(QStringLiteral("write-side event 0x%1 on %2 while repairing %3")
                                 .arg(event->mask, 0, 16)
                                 .arg(event->len ? QString::fromLocal8Bit(event->name) : QStringLiteral("a folder"), path)));
        }
        QVERIFY(got < 0 && errno == EAGAIN);
    }
    ::close(watch);
    qInfo("%lld sources (%lld of the corpus); %d repaired copies, %d rebuilt by the own path",
          static_cast<long long>(sources.size()), static_cast<long long>(corpusFiles), repaired, rebuilt);
    // The real kit's path and the own path both ran to a copy.
    QVERIFY(repaired > 0);
    QVERIFY(rebuilt > 0);

    for (const QString &path : std::as_const(sources))
        QVERIFY2(snapshot(path) == before.value(path), qPrintable(path));
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        QCOMPARE(entriesOf(it.key()), it.value());
    // Nothing beside the working folder in the temporary folder either.
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("QLMVTZ-%1").arg(::geteuid())});
}

QTEST_GUILESS_MAIN(TestSourcesUntouched)
#include "tst_sources_untouched.moc"
