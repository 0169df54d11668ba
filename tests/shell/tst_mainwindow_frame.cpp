// The main window's own frame and shell commands: dragging, the menu panel,
// the taskbar's window menu, minimize and restore, the two ways of closing
// (with the refusal during a run), the Acrobat closer against a stand-in and
// against real processes, Help (the page of the screen's topic, found
// through the product settings), About and Update.
//
// The real processes run in the test's own PID namespace: the closer under
// test sees no process but the test's, and no closer outside reaches them.
//
// Closing ends the application's event loop, so those tests run the real
// loop (QApplication::exec) and see whether the window ended it. The product
// settings are the system-scope settings file: main points XDG_CONFIG_DIRS at
// a temporary folder before anything reads it.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "pdfrepair.h"
#include "pictureresources.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include "closerstandin.h"
#include "guitestsupport.h"
#include "heldrun.h"
#include "namedprocess.h"
#include "testsupport.h"
#include "zombieprocess.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

struct MouseStep
{
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPoint at; // inside the window for presses and releases, on the screen for moves
};

} // namespace

Q_DECLARE_METATYPE(MouseStep)
Q_DECLARE_METATYPE(QList<MouseStep>)

namespace {

// Reaches the window's native-event handler, as the platform would.
class NativeProbe : public MainWindow
{
public:
    using MainWindow::nativeEvent;
};

// What the box that came up showed, and which button answered it.
struct Box
{
    bool seen = false;
    int count = 0;
    QString title;
    QString text;
    QStringList buttons;
    QString className;
    QWidget *parent = nullptr;
};

// Answers each modal box with the button named `press` once it is up (a
// name the box lacks closes it). Stops looking when it goes out of scope,
// so that no later test meets its timer.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer(const QString &press, Box *box)
    {
        connect(&timer, &QTimer::timeout, this, [press, box] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Every box that comes up is answered alike and counted.
            ++box->count;
            box->seen = true;
            box->className = QLatin1String(modal->metaObject()->className());
            box->parent = modal->parentWidget();
            if (auto *title = modal->findChild<QLabel *>(QStringLiteral("Title_label")))
                box->title = title->text();
            if (auto *stop = qobject_cast<StopDialog *>(modal))
                box->text = stop->message();
            for (const char *name : {"yesBtn", "NoBtn", "OkBtn"}) {
                auto *button = modal->findChild<QPushButton *>(QLatin1String(name));
                if (button && button->isVisibleTo(modal))
                    box->buttons << QLatin1String(name);
            }
            // Only a button the box shows: a hidden one still answers.
            auto *button = modal->findChild<QPushButton *>(press);
            if (button && button->isVisibleTo(modal))
                button->click();
            else
                modal->close();
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

// Runs the application's event loop: `trigger` asks the window to close and
// `press` answers the box that comes up. Returns 0 when the window ended the
// loop, 99 when it was still running after the box was answered.
int runClosing(const std::function<void()> &trigger, const QString &press, Box *box)
{
    // Every timer and call of this run goes with this object, also when the
    // window ends the loop first.
    QObject scope;
    BoxAnswerer answerer(press, box);
    QTimer::singleShot(0, &scope, [&] {
        // The box is answered in its own loop inside trigger(): when trigger()
        // returns, the window has asked the loop to end or never will. A call
        // queued now runs only in a loop that goes on.
        trigger();
        QMetaObject::invokeMethod(&scope, [] { QCoreApplication::exit(99); }, Qt::QueuedConnection);
    });
    return QApplication::exec();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

bool makeFile(const QString &path, QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && file.setPermissions(mode);
}

} // namespace

class tst_MainWindowFrame : public QObject
{
    Q_OBJECT

public:
    explicit tst_MainWindowFrame(const QString &configFolder)
        : settingsFile(configFolder + QStringLiteral("/Korvane Data Recovery/Pellumbra.conf"))
        , baseTemp(QDir::tempPath())
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void drag_data();
    void drag();
    void dragOnBackgroundPicture();
    void menuPanel();
    void windowMenu_data();
    void windowMenu();
    void windowMenuNeedsFramelessWindow();
    void minimizeAndRestore();

    void closing_data();
    void closing();
    void refusedDuringRun_data();
    void refusedDuringRun();
    void closeEndsFirstReaderOnly();
    void closePassesOverEndedReader();

    void help_data();
    void help();
    void about();
    void update();

private:
    std::unique_ptr<MainWindow> makeWindow();
    template <typename T>
    T *child(const char *name)
    {
        T *w = window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    QAction *action(const QString &text);
    QStringList fillWorkFolder();

    QString settingsFile;
    // The temporary folder as the test found it; each test's own folder is
    // made there, not inside the previous test's.
    QString baseTemp;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<MainWindow> window;
};

void tst_MainWindowFrame::initTestCase()
{
    registerPictureResources();
    // A hidden window would otherwise post the application a quit of its own
    // that a later test's loop would receive.
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_MainWindowFrame::init()
{
    tmp.reset();
    tmp = std::make_unique<QTemporaryDir>(baseTemp + QStringLiteral("/frame-XXXXXX"));
    QVERIFY(tmp->isValid());
    // The working folder and the update folder go under the test's own
    // folder.
    qputenv("TMPDIR", QFile::encodeName(tmp->path()));
    QFile::remove(settingsFile);
    dragPositionX = dragPositionY = 0;
    repairScreenActive = false;
    window = makeWindow();
}

void tst_MainWindowFrame::cleanup()
{
    window.reset();
    delete pdfRepair;
    pdfRepair = nullptr;
    delete recoveryThread;
    recoveryThread = nullptr;
    repairQueue.clear();
    stopRequested = false;
    repairScreenActive = false;
}

std::unique_ptr<MainWindow> tst_MainWindowFrame::makeWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->move(100, 100);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        qWarning("window not exposed");
    return w;
}

QAction *tst_MainWindowFrame::action(const QString &text)
{
    const auto actions = window->findChildren<QAction *>();
    for (QAction *a : actions) {
        if (a->text() == text)
            return a;
    }
    qFatal("no action %s", qPrintable(text));
}

QStringList tst_MainWindowFrame::fillWorkFolder()
{
    const QString folder = workFolderPath();
    const QStringList names{QStringLiteral("Repaired_a_Mon May 6 2024 10-11-12.pdf"), QStringLiteral("pages"),
                            QStringLiteral("preview.jpeg"), QStringLiteral("preview.pdf")};
    for (const QString &name : names) {
        if (!makeFile(folder + name))
            qWarning("cannot make %s", qPrintable(name));
    }
    // A folder placed inside by hand survives the emptying, with its file.
    QDir(folder).mkdir(QStringLiteral("kept"));
    makeFile(folder + QStringLiteral("kept/inside.txt"));
    QStringList sorted = names;
    sorted.sort();
    return sorted;
}

// ---- dragging

void tst_MainWindowFrame::drag_data()
{
    QTest::addColumn<QList<MouseStep>>("steps");
    QTest::addColumn<QPoint>("startOffset"); // dragPosition before the steps
    QTest::addColumn<QPoint>("end");         // window position afterwards
    QTest::addColumn<QPoint>("endOffset");   // dragPosition afterwards

    const auto press = [](Qt::MouseButton b, QPoint at) { return MouseStep{QEvent::MouseButtonPress, b, b, at}; };
    const auto release = [](Qt::MouseButton b, QPoint at) {
        return MouseStep{QEvent::MouseButtonRelease, b, Qt::NoButton, at};
    };
    const auto move = [](Qt::MouseButtons held, QPoint to) { return MouseStep{QEvent::MouseMove, Qt::NoButton, held, to}; };

    QTest::newRow("left drag follows the cursor")
        << QList<MouseStep>{press(Qt::LeftButton, {20, 15}), move(Qt::LeftButton, {400, 300}),
                            move(Qt::LeftButton, {420, 310}), release(Qt::LeftButton, {20, 15})}
        << QPoint(0, 0) << QPoint(400, 295) << QPoint(20, 15);
    QTest::newRow("move without a held button")
        << QList<MouseStep>{press(Qt::LeftButton, {20, 15}), move(Qt::NoButton, {400, 300})}
        << QPoint(0, 0) << QPoint(100, 100) << QPoint(20, 15);
    QTest::newRow("right button drags nothing")
        << QList<MouseStep>{press(Qt::RightButton, {20, 15}), move(Qt::RightButton, {400, 300}),
                            release(Qt::RightButton, {20, 15})}
        << QPoint(5, 7) << QPoint(100, 100) << QPoint(5, 7);
    // A press that a child took never set the offset: the last one counts.
    QTest::newRow("held left button without a press")
        << QList<MouseStep>{move(Qt::LeftButton, {300, 200})} << QPoint(5, 7) << QPoint(295, 193) << QPoint(5, 7);
    QTest::newRow("release off the press point moves by the difference")
        << QList<MouseStep>{press(Qt::LeftButton, {20, 15}), release(Qt::LeftButton, {30, 40})}
        << QPoint(0, 0) << QPoint(110, 125) << QPoint(30, 40);
    QTest::newRow("release without a drag")
        << QList<MouseStep>{release(Qt::LeftButton, {30, 40})} << QPoint(5, 7) << QPoint(100, 100) << QPoint(5, 7);
    QTest::newRow("second release after the drag ended")
        << QList<MouseStep>{press(Qt::LeftButton, {20, 15}), release(Qt::LeftButton, {20, 15}),
                            release(Qt::LeftButton, {60, 60})}
        << QPoint(0, 0) << QPoint(100, 100) << QPoint(20, 15);
    QTest::newRow("right release keeps a left drag")
        << QList<MouseStep>{press(Qt::LeftButton, {20, 15}), release(Qt::RightButton, {60, 60}),
                            release(Qt::LeftButton, {25, 15})}
        << QPoint(0, 0) << QPoint(105, 100) << QPoint(25, 15);
}

void tst_MainWindowFrame::drag()
{
    QFETCH(QList<MouseStep>, steps);
    QFETCH(QPoint, startOffset);
    QFETCH(QPoint, end);
    QFETCH(QPoint, endOffset);

    QCOMPARE(window->pos(), QPoint(100, 100));
    dragPositionX = startOffset.x();
    dragPositionY = startOffset.y();
    for (const MouseStep &step : std::as_const(steps)) {
        // The window is frameless: its position is its client area's.
        const QPoint local = step.type == QEvent::MouseMove ? step.at - window->pos() : step.at;
        const QPoint global = step.type == QEvent::MouseMove ? step.at : window->pos() + step.at;
        QMouseEvent event(step.type, local, global, step.button, step.buttons, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    }
    QCOMPARE(window->pos(), end);
    QCOMPARE(QPoint(dragPositionX, dragPositionY), endOffset);
}

void tst_MainWindowFrame::dragOnBackgroundPicture()
{
    // The background picture takes no mouse events: they reach the window.
    auto *background = child<QLabel>("interfaceImg");
    QTest::mousePress(background, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QCOMPARE(QPoint(dragPositionX, dragPositionY), background->mapTo(window.get(), QPoint(30, 30)));
    QTest::mouseMove(background, QPoint(70, 50));
    QCOMPARE(window->pos(), QPoint(140, 120));
}

// ---- menus and window state

void tst_MainWindowFrame::menuPanel()
{
    auto *panel = child<QWidget>("widget_2");
    auto *button = child<QPushButton>("MenuButton");
    QVERIFY(menuVisible);
    QVERIFY(panel->isVisible());
    button->click();
    QVERIFY(!menuVisible);
    QVERIFY(!panel->isVisible());
    button->click();
    QVERIFY(menuVisible);
    QVERIFY(panel->isVisible());
}

void tst_MainWindowFrame::windowMenu_data()
{
    QTest::addColumn<Qt::WindowState>("state");
    QTest::addColumn<bool>("minimize");
    QTest::addColumn<bool>("restore");

    QTest::newRow("normal") << Qt::WindowNoState << true << false;
    QTest::newRow("minimized") << Qt::WindowMinimized << false << true;
    QTest::newRow("maximized") << Qt::WindowMaximized << true << true;
}

void tst_MainWindowFrame::windowMenu()
{
    QFETCH(Qt::WindowState, state);
    QFETCH(bool, minimize);
    QFETCH(bool, restore);

    window->setWindowState(state);
    QCursor::setPos(400, 300);
    QCOMPARE(QCursor::pos(), QPoint(400, 300));

    qintptr result = 0;
    QVERIFY(!window->winEvent(0x313, &result));
    auto *menu = window->findChild<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(action(QStringLiteral("Mi&nimize"))->isEnabled(), minimize);
    QCOMPARE(action(QStringLiteral("&Restore"))->isEnabled(), restore);
    QVERIFY(action(QStringLiteral("&Quit"))->isEnabled());
    // The menu's bottom edge at the cursor. The offscreen platform puts a
    // frame round every window, popups included, and shifts the contents
    // by it; a real desktop gives popups none.
    const QMargins frame = menu->windowHandle()->frameMargins();
    QCOMPARE(menu->pos() - QPoint(frame.left(), frame.top()), QPoint(400, 300 - menu->height()));
    QVERIFY(menu->height() > 0);
    menu->hide();
}

void tst_MainWindowFrame::windowMenuNeedsFramelessWindow()
{
    auto *menu = window->findChild<QMenu *>();
    qintptr result = 0;

    // Another message shows nothing.
    QVERIFY(!window->winEvent(0x312, &result));
    QApplication::processEvents();
    QVERIFY(!menu->isVisible());

    // Neither does an X11 event, which never is the taskbar's request.
    NativeProbe probe;
    QByteArray xcbEvent(36, '\0');
    xcbEvent[0] = char(0x13); // a value that happens to read as 0x313 with the next byte
    xcbEvent[1] = char(0x03);
    QVERIFY(!probe.nativeEvent("xcb_generic_event_t", xcbEvent.data(), &result));
    QApplication::processEvents();
    QVERIFY(!probe.findChild<QMenu *>()->isVisible());

    // A window with a system frame gets the system's own menu.
    window->setWindowFlags(Qt::Window);
    QVERIFY(!window->winEvent(0x313, &result));
    QApplication::processEvents();
    QVERIFY(!menu->isVisible());
}

void tst_MainWindowFrame::minimizeAndRestore()
{
    child<QPushButton>("minimizeBtn")->click();
    QVERIFY(window->isMinimized());
    action(QStringLiteral("&Restore"))->trigger();
    QVERIFY(!window->isMinimized());
    QVERIFY(!window->isMaximized());

    action(QStringLiteral("Mi&nimize"))->trigger();
    QVERIFY(window->isMinimized());

    // Restore never maximizes; on a maximized window it gives the normal size.
    window->showMaximized();
    QVERIFY(window->isMaximized());
    action(QStringLiteral("&Restore"))->trigger();
    QVERIFY(!window->isMaximized());
    QCOMPARE(window->windowState(), Qt::WindowNoState);
}

// ---- closing

void tst_MainWindowFrame::closing_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("quits");
    QTest::addColumn<bool>("cleansUp"); // working folder emptied, engine objects gone, Acrobat ended

    QTest::newRow("close button, Yes") << "button" << "yesBtn" << true << true;
    QTest::newRow("close button, No") << "button" << "NoBtn" << false << false;
    QTest::newRow("close button, Escape") << "button" << "escape" << false << false;
    QTest::newRow("taskbar Quit, Yes") << "quit" << "yesBtn" << true << true;
    // Alt+F4 and the taskbar's close: the program ends but leaves the copies
    // for the next repair start.
    QTest::newRow("system close, Yes") << "system" << "yesBtn" << true << false;
    QTest::newRow("system close, No") << "system" << "NoBtn" << false << false;
}

void tst_MainWindowFrame::closing()
{
    QFETCH(QString, way);
    QFETCH(QString, press);
    QFETCH(bool, quits);
    QFETCH(bool, cleansUp);

    const QStringList files = fillWorkFolder();
    pdfRepair = new PdfRepair;
    recoveryThread = new RecoveryThread; // a finished run's worker
    CloserStandIn processes({{1, QStringLiteral("init")}, {40, QStringLiteral("Acrobat.exe")},
                             {41, QStringLiteral("AcroRd32.exe")}});

    const std::function<void()> trigger = [&] {
        if (way == QLatin1String("button"))
            child<QPushButton>("closeBtn")->click();
        else if (way == QLatin1String("quit"))
            action(QStringLiteral("&Quit"))->trigger();
        else
            window->windowHandle()->close();
    };
    Box box;
    const int ended = runClosing(trigger, press, &box);

    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Exit"));
    QCOMPARE(box.text, QStringLiteral("Are you sure you want to exit?"));
    QCOMPARE(box.buttons, (QStringList{"yesBtn", "NoBtn"}));

    QCOMPARE(ended, quits ? 0 : 99);
    // The close button leaves the window to main; only the system's close
    // hides it.
    QCOMPARE(window->isVisible(), !(quits && way == QLatin1String("system")));

    QCOMPARE(filesIn(workFolderPath()), cleansUp ? QStringList() : files);
    QVERIFY(QFile::exists(workFolderPath() + QStringLiteral("kept/inside.txt")));
    QCOMPARE(pdfRepair == nullptr, cleansUp);
    QCOMPARE(recoveryThread == nullptr, cleansUp);
    // The closer runs once and ends the first Acrobat or Reader only.
    QCOMPARE(CloserStandIn::lists, cleansUp ? 1 : 0);
    QCOMPARE(CloserStandIn::ended, cleansUp ? QList<qint64>{40} : QList<qint64>{});
}

void tst_MainWindowFrame::refusedDuringRun_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("stopButtonUp");
    QTest::addColumn<bool>("workerRunning");

    for (const char *way : {"button", "quit", "system"}) {
        QTest::addRow("%s, repair run", way) << way << true << true;
        QTest::addRow("%s, Stop button up", way) << way << true << false;
        // A worker still running refuses whatever the buttons show.
        QTest::addRow("%s, worker without Stop button", way) << way << false << true;
    }
}

void tst_MainWindowFrame::refusedDuringRun()
{
    QFETCH(QString, way);
    QFETCH(bool, stopButtonUp);
    QFETCH(bool, workerRunning);

    const QStringList files = fillWorkFolder();
    CloserStandIn processes({{41, QStringLiteral("AcroRd32.exe")}});

    if (stopButtonUp)
        child<QPushButton>("stopBtn")->show();

    HeldRun run;
    if (workerRunning) {
        repairQueue = QStringList{tmp->path() + QStringLiteral("/a.pdf"), tmp->path() + QStringLiteral("/b.pdf")};
        run.start();
    }

    const std::function<void()> trigger = [&] {
        if (way == QLatin1String("button"))
            child<QPushButton>("closeBtn")->click();
        else if (way == QLatin1String("quit"))
            action(QStringLiteral("&Quit"))->trigger();
        else
            window->windowHandle()->close();
    };
    Box box;
    const int ended = runClosing(trigger, QStringLiteral("OkBtn"), &box);

    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Stop Repair"));
    QCOMPARE(box.text, QStringLiteral("Stop currently running process to close application."));
    QCOMPARE(box.buttons, QStringList{"OkBtn"});

    QCOMPARE(ended, 99);
    QVERIFY(window->isVisible());
    QCOMPARE(filesIn(workFolderPath()), files);
    QCOMPARE(recoveryThread, run.worker);
    QCOMPARE(CloserStandIn::lists, 0);

    if (workerRunning) {
        // The run goes on: let it report both files and end as completed.
        QVERIFY(run.worker->isRunning());
        run.receiver->go.release(2);
        QVERIFY(run.worker->wait(10000));
        QTRY_COMPARE(run.receiver->previews.load(), 1);
        QCOMPARE(run.receiver->rows.load(), 2);
        QCOMPARE(run.receiver->aborts.load(), 0);
    }
}

void tst_MainWindowFrame::closeEndsFirstReaderOnly()
{
    PELLUMBRA_REQUIRE_OWN_PID_NAMESPACE();
    // Another user's Reader comes first where it can be started: it is
    // passed over.
    std::unique_ptr<NamedProcess> others;
    if (::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        const QString shared = tmp->path() + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(shared));
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                          | QFileDevice::ExeOther;
        QFile::setPermissions(tmp->path(), open);
        QFile::setPermissions(shared, open);
        others = std::make_unique<NamedProcess>(shared, QStringLiteral("AcroRd32.exe"), 65534);
        QVERIFY(others->ready);
    }
    const QString own = tmp->path() + QStringLiteral("/own");
    QVERIFY(QDir().mkpath(own));
    NamedProcess first(own, QStringLiteral("AcroRd32.exe"));
    NamedProcess second(own, QStringLiteral("AcroRd32.exe"));
    NamedProcess lowerCase(own, QStringLiteral("acrord32.exe"));
    QVERIFY(first.ready && second.ready && lowerCase.ready);

    // The first found is the lowest process id.
    NamedProcess *expected = first.pid() < second.pid() ? &first : &second;
    NamedProcess *spared = expected == &first ? &second : &first;

    Box box;
    QCOMPARE(runClosing([&] { child<QPushButton>("closeBtn")->click(); }, QStringLiteral("yesBtn"), &box), 0);
    QCOMPARE(box.count, 1);
    QVERIFY2(expected->endsByTerm(), "the first Reader is ended");
    // Nothing was sent to the others.
    QCOMPARE(spared->endNow(), SIGKILL);
    QCOMPARE(lowerCase.endNow(), SIGKILL);
    if (others)
        QCOMPARE(others->endNow(), SIGKILL);
}

void tst_MainWindowFrame::closePassesOverEndedReader()
{
    PELLUMBRA_REQUIRE_OWN_PID_NAMESPACE();
    // A Reader that has ended but is not yet collected comes first in the
    // list: the running one after it is the one ended.
    ZombieProcess ended("AcroRd32.exe");
    QVERIFY(ended.ready);
    NamedProcess running(tmp->path(), QStringLiteral("AcroRd32.exe"));
    QVERIFY(running.ready);
    if (running.pid() < ended.pid())
        QSKIP("process ids wrapped around: the ended Reader does not come first");

    Box box;
    QCOMPARE(runClosing([&] { child<QPushButton>("closeBtn")->click(); }, QStringLiteral("yesBtn"), &box), 0);
    QVERIFY2(running.endsByTerm(), "the running Reader is ended");
}

// ---- help, About, Update

void tst_MainWindowFrame::help_data()
{
    QTest::addColumn<QString>("folder"); // under the test's folder; empty: no "Path"
    QTest::addColumn<QString>("page");   // the page made in it; empty: none
    QTest::addColumn<bool>("repairScreen");
    QTest::addColumn<bool>("browser");   // whether the desktop can open pages
    QTest::addColumn<QString>("opened"); // the page opened; empty: a box says why not
    QTest::addColumn<QString>("box");    // what the box says

    QTest::newRow("file list: the contents")
        << "Pellumbra" << "help/index.html" << false << true << "help/index.html" << "";
    QTest::newRow("repair screen: its own page")
        << "Pellumbra" << "help/repairing.html" << true << true << "help/repairing.html" << "";
    QTest::newRow("folder path over 100 characters")
        << QStringLiteral("Program Files/Korvane Data Recovery/") + QString(80, QLatin1Char('p')) << "help/index.html"
        << false << true << "help/index.html" << "";
    QTest::newRow("spaces and accents")
        << "Korvane Data Recovery/Pellumbra Édition" << "help/index.html" << false << true << "help/index.html" << "";
    // Only the compiled help is there: no page to show.
    QTest::newRow("no help pages in the folder")
        << "Pellumbra" << "help.chm" << false << true << "" << "could not be found";
    QTest::newRow("no Path") << "" << "" << false << true << "" << "could not be found";
    QTest::newRow("no browser") << "Pellumbra" << "help/index.html" << false << false << ""
                                << "no web browser was found";
}

void tst_MainWindowFrame::help()
{
    QFETCH(QString, folder);
    QFETCH(QString, page);
    QFETCH(bool, repairScreen);
    QFETCH(bool, browser);
    QFETCH(QString, opened);
    QFETCH(QString, box);

    const QString installed = tmp->path() + QLatin1Char('/') + folder;
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Other"), 1);
        if (!folder.isEmpty())
            settings.setValue(QStringLiteral("Path"), installed);
    }
    if (!page.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(installed + QLatin1Char('/') + page).path()));
        QVERIFY(makeFile(installed + QLatin1Char('/') + page));
    }
    repairScreenActive = repairScreen;

