/*
 * Builds and starts the program's one window, then holds the start-up helpers that the other parts
 * of MainWindow call again. The constructor runs in a fixed order. It installs the font
 * substitutes and creates the taskbar actions and menu. Then it builds the form, reads the display
 * factor and converts the fonts before anything measures text. After that it creates the preview,
 * hides the screens not yet in use, connects the signals, makes the working folder and runs the
 * start-up reset. Last, it applies the factor's geometry, picture set and text room.
 * DeleteEngineObjects and ResetMainScreen are the shared pieces of that reset, and the style-sheet
 * constants feed SetListStyleSheet.
 */
#include "mainwindow.h"

#include "fontscale.h"
#include "fontsubstitutes.h"

#include "ui_mainwindow.h"

#include "appstate.h"
#include "dialogscale.h"
#include "pathelide.h"
#include "pdfrepair.h"
#include "platform.h"
#include "recoverythread.h"
#include "updatestate.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>

namespace {

// One picture for each of the three check states. The indeterminate picture is the one a
// select-all box shows when the recount finds its rows only partly ticked.
const char *const kCheckBoxStyle =
    "QCheckBox::indicator:checked {image: url(:/Images/img_SelectCheckBox.png);}"
    "QCheckBox::indicator:unchecked {image: url(:/Images/img_UnSelectCheckBox.png);}"
    "QCheckBox::indicator:indeterminate {image: url(:/Images/img_PartiallyCheckBox.png);}";

// Grey header sections 20 pixels high. They are used only at factor 1.0, where SetListStyleSheet
// joins them with the scroll-bar sheet.
const char *const kHeaderStyle100 =
    "QHeaderView::section{background-color: rgb(180,180,180);border: 0px;height: 20px; "
    "margin: 1px;background:rgb(180,180,180);bold}";

// White header sections 25 pixels high. SetListStyleSheet gives these to the preview's scroll area
// whatever header style the lists get.
const char *const kScrollAreaHeaderStyle =
    "QHeaderView::section{background-color: rgb(255,255,255);border: 0px;height: 25px; "
    "margin: 1px;background:rgb(255,255,255);bold}";

// The scroll bars keep the unscaled pictures at every factor.
const char *const kScrollBarStyle =
    "QScrollBar:vertical {"
    " border-image: url(:/Images/ScrollBar/scrollbar_bg.png) 4 0 4 0 stretch stretch;"
    " width: 16px; margin: 16px 0 16px 0; padding-top: -5px; padding-bottom: -5px;"
    " border-width: 4px 0px 4px 0px;}"
    "QScrollBar::handle:vertical {"
    " border-image: url(:/Images/ScrollBar/scrollbar_body.png) 4 0 4 0 stretch stretch;"
    " border-width: 4px 0px 4px 0px; min-height: 16px;}"
    "QScrollBar::handle:vertical:hover {"
    " border-image: url(:/Images/ScrollBar/scrollbar_body_hover.png) 4 0 4 0 stretch stretch;"
    " border-width: 4px 0px 4px 0px;}"
    "QScrollBar::handle:vertical:pressed {"
    " border-image: url(:/Images/ScrollBar/scrollbar_body_pressed.png) 4 0 4 0 stretch stretch;"
    " border-width: 4px 0px 4px 0px;}"
    "QScrollBar::sub-line:vertical {"
    " border: none; background: none; height: 16px;"
    " subcontrol-position: top; subcontrol-origin: margin;}"
    "QScrollBar::add-line:vertical {"
    " border: none; background: none; height: 16px;"
    " subcontrol-position: bottom; subcontrol-origin: margin;}"
    "QScrollBar::up-arrow:vertical {"
    " background-image: url(:/Images/ScrollBar/scrollbar_upArrow.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::up-arrow:vertical:hover {"
    " background-image: url(:/Images/ScrollBar/scrollbar_upArrow_hover.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::up-arrow:vertical:pressed {"
    " background-image: url(:/Images/ScrollBar/scrollbar_upArrow_pressed.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::down-arrow:vertical {"
    " background-image: url(:/Images/ScrollBar/scrollbar_downArrow.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::down-arrow:vertical:hover {"
    " background-image: url(:/Images/ScrollBar/scrollbar_downArrow_hover.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::down-arrow:vertical:pressed {"
    " background-image: url(:/Images/ScrollBar/scrollbar_downArrow_pressed.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none;}"
    "QScrollBar:horizontal {"
    " border-image: url(:/Images/ScrollBar/scrollbar_h_bg.png) 0 6 0 6 stretch stretch;"
    " height: 16px; margin: 0 16px 0 16px; padding-left: -6px; padding-right: -6px;"
    " border-width: 0px 6px 0px 6px;}"
    "QScrollBar::handle:horizontal {"
    " border-image: url(:/Images/ScrollBar/scrollbar_h_body.png) 0 6 0 6 stretch stretch;"
    " border-width: 0px 6px 0px 6px; min-width: 16px;}"
    "QScrollBar::handle:horizontal:hover {"
    " border-image: url(:/Images/ScrollBar/scrollbar_h_body_hover.png) 0 6 0 6 stretch stretch;"
    " border-width: 0px 6px 0px 6px;}"
    "QScrollBar::handle:horizontal:pressed {"
    " border-image: url(:/Images/ScrollBar/scrollbar_h_body_pressed.png) 0 6 0 6 stretch stretch;"
    " border-width: 0px 6px 0px 6px;}"
    "QScrollBar::sub-line:horizontal {"
    " border: none; background: none; width: 16px;"
    " subcontrol-position: left; subcontrol-origin: margin;}"
    "QScrollBar::add-line:horizontal {"
    " border: none; background: none; width: 16px;"
    " subcontrol-position: right; subcontrol-origin: margin;}"
    "QScrollBar::left-arrow:horizontal {"
    " background-image: url(:/Images/ScrollBar/scrollbar_h_leftArrow.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::left-arrow:horizontal:hover {"
    " background-image: url(:/Images/ScrollBar/scrollbar_h_leftArrow_hover.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::left-arrow:horizontal:pressed {"
    " background-image: url(:/Images/ScrollBar/scrollbar_h_leftArrow_pressed.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::right-arrow:horizontal {"
    " background-image: url(:/Images/ScrollBar/scrollbar_h_rightArrow.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::right-arrow:horizontal:hover {"
    " background-image: url(:/Images/ScrollBar/scrollbar_h_rightArrow_hover.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::right-arrow:horizontal:pressed {"
    " background-image: url(:/Images/ScrollBar/scrollbar_h_rightArrow_pressed.png);"
    " background-repeat: no-repeat; width: 16px; height: 16px;}"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none;}";

