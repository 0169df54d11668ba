#pragma once

// The program's one top-level window and the owner of all shell behaviour:
// every button, list and worker signal ends in one of its slots. Screens are
// switched by showing, hiding, enabling and disabling widgets of the one form.
//
// The class is split by concern: mainwindow.cpp (construction, connections,
// start-up reset), mainwindow_scaling.cpp (display scale and picture sets),
// mainwindow_frame.cpp (window frame, menus, closing, help),
// mainwindow_filelist.cpp, mainwindow_run.cpp, mainwindow_preview.cpp and
// mainwindow_save.cpp (the screens of the same names).

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QMouseEvent;
class QTreeWidgetItem;
class StopDialog;
class Ui_MainWindow;
class WaitDialog;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the whole window, computes the display scale, makes the working
    // folder and runs the start-up reset. Does not show the window.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Empties the working folder (files only; folders inside it stay).
    void ClearWorkFolder();

    // The taskbar's window-menu request (message 0x313): enables Minimize and
    // Restore by the window state and pops the menu up with its bottom edge at
    // the cursor. nativeEvent passes native messages here; X11 never sends
    // this one, so tests call it directly. Returns false, so the message
    // takes its normal course.
    bool winEvent(unsigned int message, qintptr *result);

    // The Save button's folder dialog (filedialogs::askForFolder, scaled like
    // the window), kept behind a pointer so that tests can answer it; an
    // empty answer is a cancelled dialog.
    using FolderDialog = QString (*)(QWidget *parent, const QString &caption, const QString &startFolder);
    static FolderDialog chooseFolder;

    // The Add buttons' file dialog (filedialogs::askForFiles), behind a
    // pointer so that tests can answer it: the chosen paths with "/"
    // separators, empty when cancelled.
    using FilesDialog = QStringList (*)(QWidget *parent, const QString &caption, const QString &startFolder,
                                        const QString &filter);
    static FilesDialog chooseFiles;

    // What the Acrobat closer reaches of the system: this user's process ids
    // and the ending of one of them by name (platform::ownProcessIds and
    // platform::endOwnProcessIfNamed), behind pointers so that tests can
    // stand in for them as for the dialogs. The real ones reach every process
    // of the user, whoever started it.
    using ProcessList = QList<qint64> (*)();
    using ProcessEnder = bool (*)(qint64 pid, const QStringList &names);
    static ProcessList listProcesses;
    static ProcessEnder endProcessIfNamed;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private slots:
    void OnSelectFile();
    void OnMenuBtn();
    void OnScan();
    void OnClose();
    void OnMinimize();
    void OnMaximize();
    void OnRepair();
    void OnStop();
    void PrvsBtn();
    void NxtBtn();
    void OnSearchItemClicked(QTreeWidgetItem *item, int column);
    void OnTreeItemClicked(QTreeWidgetItem *item, int column);
    void OnClickBack();
    void OnClickAbout();
    void OnUpdate();
    void OnHelp();
    void OnSelectAllChkBox();
    void OnSelectAllChkBox_2();

public slots:
    void showProgressBar();
    void ShowPreview();
    void updatetree(int index);
    void OnSave();
    void OnProcessComplete(bool saved);
    void OnProcessAborted();

private:
    // Styles both lists (header style `headerStyle` plus the scroll bars) and
    // the preview's scroll area.
    void SetListStyleSheet(const QString &headerStyle);

    // Multiplies the form's geometries by dpiScale. Runs once: it scales what
    // it finds.
    void ScaleWidgetsForDPI();
    void SetStyle125();
    void SetStyle150();
    void SetStyle175();
    void SetStyle200();

    // Ends the first running Acrobat or Reader found, if any.
    void CloseAcrobatProcesses();
    bool TerminateIfAcrobat(qint64 pid);

    // Deletes the engine object and the finished worker (waiting for run()
    // to return: its last signal can arrive before it has).
    void DeleteEngineObjects();

    void CreateActions();
    void CreateTaskbarMenu();
    void ConnectSignals();
    // The common widget state of the file-list screen.
    void ResetMainScreen();

    // The picture-set step shared by SetStyle125 .. SetStyle200: `set` is the
    // folder of the factor, `indicator` the lists' check-box size,
    // `whiteText` whether the picture buttons also set white text.
    void ApplyPictureSet(const QString &set, int indicator, bool whiteText);
    // Gives the texts whose room the form leaves too small the room they
    // need: the page counter (its buttons move apart) and the file list's
    // columns. Runs once, after the picture set.
    void FitTexts();
    // Sizes the file list's columns for the rows it holds (names whole up to
    // some 60 characters, dates whole, the folder in what is left), in
    // widths that grow with the scale. Runs again whenever rows are added.
    void FitFileListColumns();

    // Page preview: the wait box around one render, the render itself (true
    // when the page was drawn into preview.jpeg), and the picture, or a line
    // saying the page cannot be shown when it was not drawn.
    void ShowWaitBox();
    void HideWaitBox();
    bool RenderPreviewPage(int page);
    void ShowPreviewPicture(bool drawn);

    // Says once per run of the program, in a message box, that the PDF
    // component is missing, when the kit found its worker missing or damaged.
    void TellIfKitMissing();
    bool kitMissingTold = false;

    // Save run: the results row of each saveList entry, so that rows whose
    // copy failed can be ticked again.
    QList<int> saveRows;

    // The boxes that belong to a run while they are open: the Stop question
    // and the refusal to close. A run that ends under one closes it (the
    // question as if answered No) before the box that ends the run, so that
    // neither stays on screen with nothing left to stop.
    QPointer<StopDialog> stopQuestion;
    QPointer<StopDialog> closeRefusal;
    void CloseRunBoxes();
    // Says that the window does not close while a run goes on.
    void RefuseClose();

    Ui_MainWindow *ui;
    int progressValue;
    bool dragging;
    QAction *minimizeAction;
    QAction *restoreAction;
    QAction *quitAction;
    QMenu *taskbarMenu;
    WaitDialog *waitDialog;
};