    // Without a catcher the offscreen platform opens nothing, as a desktop
    // without a browser.
    std::unique_ptr<UrlCatcher> catcher;
    if (browser)
        catcher = std::make_unique<UrlCatcher>();
    Box seen;
    {
        BoxAnswerer answerer(QStringLiteral("OkBtn"), &seen);
        child<QPushButton>("helpBtn_2")->click();
    }
    if (catcher)
        QCOMPARE(catcher->urls, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl::fromLocalFile(installed + QLatin1Char('/') + opened)});
    QCOMPARE(seen.seen, !box.isEmpty());
    if (seen.seen) {
        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.title, QStringLiteral("Help"));
        QCOMPARE(seen.parent, window.get());
        QVERIFY2(seen.text.contains(box), qPrintable(seen.text));
        // The box names the page it looked for, wherever it looked.
        QVERIFY2(seen.text.contains(QStringLiteral("index.html")), qPrintable(seen.text));
    }
}

void tst_MainWindowFrame::about()
{
    Box box;
    {
        BoxAnswerer answerer(QStringLiteral("no such button: close it"), &box);
        child<QPushButton>("AboutBtn")->click();
    }
    QVERIFY(box.seen);
    QCOMPARE(box.className, QStringLiteral("Abtdlg"));
    QCOMPARE(box.parent, window.get());
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_MainWindowFrame::update()
{
    // Without an update address the check fails at once, and a failed check
    // closes its dialog without a word.
    QSettings(settingsFile, QSettings::IniFormat).setValue(QStringLiteral("Version"), QStringLiteral("3.0.0.0"));
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] {
        if (auto *box = QApplication::activeModalWidget())
            box->close();
    });
    watchdog.start(30000);

    auto *button = child<QPushButton>("updateBtn");
    button->click();
    button->click();
    QVERIFY2(watchdog.isActive(), "the check dialog did not end by itself");

    // Each click made its own dialog, kept hidden under the window.
    const QList<QDialog *> dialogs = window->findChildren<QDialog *>();
    int checks = 0;
    for (QDialog *dialog : dialogs) {
        if (QLatin1String(dialog->metaObject()->className()) == QLatin1String("QCheckUpdate")) {
            ++checks;
            QVERIFY(dialog->isHidden());
        }
    }
    QCOMPARE(checks, 2);
}

int main(int argc, char *argv[])
{
    testsupport::enterOwnPidNamespace();
    // The form is drawn for 96 dpi.
    qputenv("QT_FONT_DPI", "96");
    // Read once, when the first settings object is made: before anything.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    tst_MainWindowFrame test(config.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_frame.moc"