// A leftover of the update installer, removed at every start.
void removeInstallerLeftover()
{
    // The check on the folder comes before QDir is pointed at it, so nothing is looked up or
    // removed in a folder that fails isPrivateFolder.
    const QString folder = updater::updateFolderPath();
    // The temporary folder is shared: an update folder that is a link or
    // belongs to someone else is left alone, so the removal can never reach
    // outside.
    if (!platform::isPrivateFolder(folder))
        return;
    QDir dir(folder);
    // A missing file means there is nothing to remove. The result of remove is not looked at, so a
    // failed removal is left for the next start.
    if (dir.exists(QStringLiteral("qlmvtz.exe")))
        dir.remove(QStringLiteral("qlmvtz.exe"));
}

} // namespace

// The action, menu and wait-box pointers start null. CreateActions and CreateTaskbarMenu fill the
// first four before the form is built.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , ui(new Ui_MainWindow)
    , progressValue(0)
    , dragging(false)
    , minimizeAction(nullptr)
    , restoreAction(nullptr)
    , quitAction(nullptr)
    , taskbarMenu(nullptr)
    , waitDialog(nullptr)
{
    // This runs before setupUi, so the form's widgets are created with the mapped Windows default
    // already set as the application font.
    installFontSubstitutes();
    // The taskbar menu adds these three actions, so they must exist before CreateTaskbarMenu runs.
    CreateActions();
    CreateTaskbarMenu();
    ui->setupUi(this);

    // Every later choice compares this value exactly with 1.0, 1.25, 1.5, 1.75 and 2.0.
    dpiScale = screenScale();
    // The texts follow the same factor as the geometries, whatever the
    // screen's own resolution: they are measured below, so this comes first.
    fontscale::followEverywhere();
    // Once followEverywhere has run, scaleFonts converts the form that already exists. Running it
    // again changes nothing, so this order stays harmless.
    fontscale::scaleFonts(this);
    // The taskbar menu is placed by its height, which its font has changed.
    taskbarMenu->adjustSize();

    repairedCount = 0;
    checkedCount = 0;

    // Each call replaces all window flags, so the second one decides: the window has no system
    // frame, and moving and closing go through the mouse handlers and the form's own buttons.
    setWindowFlags(Qt::CustomizeWindowHint);
    setWindowFlags(Qt::FramelessWindowHint);

    // The Ignored size policy keeps the label from growing to fit its picture, so the scroll area
    // and not the label decides what is visible.
    previewLabel = new QLabel(this);
    previewLabel->setBackgroundRole(QPalette::Base);
    previewLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    previewScrollArea = new QScrollArea(this);
    previewScrollArea->setBackgroundRole(QPalette::Dark);
    // Both geometries are given in 96-dpi units and then passed to scaleWidgetGeometry. The label,
    // at 547x385, is larger than the area's 501x351, so the area scrolls at every factor.
    previewScrollArea->setGeometry(330, 150, 501, 351);
    previewLabel->setGeometry(0, 0, 547, 385);
    previewScrollArea->setWidget(previewLabel);
    scaleWidgetGeometry(previewScrollArea);
    scaleWidgetGeometry(previewLabel);

    // The later screens start hidden. The select-all boxes start Checked because addRow ticks
    // every new row.
    ui->frame->hide();
    ui->widget->hide();
    ui->scanBtn->hide();
    ui->SaveBtn->hide();
    ui->BackBtn->hide();
    ui->progressBar->hide();
    ui->stopBtn->hide();
    previewScrollArea->hide();
    ui->BackBtn->setEnabled(true);
    ui->clearBtn->setEnabled(false);
    ui->clearBtn->hide();
    ui->PrvimageLbl->hide();
    ui->SelectAllChkbox->hide();
    ui->SelectAllChkbox_2->hide();
    ui->SelectAllChkbox->setCheckState(Qt::Checked);
    ui->SelectAllChkbox_2->setCheckState(Qt::Checked);
    ui->treeWidget->clear();
    ui->NxtBtn->hide();
    ui->PrvsBtn->hide();
    ui->SerialLbl->hide();

    ui->updateBtn->setToolTip(QStringLiteral("Update"));
    ui->BackBtn->setToolTip(QStringLiteral("Back"));
    ui->MenuButton->setToolTip(QStringLiteral("Menu"));
    ui->AboutBtn->setToolTip(QStringLiteral("About"));
    ui->closeBtn->setToolTip(QStringLiteral("Close"));
    ui->minimizeBtn->setToolTip(QStringLiteral("Minimize"));
    ui->helpBtn_2->setToolTip(QStringLiteral("Help"));

    menuVisible = true;
    // Drops over any part of the window reach dragEnterEvent and dropEvent.
    setAcceptDrops(true);

    ui->treeWidget_2->hide();
    ui->PrevTxtLbl->hide();
    ui->PrevTxtLbl_2->hide();
    // This is the width before any row exists; FitFileListColumns sets the widths again each time
    // rows are added.
    ui->treeWidget->setColumnWidth(0, 175);
    ui->FilecountLbl->hide();

    // Names and paths too long for their cells lose their middle, not their
    // end: a file name keeps its extension, a path its last part.
    auto *paths = new PathElideDelegate(this);
    // One delegate, a child of the window, serves all three columns and is deleted with the
    // window.
    ui->treeWidget->setItemDelegateForColumn(0, paths);
    ui->treeWidget->setItemDelegateForColumn(1, paths);
    ui->treeWidget_2->setItemDelegateForColumn(0, paths);

    ui->SelectAllChkbox->setStyleSheet(QLatin1String(kCheckBoxStyle));
    ui->SelectAllChkbox_2->setStyleSheet(QLatin1String(kCheckBoxStyle));

    // The scaled sets style the lists themselves below; any other factor
    // keeps the toolkit's own header and scroll bars.
    if (dpiScale == 1.0f)
        SetListStyleSheet(QLatin1String(kHeaderStyle100));

    // ConnectSignals also removes the installer leftover before it connects anything.
    ConnectSignals();

    // The folder is made (or found) in every process, also in one that the
    // single-instance guard then ends; its contents are not touched here.
    prepareWorkFolder();
    // Results go to the working folder until the Save button's dialog chooses another one.
    outputFolder = workFolderPath();
    workFolder = outputFolder;

    progressValue = 0;
    // The start-up reset runs here, after the signals are connected.
    OnRepair();

    // The geometries are scaled before the picture set is chosen. Any factor not listed, 1.0
    // included, keeps the form's own pictures.
    ScaleWidgetsForDPI();
    if (dpiScale == 1.25f)
        SetStyle125();
    else if (dpiScale == 1.5f)
        SetStyle150();
    else if (dpiScale == 1.75f)
        SetStyle175();
    else if (dpiScale == 2.0f)
        SetStyle200();
    // FitTexts runs last, so it measures the fonts and geometries that the steps above have just
    // set.
    FitTexts();
}

