#include "mainwindow.h"

#include "tickstate.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "dialogscale.h"
#include "filelistrow.h"
#include "pdfkit.h"
#include "pdfrepair.h"
#include "recoverythread.h"
#include "stopdialog.h"
#include "textfit.h"

#include <QDir>
#include <QScopeGuard>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>

namespace {

const char *const kRepaired = "Repaired";
const char *const kSaveHint =
    "Click on the 'Save Repaired Files' to save all your repaired files. Click the file to preview it.";

// The picture `name` of the set that belongs to the exact display scale;
// empty for a factor without a set, whose labels keep their pictures.
QString screenPicture(const QString &name)
{
    if (dpiScale == 1.0f)
        return QStringLiteral(":/Images/") + name;
    const QString set = pictureSetFolder();
    if (set.isEmpty())
        return QString();
    return QStringLiteral(":/Images/") + set + QLatin1Char('/') + name;
}

void setScreenPicture(QLabel *label, const QString &name)
{
    const QString path = screenPicture(name);
    if (!path.isEmpty())
        label->setPixmap(QPixmap(path));
}

// The line under the heading of a run that repaired no file.
QString nothingRepairedHint()
{
    return MainWindow::tr("The status of each file in the list says why.");
}

bool isRepaired(const QTreeWidgetItem *row)
{
    return row->text(1) == QLatin1String(kRepaired);
}

void enableRow(QTreeWidgetItem *row)
{
    row->setFlags(row->flags() | Qt::ItemIsEnabled);
}

} // namespace

void MainWindow::OnScan()
{
    // No run without the PDF component: every file would end unread.
    QString kitPlace;
    if (!pdfkit_check_worker(&kitPlace)) {
        StopDialog box(this, false,
                       tr("Pellumbra's PDF component (pellumbra-kit) is missing or damaged,\n"
                          "so no file can be repaired. It was looked for at:\n%1\n"
                          "Please install Pellumbra again.")
                           .arg(QDir::toNativeSeparators(kitPlace)),
                       StopDialog::MissingComponent);
        box.exec();
        return;
    }

    selectedFiles.clear();
    repairedNames.clear();
    repairQueue.clear();
    pageCounts.clear();

    const int rows = ui->treeWidget->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        const QTreeWidgetItem *row = ui->treeWidget->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked)
            selectedFiles.append(filelist::sourcePath(row->text(1), row->text(0)));
    }
    // With nothing ticked the run still goes on: the worker ends at once and
    // the results screen follows.
    if (selectedFiles.isEmpty())
        ui->RepairBtn->setEnabled(false);

    repairScreenActive = true;
    repairArmed = true;

    // No worker runs here: Repair is hidden during a run and on the results
    // screen. The previous run's thread may still be returning from run().
    DeleteEngineObjects();

    ResetMainScreen();
    ui->progressBar->setValue(0);
    ClearWorkFolder();
    outputFolder = workFolder;

    ui->stopBtn->show();
    ui->RepairBtn->hide();
    ui->selectBtn->hide();
    ui->clearBtn->hide();
    ui->treeWidget_2->setEnabled(false);
    ui->SelectAllChkbox->setCheckState(Qt::Checked);
    ui->SelectAllChkbox->setEnabled(false);
    ui->progressBar->show();
    ui->progressBar->setMinimum(0);
    ui->progressBar->setMaximum(1000);
    ui->FilecountLbl->show();
    ui->SelectAllChkbox->show();
    ui->SelectAllChkbox_2->hide();
    ui->frame->hide();
    previewScrollArea->hide();
    ui->scanBtn->setEnabled(true);
    ui->updateBtn->setEnabled(false);
    ui->MenuButton->setGeometry(44, 38, 20, 20);
    ui->widget_2->setGeometry(70, 33, 200, 40);
    ui->treeWidget_2->show();
    ui->PrevTxtLbl->show();
    ui->PrevTxtLbl_2->show();
    ui->PrvimageLbl->show();
    ui->treeWidget->hide();
    ui->treeWidget_2->setFocus();

    scaleWidgetGeometry(ui->MenuButton);
    scaleWidgetGeometry(ui->widget_2);

    setScreenPicture(ui->interfaceImg, QStringLiteral("interface -1.png"));
    setScreenPicture(ui->PrvimageLbl, QStringLiteral("preview.png"));

    ui->BackBtn->show();
    ui->BackBtn->setEnabled(false);

    ui->FilecountLbl->setText(QStringLiteral("Repairing file 1 of ") + QString::number(selectedFiles.size()));
    ui->treeWidget_2->header()->setEnabled(false);

    for (int i = 0; i < selectedFiles.size(); ++i) {
        const QString path = selectedFiles.at(i);
        repairQueue.append(path);
        auto *row = new QTreeWidgetItem(ui->treeWidget_2);
        const QString shown = QDir::toNativeSeparators(path);
        row->setText(0, shown);
        // On the status too: the whole path wherever the row is pointed at.
        row->setToolTip(0, shown);
        row->setToolTip(1, shown);
        row->setCheckState(0, Qt::Checked);
        // Greyed and unclickable until the run has ended.
        row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
        row->setTextAlignment(1, Qt::AlignHCenter);
        row->setText(1, i == 0 ? tr("Repairing") : tr("Queued"));
        // Scaled, so that a path keeps the share of the list the form gives it.
        ui->treeWidget_2->setColumnWidth(0, scaledPixels(200));
    }

    pdfRepair = new PdfRepair;
    recoveryThread = new RecoveryThread;
    recoveryThread->window = this;
    stopRequested = false;
    saveMode = false;
    connect(recoveryThread, &RecoveryThread::ShowSummary, this, &MainWindow::OnProcessComplete);
    recoveryThread->start(QThread::InheritPriority);
}

