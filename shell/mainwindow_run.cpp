#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"

void MainWindow::OnScan()
{
    // Built with the repair run work.
}

void MainWindow::OnStop()
{
    // Built with the repair run work.
}

void MainWindow::updatetree(int index)
{
    // Built with the repair run work.
    Q_UNUSED(index);
}

void MainWindow::ShowPreview()
{
    // Built with the repair run work.
}

void MainWindow::OnProcessAborted()
{
    // Built with the repair run work.
}

void MainWindow::OnSelectAllChkBox()
{
    // Built with the repair run work.
}

void MainWindow::OnClickBack()
{
    // Built with the repair run work.
}

void MainWindow::showProgressBar()
{
    // Built with the repair run work.
}