MainWindow::~MainWindow()
{
    // Widgets, actions and menu are children and go with the window; the
    // working folder and the engine objects are the close button's business.
    delete ui;
}

// This wraps the free function so the window's other parts can call it as a member.
void MainWindow::ClearWorkFolder()
{
    clearWorkFolder();
}

void MainWindow::CreateActions()
{
    // The & marks each item's keyboard mnemonic. Restore is wired to OnMaximize.
    minimizeAction = new QAction(tr("Mi&nimize"), this);
    connect(minimizeAction, &QAction::triggered, this, &MainWindow::OnMinimize);
    restoreAction = new QAction(tr("&Restore"), this);
    connect(restoreAction, &QAction::triggered, this, &MainWindow::OnMaximize);
    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, &QAction::triggered, this, &MainWindow::OnClose);
}

void MainWindow::CreateTaskbarMenu()
{
    taskbarMenu = new QMenu(this);
    taskbarMenu->addAction(minimizeAction);
    taskbarMenu->addAction(restoreAction);
    taskbarMenu->addSeparator();
    taskbarMenu->addAction(quitAction);
    // The menu is placed by its height before it is first shown.
    taskbarMenu->adjustSize();
}

void MainWindow::ConnectSignals()
{
    // The leftover is removed once for each window built, before any button can start work.
    removeInstallerLeftover();

    // The select button and the Add button both lead to the same file dialog slot.
    connect(ui->selectBtn, &QPushButton::clicked, this, &MainWindow::OnSelectFile);
    connect(ui->Addfilebtn, &QPushButton::clicked, this, &MainWindow::OnSelectFile);
    connect(ui->MenuButton, &QPushButton::clicked, this, &MainWindow::OnMenuBtn);
    connect(ui->RepairBtn, &QPushButton::clicked, this, &MainWindow::OnScan);
    connect(ui->closeBtn, &QPushButton::clicked, this, &MainWindow::OnClose);
    connect(ui->minimizeBtn, &QPushButton::clicked, this, &MainWindow::OnMinimize);
    connect(ui->SaveBtn, &QPushButton::clicked, this, &MainWindow::OnSave);
    connect(ui->stopBtn, &QPushButton::clicked, this, &MainWindow::OnStop);
    connect(ui->treeWidget, &QTreeWidget::itemClicked, this, &MainWindow::OnSearchItemClicked);
    connect(ui->AboutBtn, &QPushButton::clicked, this, &MainWindow::OnClickAbout);
    connect(ui->BackBtn, &QPushButton::clicked, this, &MainWindow::OnClickBack);
    connect(ui->updateBtn, &QPushButton::clicked, this, &MainWindow::OnUpdate);
    connect(ui->helpBtn_2, &QPushButton::clicked, this, &MainWindow::OnHelp);
    connect(ui->PrvsBtn, &QPushButton::clicked, this, &MainWindow::PrvsBtn);
    connect(ui->NxtBtn, &QPushButton::clicked, this, &MainWindow::NxtBtn);
    // QCheckBox::clicked fires on the user's clicks and not on setCheckState, so recounts that set
    // the box's state do not come back into these slots.
    connect(ui->SelectAllChkbox, &QCheckBox::clicked, this, &MainWindow::OnSelectAllChkBox);
    connect(ui->SelectAllChkbox_2, &QCheckBox::clicked, this, &MainWindow::OnSelectAllChkBox_2);
    connect(ui->treeWidget_2, &QTreeWidget::itemClicked, this, &MainWindow::OnTreeItemClicked);
}

