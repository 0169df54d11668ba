#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "abtdlg.h"
#include "appstate.h"
#include "documents.h"
#include "pdfrepair.h"
#include "platform.h"
#include "platform_gui.h"
#include "qcheckupdate.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>

namespace {

// The taskbar's request for the window's menu.
constexpr unsigned int kWindowMenuRequest = 0x313;

const char *const kRefusal = "Stop currently running process to close application.";
const char *const kExitQuestion = "Are you sure you want to exit?";

// A run is under way while its Stop button is up. The worker itself is asked
// too: closing under a running worker would free the window and the engine
// objects it still uses, whatever the buttons show.
bool runInProgress(const Ui_MainWindow *ui, const QWidget *window)
{
    return ui->stopBtn->isVisibleTo(window) || (recoveryThread && recoveryThread->isRunning());
}

// Ends the event loop, as quitting did before Qt 6. Qt 6's quit() first
// sends every window a close event, which here would ask the exit question a
// second time (and could be refused by it).
void endEventLoop()
{
    QCoreApplication::exit(0);
}

} // namespace

void MainWindow::OnMenuBtn()
{
    if (menuVisible) {
        ui->widget_2->hide();
        menuVisible = false;
    } else {
        ui->widget_2->show();
        menuVisible = true;
    }
}

void MainWindow::OnClose()
{
    if (runInProgress(ui, this)) {
        RefuseClose();
        return;
    }

    StopDialog question(this, true, QLatin1String(kExitQuestion), StopDialog::Exit);
    if (!question.exec())
        return;

    ClearWorkFolder();
    DeleteEngineObjects();
    CloseAcrobatProcesses();
    // main returns and destroys the window there.
    endEventLoop();
}

void MainWindow::RefuseClose()
{
    StopDialog refusal(this, false, QLatin1String(kRefusal), StopDialog::StopRepair);
    closeRefusal = &refusal;
    refusal.exec();
    closeRefusal = nullptr;
}

void MainWindow::OnMinimize()
{
    showMinimized();
}

void MainWindow::OnMaximize()
{
    // Restores; the window is never maximized.
    showNormal();
}

void MainWindow::OnHelp()
{
    // The page of the screen's topic, in the user's web browser.
    documents::open(this, platform::helpTopicPage(repairScreenActive ? 2 : 1), tr("The help"), tr("web browser"),
                    StopDialog::HelpNotOpened);
}

void MainWindow::OnClickAbout()
{
    Abtdlg about(this);
    about.exec();
}

void MainWindow::OnUpdate()
{
    // Stays a hidden child of the window; every click makes a new check.
    auto *check = new QCheckUpdate(this);
    check->exec();
    check->hide();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    const QPoint offset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    dragPositionX = offset.x();
    dragPositionY = offset.y();
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    // The window follows the cursor while it moves, so this is normally no
    // move at all.
    const QPoint at = event->position().toPoint();
    move(pos() + at - QPoint(dragPositionX, dragPositionY));
    dragPositionX = at.x();
    dragPositionY = at.y();
    dragging = false;
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Follows the held button, not `dragging`: a press that began on a child
    // that passed it on still drags.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    move(event->globalPosition().toPoint() - QPoint(dragPositionX, dragPositionY));
    event->accept();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (runInProgress(ui, this)) {
        RefuseClose();
        event->ignore();
        return;
    }

    StopDialog question(this, true, QLatin1String(kExitQuestion), StopDialog::Exit);
    if (!question.exec()) {
        event->ignore();
        return;
    }
    // This way out leaves the working folder, the engine objects and any
    // Acrobat alone; the next repair start empties the folder.
    endEventLoop();
    event->accept();
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    if (platform::isWindowMenuRequest(eventType, message))
        winEvent(kWindowMenuRequest, result);
    return QMainWindow::nativeEvent(eventType, message, result);
}

bool MainWindow::winEvent(unsigned int message, qintptr *result)
{
    Q_UNUSED(result);
    if (message == kWindowMenuRequest && (windowFlags() & Qt::FramelessWindowHint)) {
        minimizeAction->setEnabled(!isMinimized());
        restoreAction->setEnabled(isMinimized() || isMaximized());
        // The menu opens upwards from the cursor, as the taskbar's own menu.
        const QPoint cursor = QCursor::pos();
        taskbarMenu->move(cursor.x(), cursor.y() - taskbarMenu->height());
        taskbarMenu->show();
    }
    return false;
}

MainWindow::ProcessList MainWindow::listProcesses = platform::ownProcessIds;
MainWindow::ProcessEnder MainWindow::endProcessIfNamed = platform::endOwnProcessIfNamed;

void MainWindow::CloseAcrobatProcesses()
{
    const QList<qint64> ids = listProcesses();
    for (const qint64 pid : ids) {
        if (pid == 0)
            continue;
        // At most one process ends per call.
        if (TerminateIfAcrobat(pid))
            break;
    }
}

bool MainWindow::TerminateIfAcrobat(qint64 pid)
{
    static const QStringList names{QStringLiteral("Acrobat.exe"), QStringLiteral("AcroRd32.exe")};
    return endProcessIfNamed(pid, names);
}