void MainWindow::showProgressBar()
{
    // A busy animation, not the share of work done.
    if (progressValue < 1000)
        progressValue += 10;
    else
        progressValue = 0;
    ui->progressBar->setValue(progressValue);
}

void MainWindow::OnStop()
{
    StopDialog box(this, true, QStringLiteral("Do you want to stop currently running process?"), StopDialog::StopRepair);
    stopQuestion = &box;
    const int answer = box.exec();
    stopQuestion = nullptr;
    if (answer != 1)
        return;
    // The worker sees the flag at its next poll and ends with AbortProcess().
    stopRequested = true;
    ui->treeWidget->setEnabled(true);
    ui->FilecountLbl->hide();
}

void MainWindow::CloseRunBoxes()
{
    if (stopQuestion)
        stopQuestion->reject();
    if (closeRefusal)
        closeRefusal->reject();
}

void MainWindow::updatetree(int index)
{
    // The worker waits (blocking queued connection) until this returns: the
    // file's flags and the lists are stable here.
    handOverState();
    const auto handBack = qScopeGuard([] { handOverState(); });
    QTreeWidget *list = ui->treeWidget_2;
    const int rows = list->topLevelItemCount();
    // File `index` has just ended: the counter names the one now in work,
    // and the last file once the last has ended.
    const int files = int(selectedFiles.size());
    ui->FilecountLbl->setText(QStringLiteral("Repairing file ") + QString::number(qMin(index + 2, files))
                              + QStringLiteral(" of ") + QString::number(files));

    // A save run reports -1 for a name that is not in repairedNames.
    QTreeWidgetItem *row = index >= 0 && index < rows ? list->topLevelItem(index) : nullptr;
    auto nextRepairing = [&] {
        if (index < rows - 1)
            list->topLevelItem(index + 1)->setText(1, tr("Repairing"));
    };
    // A row without a copy gets a placeholder name, so that entry r of
    // repairedNames (and of pageCounts) stays with row r.
    auto endWithoutCopy = [&](const QString &status) {
        row->setCheckState(0, Qt::Unchecked);
        repairedNames.append(QDir::tempPath());
        row->setText(1, status);
        nextRepairing();
    };

    if (row) {
        if (saveMode) {
            row->setCheckState(0, Qt::Unchecked);
        } else if (encryptedFile) {
            encryptedFile = false;
            endWithoutCopy(QStringLiteral("Encrypted"));
        } else if (junkFile) {
            endWithoutCopy(QStringLiteral("Junk File"));
        } else if (failedFile) {
            // The copy could not be written: the engine entered page count 0
            // and no name, as for a junk file.
            endWithoutCopy(QStringLiteral("Failed"));
        } else if (stopRequested) {
            row->setCheckState(0, Qt::Unchecked);
            row->setText(1, QStringLiteral("Aborted"));
            // A writer stopped late has entered its name already.
            if (index < repairedNames.size())
                repairedNames.removeAt(index);
        } else {
            row->setText(1, QLatin1String(kRepaired));
            ++repairedCount;
            ++checkedCount;
            nextRepairing();
        }
    }

    syncSelectAll(list, ui->SelectAllChkbox);
}