void MainWindow::OnRepair()
{
    // DeleteEngineObjects and ResetMainScreen run after the flag is set.
    repairArmed = true;
    // Only the start-up reset comes here, before any worker exists; the
    // deletes keep the reset correct should it ever run later.
    DeleteEngineObjects();
    ResetMainScreen();
}

void MainWindow::DeleteEngineObjects()
{
    // Deleting a null pointer does nothing, so this runs just as well before any engine object
    // exists or when it is called twice.
    delete pdfRepair;
    pdfRepair = nullptr;
    if (recoveryThread) {
        // wait blocks until run() has returned; only then is the thread object deleted.
        recoveryThread->wait();
        delete recoveryThread;
        recoveryThread = nullptr;
    }
}

// The Repair and select buttons are hidden here; OnSelectFile and dropEvent show them again once
// rows exist.
void MainWindow::ResetMainScreen()
{
    ui->treeWidget->setEnabled(true);
    ui->treeWidget->hide();
    ui->frame->hide();
    ui->progressBar->hide();
    ui->RepairBtn->setEnabled(true);
    ui->stopBtn->hide();
    ui->clearBtn->setEnabled(false);
    ui->SaveBtn->hide();
    ui->RepairBtn->hide();
    ui->selectBtn->hide();
    ui->MenuButton->show();
}

void MainWindow::SetListStyleSheet(const QString &headerStyle)
{
    const QString scrollBars = QLatin1String(kScrollBarStyle);
    // A style sheet set on a widget replaces the one before it, so each call gives a full sheet:
    // the header style followed by the scroll bars.
    ui->treeWidget->setStyleSheet(headerStyle + scrollBars);
    ui->treeWidget_2->setStyleSheet(headerStyle + scrollBars);
    // This uses previewScrollArea, so it runs only after the constructor has created it.
    previewScrollArea->setStyleSheet(QLatin1String(kScrollAreaHeaderStyle) + scrollBars);
}
