#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"

void MainWindow::OnTreeItemClicked(QTreeWidgetItem *item, int column)
{
    // Built with the page preview work.
    Q_UNUSED(item);
    Q_UNUSED(column);
}

void MainWindow::PrvsBtn()
{
    // Built with the page preview work.
}

void MainWindow::NxtBtn()
{
    // Built with the page preview work.
}
