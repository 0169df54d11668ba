// The file and folder dialogs behind the window's seams, as the program
// opens them: the toolkit's own dialogs at a size and with column widths
// drawn for 96 dpi and scaled by the display factor, whatever widths an
// earlier dialog saved in the toolkit's settings.

#include "filedialogs.h"
#include "mainwindow.h"

#include "appstate.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>

namespace {

// What a dialog looked like once it was up.
struct Seen {
    bool shown = false;
    QSize size;
    QList<int> columns;
    int folderPane = 0;
    bool native = true;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QString title;
};

// Runs `ask` and, once its dialog is up, notes what it shows and then lets
// `answer` end it.
Seen whileUp(const std::function<void()> &ask, const std::function<void(QFileDialog *)> &answer)
{
    Seen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || seen.shown || !dialog->isVisible())
            return;
        seen.shown = true;
        seen.size = dialog->size();
        QHeaderView *header = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))->header();
        for (int i = 0; i < header->count(); ++i)
            seen.columns << header->sectionSize(i);
        seen.folderPane = dialog->findChild<QSplitter *>(QStringLiteral("splitter"))->sizes().value(0);
        seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen.mode = dialog->fileMode();
        seen.title = dialog->windowTitle();
        answer(dialog);
    });
    poll.start(5);
    ask();
    return seen;
}

// Types `text` into the dialog's name box and presses Return, as a user does.
void type(QFileDialog *dialog, const QString &text)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    name->setText(text);
    QTest::keyClick(name, Qt::Key_Return);
}

} // namespace

class tst_FileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(tmp.isValid()); }
    void cleanup() { dpiScale = 1.0f; }
    void scaled_data();
    void scaled();
    void savedWidthsDoNotWin();
    void cancelled();

private:
    QTemporaryDir tmp;
};

void tst_FileDialogs::scaled_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<int>("folderPane");
    QTest::newRow("1.0: as drawn") << 1.0f << QSize(720, 460) << QList<int>{260, 80, 90, 150} << 110;
    QTest::newRow("1.25") << 1.25f << QSize(900, 575) << QList<int>{325, 100, 112, 187} << 137;
    QTest::newRow("1.5") << 1.5f << QSize(1080, 690) << QList<int>{390, 120, 135, 225} << 165;
    QTest::newRow("1.75") << 1.75f << QSize(1260, 805) << QList<int>{455, 140, 157, 262} << 192;
    QTest::newRow("2.0") << 2.0f << QSize(1440, 920) << QList<int>{520, 160, 180, 300} << 220;
}

void tst_FileDialogs::scaled()
{
    QFETCH(float, scale);
    QFETCH(QSize, size);
    QFETCH(QList<int>, columns);
    QFETCH(int, folderPane);
    dpiScale = scale;

    // The Add buttons' dialog, taking a file typed into it.
    const QString pdf = tmp.filePath(QStringLiteral("report.pdf"));
    QVERIFY(QFile(pdf).open(QIODevice::WriteOnly));
    QStringList files;
    const Seen add = whileUp([&] { files = MainWindow::chooseFiles(nullptr, QStringLiteral("Select File"), tmp.path(),
                                                                   QStringLiteral("PDF File (*.pdf)")); },
                             [](QFileDialog *dialog) { type(dialog, QStringLiteral("report.pdf")); });
    QVERIFY(add.shown);
    QVERIFY(!add.native);
    QCOMPARE(add.mode, QFileDialog::ExistingFiles);
    QCOMPARE(add.title, QStringLiteral("Select File"));
    QCOMPARE(add.size, size);
    QCOMPARE(add.columns, columns);
    QCOMPARE(add.folderPane, folderPane);
    QCOMPARE(files, QStringList{pdf});

    // The Save button's dialog, taking the folder it opened in.
    QString folder;
    const Seen save = whileUp([&] { folder = MainWindow::chooseFolder(nullptr, QStringLiteral("Choose Folder"), tmp.path()); },
                              [&](QFileDialog *dialog) { type(dialog, tmp.path()); });
    QVERIFY(save.shown);
    QVERIFY(!save.native);
    QCOMPARE(save.mode, QFileDialog::Directory);
    QCOMPARE(save.size, size);
    QCOMPARE(save.columns, columns);
    QCOMPARE(folder, tmp.path());
}

void tst_FileDialogs::savedWidthsDoNotWin()
{
    // A dialog closed with a narrow size column leaves that width in the
    // toolkit's settings, which the next dialog reads back when it is made.
    dpiScale = 1.0f;
    int narrow = 0;
    whileUp([&] { MainWindow::chooseFolder(nullptr, QStringLiteral("Choose Folder"), tmp.path()); },
            [&](QFileDialog *dialog) {
                QHeaderView *header = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))->header();
                header->resizeSection(1, 30);
                narrow = header->sectionSize(1);
                dialog->reject();
            });
    QVERIFY(narrow < 80);
    QFileDialog probe;
    QCOMPARE(probe.findChild<QTreeView *>(QStringLiteral("treeView"))->header()->sectionSize(1), narrow);

    dpiScale = 2.0f;
    const Seen seen = whileUp([&] { MainWindow::chooseFolder(nullptr, QStringLiteral("Choose Folder"), tmp.path()); },
                              [](QFileDialog *dialog) { dialog->reject(); });
    QCOMPARE(seen.columns.value(1), 160);
}

void tst_FileDialogs::cancelled()
{
    QStringList files{QStringLiteral("left over")};
    QString folder = QStringLiteral("left over");
    whileUp([&] { files = MainWindow::chooseFiles(nullptr, QString(), tmp.path(), QString()); },
            [](QFileDialog *dialog) { dialog->reject(); });
    whileUp([&] { folder = MainWindow::chooseFolder(nullptr, QString(), tmp.path()); },
            [](QFileDialog *dialog) { dialog->reject(); });
    QVERIFY(files.isEmpty());
    QVERIFY(folder.isEmpty());
}

int main(int argc, char **argv)
{
    // The toolkit keeps its dialogs' settings in the user's configuration:
    // the test keeps them in a folder of its own.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    tst_FileDialogs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filedialogs.moc"
