#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"

void MainWindow::OnSave()
{
    // Built with the save work.
}

void MainWindow::OnProcessComplete(bool saved)
{
    // Built with the save work.
    Q_UNUSED(saved);
}
