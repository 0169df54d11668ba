#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"

#include <QCloseEvent>
#include <QMouseEvent>

void MainWindow::OnMenuBtn()
{
    // Built with the window frame work.
}

void MainWindow::OnClose()
{
    // Built with the window frame work.
}

void MainWindow::OnMinimize()
{
    // Built with the window frame work.
}

void MainWindow::OnMaximize()
{
    // Built with the window frame work.
}

void MainWindow::OnHelp()
{
    // Built with the window frame work.
}

void MainWindow::OnClickAbout()
{
    // Built with the About box work.
}

void MainWindow::OnUpdate()
{
    // Built with the update check work.
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // Built with the window frame work.
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    // Built with the window frame work.
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Built with the window frame work.
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Built with the window frame work.
    QMainWindow::closeEvent(event);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    // Built with the window frame work.
    return QMainWindow::nativeEvent(eventType, message, result);
}

bool MainWindow::winEvent(unsigned int message, qintptr *result)
{
    // Built with the window frame work.
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
}

void MainWindow::CloseAcrobatProcesses()
{
    // Built with the window frame work.
}

bool MainWindow::TerminateIfAcrobat(qint64 pid)
{
    // Built with the window frame work.
    Q_UNUSED(pid);
    return false;
}
