// Draws the main window's screenshots in docs/ at the screen's resolution
// (QT_FONT_DPI): the file list, the results, the preview of a page and the
// box of a save that left a copy unwritten, over the window. The files are
// damaged PDFs of the public corpus under long names, repaired for real.
// Run after changing the window or its boxes:
//   cmake --build <build> --target shell_screenshots
// (96, 110 and 192 dpi).
//
// usage: shell_screenshot_tool <docs folder> <corpus folder>

#include "mainwindow.h"

#include "appstate.h"
#include "dialogscale.h"
#include "pictureresources.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

template <typename T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

QStringList chosenSources;
QString chosenFolder;

bool save(const QImage &image, const QString &path)
{
    if (!image.save(path)) {
        qWarning("cannot write %s", qPrintable(path));
        return false;
    }
    qInfo("%s: %dx%d", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        qWarning("usage: %s <docs folder> <corpus folder>", argv[0]);
        return 2;
    }
    registerPictureResources();
    const QString docs = QString::fromLocal8Bit(argv[1]);
    const QString corpus = QString::fromLocal8Bit(argv[2]);
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    auto name = [&](const char *what) { return QStringLiteral("%1/%2-%3dpi.png").arg(docs, QLatin1String(what)).arg(dpi); };

    // The window's own folders and no product settings, in a folder of its own.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/pellumbra-docs-XXXXXX"));
    if (!tmp.isValid())
        return 1;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(tmp.filePath(QStringLiteral("xdg"))));

    const QString in = tmp.filePath(QStringLiteral("Documents/Scanned documents from the office printer"));
    QDir().mkpath(in);
    const QList<QPair<const char *, const char *>> files = {
        {"damaged-public/issue-202.pdf", "Annual report 2019, final version for the board.pdf"},
        {"damaged-public/append-page-content-damaged.pdf", "Invoice 0042.pdf"},
        {"damaged-public/bad-xref-entry.pdf", "Contract with the printing company, signed.pdf"},
    };
    for (const auto &f : files) {
        const QString to = in + QLatin1Char('/') + QLatin1String(f.second);
        if (!QFile::copy(corpus + QLatin1Char('/') + QLatin1String(f.first), to))
            return 1;
        chosenSources << to;
    }
    const QString junk = in + QStringLiteral("/Notes.pdf");
    QFile notes(junk);
    if (!notes.open(QIODevice::WriteOnly) || notes.write(QByteArray("Meeting notes, not a PDF.\n").repeated(40)) < 0)
        return 1;
    notes.close();
    chosenSources << junk;

    MainWindow::chooseFiles = [](QWidget *, const QString &, const QString &, const QString &) { return chosenSources; };
    MainWindow::chooseFolder = [](QWidget *, const QString &, const QString &) { return chosenFolder; };

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    // Answers each message box; the failed save's is drawn over the window
    // first.
    bool ok = true;
    QStringList titles;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<StopDialog *>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        const QString title = child<QLabel>(box, "Title_label")->text();
        titles << title;
        if (title == QLatin1String("Saving Failed")) {
            // Centred over the window, where a desktop puts it (the
            // offscreen screen is too small for the larger windows).
            QImage image = window.grab().toImage();
            QPainter painter(&image);
            painter.drawPixmap((window.width() - box->width()) / 2, (window.height() - box->height()) / 2, box->grab());
            painter.end();
            ok = save(image, name("saved-files-failed")) && ok;
        }
        child<QPushButton>(box, "OkBtn")->click();
    });
    poll.start(5);

    child<QPushButton>(&window, "Addfilebtn")->click();
    auto *list = child<QTreeWidget>(&window, "treeWidget");
    list->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(1)).center());
    QApplication::processEvents();
    ok = save(window.grab().toImage(), name("mainwindow-filelist")) && ok;

    list->topLevelItem(3)->setCheckState(0, Qt::Checked);
    child<QPushButton>(&window, "RepairBtn")->click();
    if (!QTest::qWaitFor([] { return resultsShown; }, 120000))
        return 1;
    recoveryThread->wait();
    QApplication::processEvents();
    ok = save(window.grab().toImage(), name("mainwindow-results")) && ok;

    auto *results = child<QTreeWidget>(&window, "treeWidget_2");
    QTest::mouseClick(results->viewport(), Qt::LeftButton, Qt::NoModifier,
                      results->visualItemRect(results->topLevelItem(0)).center());
    QTest::qWait(50);
    ok = save(window.grab().toImage(), name("preview")) && ok;

    // One copy has gone from the working folder before the save: the box
    // says so, under its failure title, and offers the folder the others
    // reached.
    QFile::remove(workFilePath(repairedNames.at(1)));
    chosenFolder = tmp.filePath(QStringLiteral("Documents/Repaired copies for the accounting department/March 2019"));
    QDir().mkpath(chosenFolder);
    child<QPushButton>(&window, "SaveBtn")->click();
    if (!QTest::qWaitFor([&] { return titles.contains(QStringLiteral("Saving Failed")); }, 60000))
        return 1;
    recoveryThread->wait();
    return ok ? 0 : 1;
}