void MainWindow::ShowPreview()
{
    handOverState();
    CloseRunBoxes();
    TellIfKitMissing();
    resultsShown = true;

    ui->SaveBtn->setEnabled(true);
    ui->treeWidget->setEnabled(true);
    ui->SelectAllChkbox->setEnabled(true);
    ui->clearBtn->hide();
    ui->selectBtn->hide();
    ui->BackBtn->setEnabled(true);
    ui->RepairBtn->hide();
    ui->SaveBtn->show();
    ui->scanBtn->hide();
    ui->stopBtn->hide();
    ui->progressBar->hide();
    ui->FilecountLbl->hide();
    ui->treeWidget_2->setEnabled(true);
    ui->treeWidget_2->header()->setEnabled(true);

    int enabled = 0;
    for (int i = 0; i < ui->treeWidget_2->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = ui->treeWidget_2->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked && isRepaired(row)) {
            enableRow(row);
            ++enabled;
        }
    }
    if (enabled == 0) {
        ui->SelectAllChkbox->setEnabled(false);
        ui->SaveBtn->setEnabled(false);
    }

    // The tick and "completed" only when a file was repaired: a run that
    // repaired none says so, and offers nothing to save.
    if (repairedCount > 0) {
        StopDialog box(this, false, QStringLiteral("     Repair process completed."), StopDialog::RepairComplete);
        box.exec();
        ui->PrevTxtLbl->setText(QStringLiteral("Repair process completed."));
        ui->PrevTxtLbl_2->setText(QLatin1String(kSaveHint));
    } else {
        StopDialog box(this, false, QStringLiteral("     ") + tr("No file could be repaired."), StopDialog::RepairFailed);
        box.exec();
        ui->PrevTxtLbl->setText(tr("No file could be repaired."));
        ui->PrevTxtLbl_2->setText(nothingRepairedHint());
    }
    textfit::growLabelToFit(ui->PrevTxtLbl);
    ui->updateBtn->setEnabled(true);
}

void MainWindow::OnProcessAborted()
{
    handOverState();
    CloseRunBoxes();
    TellIfKitMissing();
    StopDialog box(this, false, QStringLiteral("             Process aborted."), StopDialog::Abort);
    box.exec();

    ui->stopBtn->hide();
    ui->progressBar->hide();
    resultsShown = true;
    kitReady = false;

    ui->SaveBtn->setEnabled(false);
    ui->SaveBtn->show();
    ui->BackBtn->setEnabled(true);
    ui->SelectAllChkbox->setEnabled(true);
    ui->treeWidget_2->setEnabled(true);
    ui->clearBtn->setEnabled(true);
    ui->updateBtn->setEnabled(true);
    ui->treeWidget_2->header()->setEnabled(true);

    // Success is claimed only when every file was repaired. A stopped save
    // run leaves the heading of its repair run as it was.
    const int files = ui->treeWidget_2->topLevelItemCount();
    if (files > 0 && repairedCount == files) {
        ui->PrevTxtLbl->setText(QStringLiteral("Selected PDF Files Repaired Successfully"));
    } else if (!saveMode) {
        ui->PrevTxtLbl->setText(QStringLiteral("Repair stopped: %1 of %2 %3 repaired.")
                                    .arg(repairedCount)
                                    .arg(files)
                                    .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    }
    textfit::growLabelToFit(ui->PrevTxtLbl);
    // Nothing repaired, nothing to save.
    ui->PrevTxtLbl_2->setText(repairedCount > 0 ? QLatin1String(kSaveHint) : nothingRepairedHint());

    // After a stopped repair run the ticked rows are the repaired ones; after
    // a stopped save run, the ones not yet saved.
    int enabled = 0;
    for (int i = 0; i < ui->treeWidget_2->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = ui->treeWidget_2->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked) {
            ui->SaveBtn->setEnabled(true);
            enableRow(row);
            ++enabled;
        }
    }
    if (enabled == 0) {
        ui->SelectAllChkbox->setEnabled(false);
        ui->SaveBtn->setEnabled(false);
    }
}

