#include "mainwindow.h"

#include "tickstate.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "pdfkit.h"
#include "platform.h"
#include "stopdialog.h"
#include "waitdialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Pages are drawn small, since the render blocks the GUI thread: 50 dpi on
// a window drawn for 96, and as much more as the window is scaled, so that a
// page fills the same share of the pane at every scale and stays as sharp.
double previewDpi()
{
    return 50.0 * double(dpiScale);
}

} // namespace

void MainWindow::ShowWaitBox()
{
    // Never two boxes: one left up would stay on screen, modal, for good.
    HideWaitBox();
    waitDialog = new WaitDialog(this);
    waitDialog->setModal(true);
    waitDialog->show();
    // One pass so the box paints before the render blocks the event loop.
    QCoreApplication::processEvents();
}

void MainWindow::HideWaitBox()
{
    if (!waitDialog)
        return;
    waitDialog->hide();
    delete waitDialog;
    waitDialog = nullptr;
}

bool MainWindow::RenderPreviewPage(int page)
{
    // The last page's picture goes first: a render that fails must not leave
    // it to be shown as this page.
    QFile::remove(previewImagePath);
    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    pdfkit_open_file(kitInstance, previewSourcePath, QString());
    return pdfkit_render_page_file(kitInstance, previewDpi(), page, PdfKitJpeg, previewImagePath) == 1;
}

void MainWindow::TellIfKitMissing()
{
    if (kitMissingTold || !pdfkit_worker_missing())
        return;
    kitMissingTold = true;
    StopDialog box(this, false,
                   QStringLiteral("Pellumbra's PDF component is missing or damaged,\n"
                                  "so no file can be repaired or shown.\n"
                                  "Please install Pellumbra again."),
                   StopDialog::MissingComponent);
    box.exec();
}

void MainWindow::ShowPreviewPicture(bool drawn)
{
    const QPixmap picture = drawn ? QPixmap(previewImagePath) : QPixmap();
    if (picture.isNull()) {
        previewLabel->setText(tr("This page cannot be shown."));
        previewLabel->setAlignment(Qt::AlignCenter);
        previewLabel->resize(previewScrollArea->maximumViewportSize());
        return;
    }
    previewLabel->setPixmap(picture);
    // The label takes the page's size so the scroll area scrolls a page
    // larger than its view; a smaller page sits in the middle of the view.
    // Room taken by a scroll bar is left out, so a page that needs one bar
    // does not bring up the other.
    QSize view = previewScrollArea->maximumViewportSize();
    if (picture.height() > view.height())
        view.rwidth() -= previewScrollArea->verticalScrollBar()->sizeHint().width();
    if (picture.width() > view.width())
        view.rheight() -= previewScrollArea->horizontalScrollBar()->sizeHint().height();
    previewLabel->setAlignment(Qt::AlignCenter);
    previewLabel->resize(picture.size().expandedTo(view));
}

void MainWindow::OnTreeItemClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column);
    if (!resultsShown || !item)
        return;

    currentPage = 1;
    const int row = ui->treeWidget_2->indexOfTopLevelItem(item);
    bool rendered = false;

    if (item->flags() & Qt::ItemIsEnabled) {
        if (previewBusy)
            return;
        // A click on the check box ticks without selecting: highlight the
        // row all the same, so that it names the file previewed.
        ui->treeWidget_2->setCurrentItem(item);
        if (item->text(1) == QLatin1String("Repaired")) {
            if (row < 0 || row >= repairedNames.size() || row >= pageCounts.size()) {
                // A row the engine left no copy name or page count for: show
                // nothing rather than another file's pages.
                pageTotal = 0;
                previewLabel->clear();
                ui->NxtBtn->hide();
                ui->PrvsBtn->hide();
                ui->SerialLbl->hide();
            } else {
                ShowWaitBox();
                previewBusy = true;
                previewImagePath = workFilePath(QStringLiteral("preview.jpeg"));
                previewSourcePath = workFilePath(repairedNames.at(row));
                // The copy waits unreadable to others until it is saved.
                platform::setFileHidden(previewSourcePath);
                pageTotal = pageCounts.at(row);

                const bool drawn = RenderPreviewPage(currentPage);
                rendered = true;
                ShowPreviewPicture(drawn);

                ui->NxtBtn->setEnabled(pdfkit_count_pages(kitInstance) > 1);
                ui->NxtBtn->show();
                ui->PrvsBtn->show();
                ui->PrvsBtn->setEnabled(false);
                ui->SerialLbl->show();
                previewLabel->show();
                previewScrollArea->show();
                previewBusy = false;
            }
        }
    }

    // Every click brings the save controls in line with the ticks, whether
    // the click hit a check box, a greyed row or a previewed one.
    const int unticked = syncSelectAll(ui->treeWidget_2, ui->SelectAllChkbox);
    ui->SaveBtn->setEnabled(unticked != ui->treeWidget_2->topLevelItemCount());

    ui->SerialLbl->setText(QString::number(currentPage) + QLatin1String(" / ") + QString::number(pageTotal));

    if (rendered) {
        pdfkit_free_instance(kitInstance);
        HideWaitBox();
    }
}

void MainWindow::PrvsBtn()
{
    if (currentPage <= 1 || previewSourcePath.isEmpty())
        return;
    --currentPage;
    ShowWaitBox();
    const bool drawn = RenderPreviewPage(currentPage);
    ui->NxtBtn->setEnabled(true);
    if (currentPage <= 1)
        ui->PrvsBtn->setEnabled(false);
    ShowPreviewPicture(drawn);
    ui->SerialLbl->setText(QString::number(currentPage) + QLatin1String(" / ") + QString::number(pageTotal));
    pdfkit_free_instance(kitInstance);
    HideWaitBox();
}

void MainWindow::NxtBtn()
{
    if (currentPage >= pageTotal || previewSourcePath.isEmpty())
        return;
    ++currentPage;
    ShowWaitBox();
    const bool drawn = RenderPreviewPage(currentPage);
    ui->PrvsBtn->setEnabled(true);
    if (currentPage >= pageTotal)
        ui->NxtBtn->setEnabled(false);
    ui->SerialLbl->setText(QString::number(currentPage) + QLatin1String(" / ") + QString::number(pageTotal));
    ShowPreviewPicture(drawn);
    pdfkit_free_instance(kitInstance);
    HideWaitBox();
}
