#include "mainwindow.h"

#include "tickstate.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "filedialogs.h"
#include "filelistrow.h"
#include "pdfrepair.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

const char *const kInvalidTail = " is not a valid PDF file for repairing";

// Size in whole units of 1024 bytes, a remainder counting as a unit. Split
// so that no size the file system can report overflows.
qint64 sizeInKiB(qint64 bytes)
{
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

QString timeText(const QDateTime &time)
{
    return time.date().toString(Qt::TextDate) + QLatin1Char(' ') + time.time().toString(Qt::TextDate);
}

// Only a regular file of at least one byte is listed. A folder whose name
// contains ".pdf" has a size here (its directory block), where the original
// platform reported 0; it is refused like an empty file.
qint64 listableSize(const QString &path)
{
    QFile file(path);
    const QFileInfo info(file);
    if (!info.isFile())
        return 0;
    return info.size();
}

void addRow(QTreeWidget *list, const QString &path, qint64 size)
{
    const QFileInfo info(path);
    // Not every file system records a birth time; the status-change time is
    // what the toolkit used to report as "created" on this platform.
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.metadataChangeTime();

    auto *row = new QTreeWidgetItem(list, 0);
    const QString name = filelist::rowName(path);
    const QString folder = filelist::rowFolder(path);
    row->setText(0, name);
    row->setText(1, folder);
    // A name or folder too long for its column gives way in the middle;
    // the whole path is a hover away, wherever the row is pointed at.
    const QString whole = filelist::sourcePath(folder, name);
    for (int column = 0; column < list->columnCount(); ++column)
        row->setToolTip(column, whole);
    row->setCheckState(0, Qt::Checked);
    row->setText(2, MainWindow::tr("%1").arg(sizeInKiB(size), 0, 10, QLatin1Char(' ')));
    row->setText(3, timeText(info.lastModified()));
    row->setText(4, timeText(created));
    row->setTextAlignment(2, Qt::AlignLeft);
}

// Sets the select-all box above the file list from the rows' ticks. Returns
// true when every row is unticked (also for an empty list); a partly ticked
// row does not count as unticked.
bool recountFileList(Ui_MainWindow *ui)
{
    return syncSelectAll(ui->treeWidget, ui->SelectAllChkbox_2) == ui->treeWidget->topLevelItemCount();
}

} // namespace

MainWindow::FilesDialog MainWindow::chooseFiles = filedialogs::askForFiles;

void MainWindow::OnSelectFile()
{
    // The buttons that lead here are hidden while a worker runs.
    DeleteEngineObjects();

    chosenFiles = chooseFiles(this, tr("Select File"), QDir::homePath(), tr("PDF File (*.pdf)"));

    listedPaths.clear();
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = ui->treeWidget->topLevelItem(i);
        listedPaths.append(filelist::sourcePath(row->text(1), row->text(0)));
    }

    bool skipped = false;
    for (const QString &path : std::as_const(chosenFiles)) {
        const QString native = QDir::toNativeSeparators(path);
        // Names differ by case on this platform: only the same path is the
        // same file.
        if (listedPaths.contains(native, Qt::CaseSensitive)) {
            skipped = true;
            continue;
        }
        const qint64 size = listableSize(path);
        if (size <= 0) {
            const QString name = QFileInfo(path).fileName();
            const QString shown = name.size() > 20 ? name.left(7) + QLatin1String("...pdf") : name;
            StopDialog box(this, false,
                           QLatin1Char('"') + shown + QLatin1Char('"') + QLatin1String(kInvalidTail) + QLatin1String("\nprocess."),
                           StopDialog::InvalidFiles);
            box.exec();
            continue;
        }
        addRow(ui->treeWidget, path, size);
        selectedFiles.append(native);
    }

    FitFileListColumns();

    if (skipped) {
        StopDialog box(this, false, QStringLiteral("Files that were already added to the list, have been skipped."),
                       StopDialog::SkippedFiles);
        box.exec();
    }

    const bool hasRows = ui->treeWidget->topLevelItemCount() > 0;
    if (hasRows) {
        ui->SelectAllChkbox_2->show();
        ui->treeWidget->setFocus();
        ui->treeWidget->show();
        ui->DragDropLbl->hide();
        ui->Addfilebtn->hide();
        ui->TextLbl->hide();
        ui->selectBtn->show();
    }
    const bool noneTicked = recountFileList(ui);
    ui->RepairBtn->show();
    ui->RepairBtn->setEnabled(!noneTicked);
    if (!hasRows)
        ui->RepairBtn->hide();
}

void MainWindow::OnSearchItemClicked(QTreeWidgetItem *item, int column)
{
    // The toolkit has already applied the click to the row's check box.
    Q_UNUSED(item);
    Q_UNUSED(column);
    ui->RepairBtn->setEnabled(!recountFileList(ui));
}

void MainWindow::OnSelectAllChkBox_2()
{
    // A click never leaves the box partly ticked: only the recount does.
    QCheckBox *box = ui->SelectAllChkbox_2;
    if (box->checkState() == Qt::PartiallyChecked) {
        box->setTristate(true);
        box->setCheckState(Qt::Checked);
    }
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = ui->treeWidget->topLevelItem(i);
        if (box->checkState() == Qt::Checked) {
            row->setCheckState(0, Qt::Checked);
            ui->RepairBtn->setEnabled(true);
        } else if (box->checkState() == Qt::Unchecked) {
            row->setCheckState(0, Qt::Unchecked);
            ui->RepairBtn->setEnabled(false);
        }
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Children do not take drops, so a drag anywhere over the window,
    // the lists and the drop area included, arrives here.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    if (resultsShown || repairScreenActive)
        return;

    chosenFiles.clear();
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (selectedFiles.contains(path, Qt::CaseSensitive))
            continue;
        // A URL that is no local file gives an empty path, and "file:a.pdf"
        // a relative one, which would name a file in the program's own
        // working directory: neither is taken.
        if (QDir::isAbsolutePath(path) && path.contains(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
            chosenFiles.append(path);
            event->accept();
        } else {
            event->ignore();
        }
    }

    for (const QString &path : std::as_const(chosenFiles)) {
        const qint64 size = listableSize(path);
        if (size <= 0) {
            StopDialog box(this, false,
                           QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"') + QLatin1String(kInvalidTail)
                               + QLatin1String(" process."),
                           StopDialog::InvalidFiles);
            box.setWindowTitle(QStringLiteral("Invalid Files"));
            box.exec();
            continue;
        }
        addRow(ui->treeWidget, path, size);
        selectedFiles.append(path);
    }
    FitFileListColumns();

    if (!selectedFiles.isEmpty()) {
        ui->selectBtn->setEnabled(true);
        ui->SelectAllChkbox_2->show();
        ui->treeWidget->show();
        ui->DragDropLbl->hide();
        ui->Addfilebtn->hide();
        ui->TextLbl->hide();
        ui->selectBtn->show();
        ui->RepairBtn->show();
    }
    recountFileList(ui);
}