void MainWindow::OnSelectAllChkBox()
{
    // The toolkit has already moved the box to its next state.
    QCheckBox *box = ui->SelectAllChkbox;
    QTreeWidget *list = ui->treeWidget_2;
    const int n = qMin(int(selectedFiles.size()), list->topLevelItemCount());

    if (repairedCount >= selectedFiles.size()) {
        if (box->checkState() == Qt::PartiallyChecked)
            box->setCheckState(Qt::Checked);
        for (int i = 0; i < n; ++i) {
            QTreeWidgetItem *row = list->topLevelItem(i);
            if (box->checkState() == Qt::Checked && isRepaired(row)) {
                row->setCheckState(0, Qt::Checked);
                ui->SaveBtn->setEnabled(true);
            } else if (box->checkState() == Qt::Unchecked) {
                row->setCheckState(0, Qt::Unchecked);
                ui->SaveBtn->setEnabled(false);
            }
        }
        return;
    }

    // Some rows did not end "Repaired": the box follows checkedCount, which
    // each click moves between repairedCount and 0, whatever the click made
    // of the box.
    const int files = selectedFiles.size();
    box->setCheckState(checkedCount > 0 && checkedCount < files ? Qt::Unchecked : Qt::PartiallyChecked);
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem *row = list->topLevelItem(i);
        if (!isRepaired(row))
            continue;
        if (box->checkState() == Qt::Unchecked) {
            row->setCheckState(0, Qt::Unchecked);
            ui->SaveBtn->setEnabled(false);
            --checkedCount;
        } else {
            row->setCheckState(0, Qt::Checked);
            ui->SaveBtn->setEnabled(true);
            ++checkedCount;
        }
    }
    if (checkedCount == repairedCount)
        box->setCheckState(files == checkedCount ? Qt::Checked : Qt::PartiallyChecked);
    else if (checkedCount == 0)
        box->setCheckState(Qt::Unchecked);
}

void MainWindow::OnClickBack()
{
    CloseAcrobatProcesses();

    StopDialog box(this, true,
                   QStringLiteral("This action will clear repair results.\nDo you want to go back to previous screen?"),
                   StopDialog::Back);
    if (box.exec() != 1)
        return;

    progressValue = 0;
    repairedCount = 0;
    checkedCount = 0;
    ui->progressBar->setValue(0);

    resultsShown = false;
    ClearWorkFolder();
    repairScreenActive = false;
    repairArmed = false;

    ui->BackBtn->hide();
    ui->SaveBtn->hide();
    ui->treeWidget_2->hide();
    ui->PrevTxtLbl->hide();
    ui->PrevTxtLbl_2->hide();
    previewLabel->hide();
    ui->PrvimageLbl->hide();
    previewScrollArea->hide();
    ui->SelectAllChkbox->hide();
    ui->SelectAllChkbox_2->show();

    setScreenPicture(ui->interfaceImg, QStringLiteral("interface -2.png"));

    ui->PrevTxtLbl->setText(QStringLiteral("Repairing Selected PDF Files"));
    ui->PrevTxtLbl_2->setText(QStringLiteral("This may take a while, depending on the number of files and their file size. "
                                             "Please wait while the process is completed."));

    ui->treeWidget_2->clear();
    repairedNames.clear();
    ui->FilecountLbl->hide();

    ResetMainScreen();
    ui->treeWidget->show();
    ui->clearBtn->setEnabled(true);
    ui->clearBtn->hide();

    ui->MenuButton->setGeometry(20, 40, 20, 20);
    ui->widget_2->setGeometry(45, 33, 200, 40);
    scaleWidgetGeometry(ui->MenuButton);
    scaleWidgetGeometry(ui->widget_2);

    ui->selectBtn->show();
    ui->RepairBtn->show();
    ui->SaveBtn->hide();
    ui->NxtBtn->hide();
    ui->PrvsBtn->hide();
    ui->SerialLbl->hide();

    repairQueue.clear();
}
