#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"

#include <QDragEnterEvent>
#include <QDropEvent>

void MainWindow::OnSelectFile()
{
    // Built with the file list work.
}

void MainWindow::OnSearchItemClicked(QTreeWidgetItem *item, int column)
{
    // Built with the file list work.
    Q_UNUSED(item);
    Q_UNUSED(column);
}

void MainWindow::OnSelectAllChkBox_2()
{
    // Built with the file list work.
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Built with the file list work.
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent *event)
{
    // Built with the file list work.
    QMainWindow::dropEvent(event);
}
