// How soon the main window answers while the worker repairs a large file.
//
//   bench_window [DIR]   (default: a folder under the temporary folder)
//
// Writes a 200 MB PDF of 1,000 pages whose catalog is destroyed and whose
// object headers each follow a "%%EOF" on their line, so that the own path
// repairs it, shows the main window on the offscreen platform and
// repairs the file through the window twice, as a user does: once to the
// end, and once stopped by a click on Stop from the tenth move of the busy
// bar, answered Yes. A 5 ms timer on the GUI thread measures the longest gap
// between its ticks (how long the window could not answer); also printed:
// the busy bar's longest pause, how long after the click the Stop question
// came up, and how long after Yes the run ended. Goals: gaps and the
// question under 250 ms, the end of the run under 5 s after Yes.

#include "appstate.h"
#include "benchdamage.h"
#include "benchsupport.h"
#include "mainwindow.h"
#include "pictureresources.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QString sourcePath;

QStringList chooseSource(QWidget *, const QString &, const QString &, const QString &)
{
    return {sourcePath};
}

// Told the title of each box as it comes up, before it is answered.
std::function<void(const QString &)> onBox;

// What one run through the window showed, in milliseconds from its start.
struct WindowRun
{
    qint64 endedAt = -1;     // the box that ends the run came up
    qint64 worstGap = 0;     // of the GUI thread's 5 ms timer
    qint64 worstBarPause = 0;
    int barMoves = 0;
    qint64 clickAt = -1;     // Stop clicked
    qint64 questionAt = -1;  // its question came up
    qint64 answeredAt = -1;  // Yes clicked
    QString status;          // the file's row at the end
};

template <typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

// Clicks Repair and lets the run go to its end (stopAtMove 0) or clicks
// Stop from that move of the busy bar.
WindowRun runThroughWindow(MainWindow &window, int stopAtMove)
{
    WindowRun run;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;

    qint64 lastTick = -1;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            run.worstGap = std::max(run.worstGap, now - lastTick);
        lastTick = now;
    });

    qint64 lastMove = -1;
    auto *bar = child<QProgressBar>(&window, "progressBar");
    const auto moved = QObject::connect(bar, &QProgressBar::valueChanged, [&] {
        const qint64 now = clock.elapsed();
        if (lastMove >= 0)
            run.worstBarPause = std::max(run.worstBarPause, now - lastMove);
        lastMove = now;
        if (++run.barMoves == stopAtMove) {
            QTimer::singleShot(0, &window, [&] {
                run.clickAt = clock.elapsed();
                child<QPushButton>(&window, "stopBtn")->click();
            });
        }
    });

    onBox = [&](const QString &title) {
        if (title == QLatin1String("Stop Repair")) {
            run.questionAt = clock.elapsed();
            run.answeredAt = run.questionAt;
        } else {
            run.endedAt = clock.elapsed();
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
    };

    probe.start();
    child<QPushButton>(&window, "RepairBtn")->click();
    loop.exec();
    probe.stop();
    onBox = nullptr;
    QObject::disconnect(moved);
    if (recoveryThread)
        recoveryThread->wait();
    if (lastMove >= 0)
        run.worstBarPause = std::max(run.worstBarPause, run.endedAt - lastMove);
    run.status = child<QTreeWidget>(&window, "treeWidget_2")->topLevelItem(0)->text(1);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerPictureResources();
    const QString folder = bench::useBenchFolder(argc, argv);
    if (folder.isEmpty())
        return 1;

    sourcePath = folder + "/window-200mb-nocatalog.pdf";
    if (!bench::writeLargePdf(sourcePath, 1000, 200'000, true, true) || !bench::destroyCatalog(sourcePath)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(sourcePath));
        return 1;
    }
    bench::timeCommandMs("cat '" + sourcePath + "' > /dev/null"); // warm the cache

    MainWindow::chooseFiles = chooseSource;
    // Back would end the user's Acrobat and Reader: the bench reaches none.
    MainWindow::listProcesses = [] { return QList<qint64>(); };
    // Every box is answered Yes or OK as soon as it is up.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        auto *box = qobject_cast<StopDialog *>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        if (onBox)
            onBox(child<QLabel>(box, "Title_label")->text());
        auto *yes = child<QPushButton>(box, "yesBtn");
        (yes->isHidden() ? child<QPushButton>(box, "OkBtn") : yes)->click();
    });
    answerer.start(2);

    MainWindow window;
    window.show();
    child<QPushButton>(&window, "Addfilebtn")->click();

    const WindowRun full = runThroughWindow(window, 0);
    child<QPushButton>(&window, "BackBtn")->click();
    const WindowRun stopped = runThroughWindow(window, 10);
    clearWorkFolder();

    std::printf("file\t%s\t%.1f MB\t1000 pages\tcatalog destroyed\n", qPrintable(sourcePath),
                QFileInfo(sourcePath).size() / 1e6);
    std::printf("whole run\t%lld ms\t%s\n", full.endedAt, qPrintable(full.status));
    std::printf("busy bar\t%d moves\tlongest pause %lld ms\n", full.barMoves, full.worstBarPause);
    std::printf("worst GUI timer gap (5 ms timer)\t%lld ms during the run\t%lld ms during the stopped run\t(goal: under 250 ms)\n",
                full.worstGap, stopped.worstGap);
    if (stopped.questionAt < 0) {
        std::printf("stopped run\tthe Stop question never came up (%s)\n", qPrintable(stopped.status));
        return 1;
    }
    std::printf("Stop question up\t%lld ms after the click\t(goal: under 250 ms)\n", stopped.questionAt - stopped.clickAt);
    std::printf("run ended\t%lld ms after Yes\t%s\t(goal: under 5000 ms)\n", stopped.endedAt - stopped.answeredAt,
                qPrintable(stopped.status));
    return 0;
}
