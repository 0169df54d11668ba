#pragma once

// Process-wide state shared by the GUI thread and the repair worker.
//
// Hand-over rules (no locks): the GUI thread fills the lists and sets the
// flags before it starts a RecoveryThread; while the worker runs the GUI writes
// only `stopRequested`. The worker appends to `repairedNames` and `pageCounts`
// and sets the per-file flags; the GUI reads them only in the slots the
// worker's signals reach (updatetree runs while the worker waits on a blocking
// queued connection).

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

class PdfRepair;
class RecoveryThread;
class QLabel;
class QScrollArea;

// Handed between the GUI thread and the worker.
extern QStringList repairQueue;
extern QStringList repairedNames;
extern QList<int> pageCounts;
extern QStringList saveList;
extern QString outputFolder;
extern QString workFolder;
extern std::atomic<bool> stopRequested;
extern bool saveMode;
extern bool repairArmed;
extern bool junkFile;
extern bool encryptedFile;
// Set when a file's repaired copy could not be written (kit write failed,
// output not created or short, disk full): the file ends "Failed" instead of
// being claimed as repaired.
extern bool failedFile;
// One entry per name of a save run's `saveList`: true when that copy reached
// the target folder.
extern QList<bool> savedCopies;
extern bool kitReady;
extern int kitInstance;

// The points of the hand-over above: the worker marks each before a signal
// and after a blocking one returns, the GUI thread on entering each slot
// those signals reach and on leaving updatetree. Qt orders these points
// already, through a semaphore or a mutex in its own code, where tools that
// check threads cannot see it; marked here, the order of the two threads'
// accesses is the program's own and such a tool checks it.
void handOverState();

// Engine objects, owned by the GUI thread.
extern PdfRepair *pdfRepair;
extern RecoveryThread *recoveryThread;

// Shell state that several screens share.
extern QStringList selectedFiles;
extern QStringList chosenFiles;
extern QStringList listedPaths;
extern bool repairScreenActive;
extern bool resultsShown;
extern int repairedCount;
extern int checkedCount;
extern bool menuVisible;
extern int dragPositionX;
extern int dragPositionY;
extern float dpiScale;
extern QLabel *previewLabel;
extern QScrollArea *previewScrollArea;
extern QString previewSourcePath;
extern QString previewImagePath;
extern int currentPage;
extern int pageTotal;
extern bool previewBusy;
extern QString savedFolderLink;

// Whether the temporary folder (QDir::tempPath(), which follows TMPDIR) is
// a folder this process can make files in. When it is not (a TMPDIR that
// names nothing, a file or a folder closed to the user), the working folder
// is neither made nor emptied.
bool temporaryFolderUsable();

// The working folder: "QLMVTZ-<user id>" under the temporary folder, with a
// trailing separator. Repaired copies, preview.pdf, preview.jpeg and the
// scratch file "pages" live here.
QString workFolderPath();

// Creates the working folder owner-only (0700) when it is missing and checks
// that it is a real folder owned by this user; one of ours found open to
// others is closed and cleared of what others put in it. Returns false, and
// leaves `workFolderSafe` false, when a symbolic link, a file or another
// user's folder stands in its place; nothing is then written into it or
// removed from it.
bool prepareWorkFolder();
extern bool workFolderSafe;

// Removes every file from the working folder (hidden copies included); folders
// inside it stay. Does nothing unless the folder is a real private folder of
// this user, so that a link planted in its place never leads the removal
// elsewhere.
void clearWorkFolder();

// Path for a file inside the working folder.
QString workFilePath(const QString &name);

// Whether repaired copies of the current results wait in the working folder
// without having reached a save folder: an entry of `repairedNames` (not a
// placeholder) whose file is there and that the last save run did not place
// (its `saveList` entry without a true `savedCopies` entry). Only the last
// save run is known, so a copy an earlier one saved counts as unsaved: the
// answer errs towards asking. GUI thread, while no worker runs.
bool unsavedCopiesRemain();
