#include "appstate.h"

#include "platform.h"

#include <QDir>
#include <QFileInfo>

QStringList repairQueue;
QStringList repairedNames;
QList<int> pageCounts;
QStringList saveList;
QString outputFolder;
QString workFolder;
std::atomic<bool> stopRequested{false};
bool saveMode = false;
bool repairArmed = false;
bool junkFile = false;
bool encryptedFile = false;
bool failedFile = false;
QList<bool> savedCopies;
bool kitReady = false;
int kitInstance = 0;

PdfRepair *pdfRepair = nullptr;
RecoveryThread *recoveryThread = nullptr;

QStringList selectedFiles;
QStringList chosenFiles;
QStringList listedPaths;
bool repairScreenActive = false;
bool resultsShown = false;
int repairedCount = 0;
int checkedCount = 0;
bool menuVisible = false;
int dragPositionX = 0;
int dragPositionY = 0;
float dpiScale = 1.0f;
QLabel *previewLabel = nullptr;
QScrollArea *previewScrollArea = nullptr;
QString previewSourcePath;
QString previewImagePath;
int currentPage = 0;
int pageTotal = 0;
bool previewBusy = false;
QString savedFolderLink;

bool workFolderSafe = false;

namespace {

std::atomic<unsigned> handOvers{0};

} // namespace

void handOverState()
{
    // Each mark both publishes what this thread wrote and takes in what the
    // other wrote before its last mark.
    handOvers.fetch_add(1, std::memory_order_acq_rel);
}

QString workFolderPath()
{
    // The temporary folder is shared by every user of the machine: each has
    // a working folder of their own.
    return QDir::tempPath() + QLatin1Char('/') + platform::userFolderName(QStringLiteral("QLMVTZ")) + QLatin1Char('/');
}

QString workFilePath(const QString &name)
{
    return workFolderPath() + name;
}

bool temporaryFolderUsable()
{
    return platform::isWritableFolder(QDir::tempPath());
}

bool prepareWorkFolder()
{
    // Qt gives an empty temporary path for a TMPDIR that names nothing: the
    // folder would be made at the root of the file system.
    if (!temporaryFolderUsable()) {
        workFolderSafe = false;
        return false;
    }
    QString path = workFolderPath();
    path.chop(1);
    workFolderSafe = platform::ensurePrivateFolder(path);
    return workFolderSafe;
}

void clearWorkFolder()
{
    if (!temporaryFolderUsable())
        return;
    QString path = workFolderPath();
    path.chop(1);
    if (!platform::isPrivateFolder(path))
        return;

    QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // Folders (and "." / "..") stay; a symbolic link is removed as a link,
        // never followed.
        if (entry.isDir() && !entry.isSymLink())
            continue;
        dir.remove(entry.fileName());
    }
}

bool unsavedCopiesRemain()
{
    for (const QString &name : std::as_const(repairedNames)) {
        // A placeholder is a path (the temporary folder's), never a file name.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        if (!QFileInfo::exists(workFilePath(name)))
            continue;
        const qsizetype saved = saveList.indexOf(name);
        if (saved < 0 || saved >= savedCopies.size() || !savedCopies.at(saved))
            return true;
    }
    return false;
}
