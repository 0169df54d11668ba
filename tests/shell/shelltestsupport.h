#pragma once

// Shared by the main window's file-list and repair-run tests: a window of
// its own per test (own temporary folder, fresh shared state), an answerer
// for the modal message boxes, the file dialog's stand-in, drags sent the
// way the platform sends them, and small PDF fixtures.

// The including test includes "ui_mainwindow.h" itself, so that the form
// header is generated for it.

#include "mainwindow.h"

#include "../engine/enginetestsupport.h"

#include "appstate.h"
#include "pdfrepair.h"
#include "recoverythread.h"
#include "stopdialog.h"

#include "closerstandin.h"
#include "guitestsupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace shelltest {

// What a message box showed when it came up.
struct Box {
    QString title;       // the box's own title line
    QString windowTitle; // the window title, set by some callers
    QString text;
    bool question = false;
};

// Answers every StopDialog that becomes the active modal widget: OK for a
// message, and for a question the answer `yes` gives (true unless set).
// `onBox` runs when a box comes up, before it is answered, so a test can
// look at the window behind it.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        timer.start(2);
    }

    QList<Box> boxes;
    std::function<bool(const Box &)> yes = [](const Box &) { return true; };
    std::function<void(const Box &)> onBox;
    // While this says so, a box is left open (it is looked at again at each
    // poll); the window may close it itself meanwhile.
    std::function<bool(const Box &)> hold;

    QStringList texts() const
    {
        QStringList all;
        for (const Box &b : boxes)
            all << b.text;
        return all;
    }
    QStringList titles() const
    {
        QStringList all;
        for (const Box &b : boxes)
            all << b.title;
        return all;
    }

private:
    void poll()
    {
        auto *box = qobject_cast<StopDialog *>(QApplication::activeModalWidget());
        // A box is answered once; the next box may be built at the same
        // address, so the mark is on the object, not the pointer.
        if (!box || box->property("answered").toBool())
            return;
        if (!box->property("seen").isValid()) {
            box->setProperty("seen", int(boxes.size()));
            Box seen;
            seen.title = box->findChild<QLabel *>(QStringLiteral("Title_label"))->text();
            seen.windowTitle = box->windowTitle();
            seen.text = box->message();
            auto *yesBtn = box->findChild<QPushButton *>(QStringLiteral("yesBtn"));
            seen.question = !yesBtn->isHidden();
            boxes.append(seen);
            if (onBox)
                onBox(seen);
        }
        const Box seen = boxes.at(box->property("seen").toInt());
        if (hold && hold(seen))
            return;
        box->setProperty("answered", true);
        QPushButton *button = box->findChild<QPushButton *>(QStringLiteral("OkBtn"));
        if (seen.question)
            button = box->findChild<QPushButton *>(yes(seen) ? QStringLiteral("yesBtn") : QStringLiteral("NoBtn"));
        button->click();
    }

    QTimer timer;
};

// The file dialog's stand-in: hands out `answer` and records how it was
// asked.
struct FileDialogStandIn {
    static inline QStringList answer;
    static inline int calls = 0;
    static inline QString caption, startFolder, filter;
    static QStringList choose(QWidget *, const QString &c, const QString &start, const QString &f)
    {
        ++calls;
        caption = c;
        startFolder = start;
        filter = f;
        return answer;
    }
};

inline void resetShellState()
{
    enginetest::resetSharedState();
    selectedFiles.clear();
    chosenFiles.clear();
    listedPaths.clear();
    repairScreenActive = false;
    resultsShown = false;
    repairedCount = 0;
    checkedCount = 0;
    repairArmed = false;
    FileDialogStandIn::answer.clear();
    FileDialogStandIn::calls = 0;
}

// Deletes what a run left behind, waiting for the worker first.
inline void dropEngineObjects()
{
    if (recoveryThread) {
        recoveryThread->wait();
        delete recoveryThread;
        recoveryThread = nullptr;
    }
    delete pdfRepair;
    pdfRepair = nullptr;
}

template <typename T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

inline QMimeData *urlData(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << (p.contains(QStringLiteral("://")) || p.startsWith(QStringLiteral("file:")) ? QUrl(p) : QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

// A drag that enters the window over `over` and is dropped there, sent to
// the window's platform window as a real drag is, so the toolkit picks the
// widget under the point and walks up to the one that takes drops.
// Returns whether the drag was accepted on entering.
inline bool dragAndDrop(QWidget *window, QWidget *over, QMimeData *data, bool *dropAccepted = nullptr)
{
    std::unique_ptr<QMimeData> owned(data);
    QWindow *handle = window->windowHandle();
    const QPointF at = over->mapTo(window, over->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drop);
    if (dropAccepted)
        *dropAccepted = drop.isAccepted();
    return true;
}

// A document the kit cannot load (no cross-reference table, the catalog
// overwritten, every object header after a "%%EOF" on its line) but the own
// scanner and writer rebuild.
inline QByteArray ownPathDocument(int pages)
{
    return enginetest::headersAfterEof(enginetest::withoutXref(enginetest::destroyObject(enginetest::plainDocument(pages), 1)));
}

// The same damage at a large size: `pages` pages of `contentBytes` content
// each, written in pieces so the test never holds the file in memory.
inline bool writeLargeOwnPathDocument(const QString &path, int pages, qint64 contentBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    const QByteArray catalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    file.write(QByteArray(catalog.size() - 1, '#') + "\n");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    file.write("%%EOF2 0 obj\n<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pages) + " >>\nendobj\n");
    file.write("%%EOF3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n");
    const QByteArray line = "0.5 0.5 0.5 rg 10 10 200 300 re f BT /F1 9 Tf 72 72 Td (Lorem ipsum dolor sit) Tj ET\n";
    QByteArray content = line.repeated(int(contentBytes / line.size()) + 1);
    content.truncate(contentBytes);
    for (int i = 0; i < pages; ++i) {
        file.write("%%EOF" + QByteArray::number(4 + 2 * i) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                   "/Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>\nendobj\n");
        file.write("%%EOF" + QByteArray::number(5 + 2 * i) + " 0 obj\n<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n");
        file.write(content);
        file.write("\nendstream\nendobj\n");
    }
    file.write("trailer\n<< /Size " + QByteArray::number(4 + 2 * pages) + " /Root 1 0 R >>\nstartxref\n0\n%%EOF\n");
    return file.error() == QFile::NoError;
}

} // namespace shelltest
