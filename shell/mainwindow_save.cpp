#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"
#include "filedialogs.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include <QDir>

MainWindow::FolderDialog MainWindow::chooseFolder = filedialogs::askForFolder;

void MainWindow::OnSave()
{
    saveList.clear();
    saveRows.clear();
    const int rows = ui->treeWidget_2->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        const QTreeWidgetItem *row = ui->treeWidget_2->topLevelItem(i);
        // Row i owns entry i of repairedNames; a row without one has no copy.
        if (row->checkState(0) == Qt::Checked && row->text(1) == QLatin1String("Repaired")
            && i < repairedNames.size()) {
            saveList.append(repairedNames.at(i));
            saveRows.append(i);
        }
    }
    if (saveList.isEmpty())
        ui->SaveBtn->setEnabled(false);

    progressValue = 0;
    ui->progressBar->setValue(0);

    if (recoveryThread) {
        recoveryThread->wait();
        delete recoveryThread;
        recoveryThread = nullptr;
    }

    outputFolder = chooseFolder(this, tr("Choose Folder"), QDir::homePath());
    repairArmed = false;
    if (outputFolder.isEmpty())
        return;

    auto *thread = new RecoveryThread;
    connect(thread, &RecoveryThread::ShowSummary, this, &MainWindow::OnProcessComplete);
    recoveryThread = thread;
    saveMode = true;
    thread->window = this;
    stopRequested = false;
    thread->start(QThread::InheritPriority);

    ui->progressBar->setRange(0, 1000);
    ui->progressBar->show();
    ui->SaveBtn->hide();
    ui->stopBtn->show();
    ui->treeWidget_2->setEnabled(false);
    ui->SelectAllChkbox->setEnabled(false);
    ui->updateBtn->setEnabled(false);
}

void MainWindow::OnProcessComplete(bool saved)
{
    handOverState();
    CloseRunBoxes();
    // The worker's loop is over: savedCopies holds one entry per copy it
    // tried. A row whose copy did not reach the folder was unticked like a
    // saved one; tick it again, so the rows still ticked are exactly the
    // copies not yet saved (also after a stop, which ends on that rule).
    int failed = 0;
    int copied = 0;
    for (int k = 0; k < savedCopies.size() && k < saveRows.size(); ++k) {
        if (savedCopies.at(k)) {
            ++copied;
            continue;
        }
        ++failed;
        if (QTreeWidgetItem *row = ui->treeWidget_2->topLevelItem(saveRows.at(k)))
            row->setCheckState(0, Qt::Checked);
    }
    if (failed > 0) {
        const int rows = ui->treeWidget_2->topLevelItemCount();
        int unticked = 0;
        for (int i = 0; i < rows; ++i) {
            if (ui->treeWidget_2->topLevelItem(i)->checkState(0) == Qt::Unchecked)
                ++unticked;
        }
        ui->SelectAllChkbox->setCheckState(unticked == 0 ? Qt::Checked : Qt::PartiallyChecked);
    }

    if (stopRequested || !saved)
        return; // a stopped run is closed by OnProcessAborted

    ui->progressBar->setValue(1000);
    ui->stopBtn->hide();
    ui->progressBar->hide();
    ui->treeWidget_2->setEnabled(true);
    ui->SelectAllChkbox->setEnabled(true);
    ui->updateBtn->setEnabled(true);

    if (failed == 0) {
        StopDialog box(this, false, QStringLiteral("  ") + StopDialog::savedSentence(), StopDialog::SavingComplete);
        box.setWindowTitle(QStringLiteral("Saving Complete"));
        box.exec();
    } else {
        // Never claim success for copies that are not there: say how many
        // are missing and where they were to go, under the failure title and
        // picture. The folder link only makes sense when something reached
        // the folder. A long folder wraps within the box.
        const int tried = failed + copied;
        const QString count = tried == 1 ? QStringLiteral("The file could not be saved in:")
                                         : QStringLiteral("%1 of %2 files could not be saved in:").arg(failed).arg(tried);
        const QString text = QStringLiteral("  ") + count + QStringLiteral("\n  ") + QDir::toNativeSeparators(outputFolder);
        StopDialog box(this, false, text, StopDialog::SavingFailed, copied > 0);
        box.setWindowTitle(QStringLiteral("Saving Failed"));
        box.exec();
    }

    ui->SaveBtn->show();
    // The rows of failed copies stay ticked, so they can be saved again
    // elsewhere at once.
    ui->SaveBtn->setEnabled(repairArmed || failed > 0);
}
