#pragma once

// Shared by the preview and save tests: PDFs whose pages are told apart by
// size and colour, and the results screen reached the way a user reaches it
// (files listed through the file dialog, Repair clicked, the engine run for
// real on its worker thread, the completion box answered).

// The including test includes "ui_mainwindow.h" itself (see
// shelltestsupport.h).

#include "shelltestsupport.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace resultstest {

// One page: its size in points and the colour that fills it.
struct PageSpec {
    int width;
    int height;
    QColor fill;
};

// A valid PDF with one filled rectangle covering each page, so a rendered
// page is recognised by its size and its colour.
inline QByteArray makePdf(const QList<PageSpec> &pages)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int n = int(pages.size());
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < n; ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    object("<< /Type /Pages /Count " + QByteArray::number(n) + " /Kids [" + kids + "] >>");
    for (int i = 0; i < n; ++i) {
        const PageSpec &p = pages.at(i);
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(p.width) + ' '
               + QByteArray::number(p.height) + "] /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>");
        const QByteArray content = QByteArray::number(p.fill.redF(), 'f', 3) + ' '
                                   + QByteArray::number(p.fill.greenF(), 'f', 3) + ' '
                                   + QByteArray::number(p.fill.blueF(), 'f', 3) + " rg 0 0 "
                                   + QByteArray::number(p.width) + ' ' + QByteArray::number(p.height) + " re f";
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A main window of its own, shown, with its own temporary folder (and so its
// own working folder), no product settings and fresh shared state.
class ResultsScreen
{
public:
    ResultsScreen()
    {
        shelltest::resetShellState();
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QDir(tmp.path()).mkdir(QStringLiteral("xdg"));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(tmp.filePath(QStringLiteral("xdg"))));
        QDir(tmp.path()).mkdir(QStringLiteral("in"));
        MainWindow::chooseFiles = shelltest::FileDialogStandIn::choose;
        // Whether a box offered the folder link is seen while it is up.
        answerer.onBox = [this](const shelltest::Box &) {
            auto *box = QApplication::activeModalWidget();
            folderLinks.append(box->findChild<QLabel *>(QStringLiteral("label_2"))->isVisible());
            pictures.append(box->findChild<QLabel *>(QStringLiteral("image_label"))->pixmap().toImage());
        };
        window = std::make_unique<MainWindow>();
        window->show();
    }

    ~ResultsScreen()
    {
        shelltest::dropEngineObjects();
        window.reset();
        shelltest::resetShellState();
    }

    // Writes `bytes` as a source file in the input folder; returns its path.
    QString source(const QString &name, const QByteArray &bytes)
    {
        const QString path = tmp.filePath(QStringLiteral("in/") + name);
        return writeFile(path, bytes) ? path : QString();
    }

    // Lists `files` through the file dialog, repairs them and waits until the
    // results screen is up and its completion box answered.
    bool repair(const QStringList &files)
    {
        shelltest::FileDialogStandIn::answer = files;
        button("Addfilebtn")->click();
        button("RepairBtn")->click();
        return QTest::qWaitFor([this] {
            return resultsShown && answerer.titles().contains(QStringLiteral("Repair Complete"));
        }, 30000);
    }

    template <typename T = QWidget>
    T *widget(const char *name) const
    {
        return shelltest::child<T>(window.get(), name);
    }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QTreeWidget *results() const { return widget<QTreeWidget>("treeWidget_2"); }

    // Clicks a results row on its name, as the user does.
    void clickRow(int row)
    {
        QTreeWidget *tree = results();
        tree->scrollToItem(tree->topLevelItem(row));
        const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    QTemporaryDir tmp;
    shelltest::BoxAnswerer answerer;
    // Per box answered, in order: whether it offered the folder link.
    QList<bool> folderLinks;
    // Per box answered, in order: the picture beside its text.
    QList<QImage> pictures;
    std::unique_ptr<MainWindow> window;
};

} // namespace resultstest
