// Every text of every window fits the room its widget gives it, at 96, 120,
// 144 and 192 dpi: the main window on each of its screens, every kind of
// message box, the About box, the wait box and the update boxes.
//
// The screen's resolution is fixed when the application starts, so each
// resolution runs in a child copy of this test binary (QT_FONT_DPI=N on the
// offscreen platform, Qt's own scaling off, as the program runs). The child
// drives the real window through a repair, a save and a stop, walks every
// visible widget of every window it meets, and prints the texts that do not
// fit as JSON; the test cases compare nothing else.
//
// What "fits" means, per kind of widget, measured with the style and fonts
// the widget really uses:
//   label       its text (all lines, or the wrapped block) inside its rect
//               and inside the part of it its parents leave visible;
//   check box,
//   button      the text's advance within the style's contents rect;
//   header      each section's text within the style's label rect;
//   list item   the text's height within its row; a text wider than its
//               cell is fine when the list elides it.

#include "ui_mainwindow.h"

#include "shelltestsupport.h"

#include "abtdlg.h"
#include "dialogscale.h"
#include "pictureresources.h"
#include "qcheckupdate.h"
#include "qdownloadapp.h"
#include "qshowupdate.h"
#include "textfit.h"
#include "updatestate.h"
#include "waitdialog.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <cstdio>

using namespace shelltest;

namespace {

// Environment variable that main checks: when it is set, the binary runs writeReport as the child
// instead of the test cases, and initTestCase passes the same name to reportsAtDpis.
const char kReportVariable[] = "PELLUMBRA_TEXTFIT_REPORT";

// The part of `w` that its parents leave visible, in w's coordinates.
QRect shownRect(const QWidget *w)
{
    // Starts from the widget's full rect; if no ancestor overlaps it, the result is an empty rect,
    // so any text then counts as not fitting.
    QRect r = w->rect();
    QPoint offset(0, 0);
    // Each step adds the widget's position to the offset, so the parent's rect, shifted by minus
    // the offset, is in w's coordinates. Example: w is 40 wide at x=10 in a 30-wide parent, so the
    // parent becomes x -10..19 and r shrinks to width 20. The loop stops below the window, whose
    // own rect is not clipped.
    for (const QWidget *p = w; p && !p->isWindow() && p->parentWidget(); p = p->parentWidget()) {
        offset += p->pos();
        r &= p->parentWidget()->rect().translated(-offset);
    }
    return r;
}

// Builds one report line: the object name, or the class name when it is empty, then the text with
// newlines written as \n so each entry stays on one line, then need and room. The checker test
// matches substrings such as `QLabel "Select all"` taken from this format.
QString describe(const QWidget *w, const QString &text, const QSize &need, const QSize &room)
{
    return QStringLiteral("%1 \"%2\": needs %3 x %4, has %5 x %6")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")))
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

void checkLabel(const QLabel *label, QStringList &misfits)
{
    // A label with no visible text, even one with only spaces, has nothing to cut and is skipped.
    if (label->text().trimmed().isEmpty())
        return;
    const QRect shown = shownRect(label);
    if (label->wordWrap()) {
        // Wrapped: the block at the label's width, and its longest word.
        const QSize need(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
        // For a wrapped label the block's height follows its width, so only the shown rect is
        // compared: the height heightForWidth gives at the current width, and minimumSizeHint's
        // width.
        if (need.width() > shown.width() || need.height() > shown.height())
            misfits << describe(label, label->text(), need, shown.size());
        return;
    }
    // Unwrapped: the text's own block (margins and frame included), placed
    // by the label's alignment.
    const QSize need = label->sizeHint();
    // alignedRect puts the sizeHint block where the label draws it. A left-aligned block starts at
    // x=0, and a right-aligned one ends at the label's right edge.
    const QRect placed = QStyle::alignedRect(label->layoutDirection(), label->alignment(), need, label->rect());
    // A label big enough for its text is still reported if its parents hide part of the placed
    // block. In the checker test, a 200-wide label at x=370 in a 400-wide window shows only 30 px,
    // so "Half outside" is reported.
    if (need.width() > label->width() || need.height() > label->height() || !shown.contains(placed))
        misfits << describe(label, label->text(), need, shown.size());
}

// Fills a style option the way the button paints itself, so the style's contents rect leaves out
// the frame, or the indicator for a check box, and respects flatness.
void checkButton(const QAbstractButton *button, QStringList &misfits)
{
    if (button->text().isEmpty())
        return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // Check boxes are measured in SE_CheckBoxContents, the part beside the indicator; any other
    // button uses the push-button contents rect.
    const bool checkBox = qobject_cast<const QCheckBox *>(button);
    if (auto *push = qobject_cast<const QPushButton *>(button); push && push->isFlat())
        option.features |= QStyleOptionButton::Flat;
    QRect room = button->style()->subElementRect(checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents,
                                                 &option, button);
    // The room is also clipped to the part of the button its parents show.
    room &= shownRect(button);
    const QFontMetrics metrics = button->fontMetrics();
    // The need is the text's advance on one line and one line's height, from the button's own font
    // metrics.
    QSize need(metrics.horizontalAdvance(button->text()), metrics.height());
    // For buttons other than check boxes, an icon adds its width plus a fixed gap to the needed
    // width.
    if (!checkBox && !button->icon().isNull())
        need.rwidth() += button->iconSize().width() + 4;
    if (need.width() > room.width() || need.height() > room.height())
        misfits << describe(button, button->text(), need, room.size());
}

// Measures each header section on its own, against the label rect the style gives that section.
void checkHeader(const QHeaderView *header, QStringList &misfits)
{
    const QAbstractItemModel *model = header->model();
    for (int i = 0; i < header->count(); ++i) {
        // Hidden sections and sections with no text have nothing to draw and are skipped.
        if (header->isSectionHidden(i))
            continue;
        const QString text = model->headerData(i, header->orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty())
            continue;
        QFont font = header->font();
        const QVariant own = model->headerData(i, header->orientation(), Qt::FontRole);
        // A font from the model's FontRole is resolved against the header's font, so attributes it
        // does not set come from the header.
        if (own.canConvert<QFont>())
            font = own.value<QFont>().resolve(header->font());
        QStyleOptionHeader option;
        option.initFrom(header);
        option.fontMetrics = QFontMetrics(font);
        option.section = i;
        option.text = text;
        // The section's span in viewport coordinates over the header's full height. SE_HeaderLabel
        // then returns the part the style keeps for the text.
        option.rect = QRect(header->sectionViewportPosition(i), 0, header->sectionSize(i), header->height());
        const QRect room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const QSize need(option.fontMetrics.horizontalAdvance(text), option.fontMetrics.height());
        if (need.width() > room.width() || need.height() > room.height())
            misfits << QStringLiteral("%1 header: ").arg(header->parentWidget()->objectName())
                           + describe(header, text, need, room.size());
    }
}

void checkItems(const QTreeWidget *list, QStringList &misfits)
{
    // Only top-level items and their columns are measured; child items are not visited.
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = list->topLevelItem(row);
        for (int column = 0; column < list->columnCount(); ++column) {
            if (item->text(column).isEmpty() || list->isColumnHidden(column))
                continue;
            // A top-level item's row in the tree is also its row in the model, so the index
            // matches the item being measured.
            const QModelIndex index = list->model()->index(row, column);
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.widget = list;
            option.font = list->font();
            option.fontMetrics = list->fontMetrics();
            option.rect = list->visualRect(index);
            // When the list has no valid icon size, the option falls back to a 16 by 16 decoration
            // size.
            option.decorationSize = list->iconSize().isValid() ? list->iconSize() : QSize(16, 16);
            option.textElideMode = list->textElideMode();
            // The delegate's sizeHint is what the item asks for, with its margins and any
            // decoration included.
            const QSize need = list->itemDelegateForIndex(index)->sizeHint(option, index);
            const QSize room = option.rect.size();
            const bool elided = list->textElideMode() != Qt::ElideNone;
            // A row too short for the text is always reported. Width is reported only when the
            // list does not elide. In the checker test a date in a 30 px column is accepted with
            // the default eliding and reported once after ElideNone.
            if (need.height() > room.height() || (need.width() > room.width() && !elided))
                misfits << QStringLiteral("%1 row %2: ").arg(list->objectName()).arg(row)
                               + describe(list, item->text(column), need, room);
        }
    }
}

// The texts of `window` and its visible children that do not fit.
QStringList misfitsIn(QWidget *window)
{
    QStringList misfits;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // The window is put first so its own text, such as a label that is the window, is measured
    // too.
    widgets.prepend(window);
    for (QWidget *w : std::as_const(widgets)) {
        // isVisible is false inside a hidden parent too. Widgets owned by another window, such as
        // a dialog parented here, are left for that window's own walk, so nothing is measured
        // twice.
        if (!w->isVisible() || (w != window && w->window() != window))
            continue;
        // Each widget gets at most one check, picked by its type; other widget types are not
        // measured. A tree widget's header is a separate child, so it reaches checkHeader on its
        // own.
        if (auto *label = qobject_cast<QLabel *>(w))
            checkLabel(label, misfits);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            checkButton(button, misfits);
        else if (auto *header = qobject_cast<QHeaderView *>(w))
            checkHeader(header, misfits);
        else if (auto *list = qobject_cast<QTreeWidget *>(w))
            checkItems(list, misfits);
    }
    return misfits;
}

// ---- the child's side -----------------------------------------------------

class Walker
{
public:
    // Misfit lines from every walk, each prefixed with the name of the step it was found in.
    QJsonArray report;
    // Names of the steps walked, in order; everyTextFits requires a set of them to be present.
    QStringList walked;

    void walk(QWidget *window, const QString &name)
    {
        // Pending events run first so layout and resize work is done before any rect is read.
        QApplication::processEvents();
        walked << name;
        for (const QString &m : misfitsIn(window))
            report.append(name + QStringLiteral(": ") + m);
    }
};

// Walks each message box as it comes up and answers it: OK, or for a
// question the answer `yes` gives.
class BoxWalker : public QObject
{
public:
    explicit BoxWalker(Walker *target)
        : walker(target)
    {
        connect(&timer, &QTimer::timeout, this, &BoxWalker::poll);
        // The timer fires from whatever event loop is running, including a modal box's own, so a
        // box raised by a click is walked and answered while the driving code still waits inside
        // that click.
        timer.start(2);
    }
    // Titles of the StopDialog boxes walked, in order; writeReport counts them to tell when a
    // save's boxes have come up.
    QStringList titles;
    // Chooses yesBtn over NoBtn when a box asks a question.
    bool yes = true;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *message = qobject_cast<QMessageBox *>(modal)) {
            walker->walk(message, QStringLiteral("message"));
            // done(0) closes the message box as soon as it has been walked, so each one is walked
            // once.
            message->done(0);
            return;
        }
        auto *box = qobject_cast<StopDialog *>(modal);
        // The "walked" property marks a box already handled, so a box still up at the next poll is
        // not walked or clicked again.
        if (!box || box->property("walked").toBool())
            return;
        box->setProperty("walked", true);
        const QString title = child<QLabel>(box, "Title_label")->text();
        titles << title;
        // The walk is named "box " plus the title, which gives names such as "box Saving Complete"
        // that everyTextFits looks for.
        walker->walk(box, QStringLiteral("box ") + title);
        // A visible yesBtn marks a question: it is answered with yes or no as `yes` says, and any
        // other box with OkBtn.
        const bool question = !child<QPushButton>(box, "yesBtn")->isHidden();
        child<QPushButton>(box, question ? (yes ? "yesBtn" : "NoBtn") : "OkBtn")->click();
    }

    Walker *walker;
    QTimer timer;
};

// Writes a settings file into a subfolder of configDir, named by organization and application.
// writeReport points XDG_CONFIG_DIRS at configDir, and the links in the file point at the local
// machine. qFatal ends the child if the file cannot be written.
void writeSettings(const QString &configDir)
{
    QDir().mkpath(configDir + QStringLiteral("/Korvane Data Recovery"));
    QFile file(configDir + QStringLiteral("/Korvane Data Recovery/Pellumbra.conf"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the settings");
    file.write("[General]\nPath=/opt/pellumbra\nVersion=3.0.0.0\nUpdateLink=http://127.0.0.1:9/upgrade/pvdq\n"
               "Update=http://127.0.0.1:9/update.html\nChatName=Chat with us\nChatLink=http://127.0.0.1:9/chat\n"
               "ViewSupportHelpLink=support.htm\n");
}

// Every text a message box is given, with the long ones a user can meet.
void walkMessageBoxes(Walker &walker, QWidget *parent, const QString &longFolder)
{
    // yesNo asks for a question box, and kind and link are passed to StopDialog unchanged; link is
    // false unless an entry sets it.
    struct Message {
        bool yesNo;
        int kind;
        QString text;
        bool link = false;
    };
    const QString longName = QStringLiteral("Scanned contract with the supplier, signed copy, March 2019.pdf");
    const QList<Message> messages = {
        {true, StopDialog::Exit, QStringLiteral("Are you sure you want to exit?")},
        {false, StopDialog::StopRepair, QStringLiteral("Stop currently running process to close application.")},
        {false, StopDialog::InvalidFiles,
         QStringLiteral("\"Scanned...pdf\" is not a valid PDF file for repairing\nprocess.")},
        {false, StopDialog::InvalidFiles,
         QStringLiteral("\"%1\" is not a valid PDF file for repairing process.").arg(longName)},
        {false, StopDialog::SkippedFiles, QStringLiteral("Files that were already added to the list, have been skipped.")},
        {true, StopDialog::StopRepair, QStringLiteral("Do you want to stop currently running process?")},
        {false, StopDialog::RepairComplete, QStringLiteral("     Repair process completed.")},
        {false, StopDialog::RepairFailed, QStringLiteral("     No file could be repaired.")},
        {false, StopDialog::MissingComponent,
         QStringLiteral("Pellumbra's PDF component (pellumbra-kit) is missing or damaged,\n"
                        "so no file can be repaired. It was looked for at:\n%1/libexec/pellumbra/pellumbra-kit\n"
                        "Please install Pellumbra again.")
             .arg(longFolder)},
        {false, StopDialog::Abort, QStringLiteral("             Process aborted.")},
        {true, StopDialog::Back,
         QStringLiteral("This action will clear repair results.\nDo you want to go back to previous screen?")},
        {false, StopDialog::SavingComplete, QStringLiteral("  Selected files saved successfully."), true},
        {false, StopDialog::SavingFailed, QStringLiteral("  1 of 3 files could not be saved in:\n  ") + longFolder, true},
        {false, -1,
         QStringLiteral("  The working folder %1 is not a private folder of yours.\n"
                        "  Pellumbra will not write into it. Remove it and start Pellumbra again.")
             .arg(longFolder)},
    };
    outputFolder = longFolder;
    for (const Message &m : messages) {
        // Each box is built on the stack, shown, walked as "box kind N" and destroyed before the
        // next. Entries that share a kind give the same walk name again.
        StopDialog box(parent, m.yesNo, m.text, m.kind, m.link);
        box.show();
        walker.walk(&box, QStringLiteral("box kind %1").arg(m.kind));
    }
}

// The child's whole run: it drives the main window, walks each screen and box as it appears, and
// prints the report.
int writeReport(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerPictureResources();
    // The temporary folder holds TMPDIR, the settings and the input files, and is removed when
    // writeReport returns.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    writeSettings(tmp.filePath(QStringLiteral("xdg")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(tmp.filePath(QStringLiteral("xdg"))));

    Walker walker;
    // The box walker is started before the main window exists, so every modal box the run raises
    // is caught.
    BoxWalker boxes(&walker);

    // Long folder and file names, as users have them.
    const QString in = tmp.filePath(QStringLiteral("in/Scanned documents from the office printer"));
    QDir().mkpath(in);
    QStringList sources;
    const QList<QPair<QString, int>> files = {{QStringLiteral("Annual report 2019, final version for the board.pdf"), 2},
                                              {QStringLiteral("Invoice 0042.pdf"), 1},
                                              {QStringLiteral("Contract signed.pdf"), 3}};
    for (const auto &f : files)
        sources << enginetest::writeFile(in + QLatin1Char('/') + f.first, enginetest::plainDocument(f.second));
    FileDialogStandIn::answer = sources;
    MainWindow::chooseFiles = &FileDialogStandIn::choose;
    static QString saveFolder;
    // saveFolder is static so this lambda can read it without capturing, and each later assignment
    // changes the folder the next save is given.
    MainWindow::chooseFolder = [](QWidget *, const QString &, const QString &) { return saveFolder; };
    // Back runs the Acrobat closer.
    CloserStandIn processes;

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    walker.walk(&window, QStringLiteral("home screen"));

    child<QPushButton>(&window, "Addfilebtn")->click();
    walker.walk(&window, QStringLiteral("file list"));

    child<QPushButton>(&window, "RepairBtn")->click();
    walker.walk(&window, QStringLiteral("repair screen"));
    // The repair runs on recoveryThread. The run waits up to a minute for the results, then for
    // the thread to end, before walking.
    if (!QTest::qWaitFor([] { return resultsShown; }, 60000))
        return 1;
    recoveryThread->wait();
    walker.walk(&window, QStringLiteral("results"));

    auto *results = child<QTreeWidget>(&window, "treeWidget_2");
    const QRect row = results->visualItemRect(results->topLevelItem(0));
    // A click on the centre of the first row selects that result for the preview step.
    QTest::mouseClick(results->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    // The widest page counter a long document shows.
    child<QLabel>(&window, "SerialLbl")->setText(QStringLiteral("150000 / 150000"));
    walker.walk(&window, QStringLiteral("preview"));

    // A save into a long folder, then one into a folder that takes nothing
    // (a file stands where it should be).
    saveFolder = tmp.filePath(QStringLiteral("out/a rather long folder name for the saved copies/and one more level"));
    QDir().mkpath(saveFolder);
    const QString longFolder = saveFolder;
    child<QPushButton>(&window, "SaveBtn")->click();
    // The first save's boxes are answered by the box walker. Waiting for a second title and a
    // hidden stopBtn tells the run that the save is over; the next save waits for a third.
    if (!QTest::qWaitFor([&] { return boxes.titles.size() >= 2 && !child<QWidget>(&window, "stopBtn")->isVisible(); },
                         60000))
        return 1;
    recoveryThread->wait();
    saveFolder = tmp.filePath(QStringLiteral("out/a rather long name of a file that stands where the folder should be"));
    // A plain file now stands at the save folder's path, so the second save cannot write there.
    enginetest::writeFile(saveFolder, "not a folder");
    child<QCheckBox>(&window, "SelectAllChkbox")->click();
    // If the first click left Save disabled because it cleared every selection, a second click
    // selects all the files again.
    if (!child<QPushButton>(&window, "SaveBtn")->isEnabled())
        child<QCheckBox>(&window, "SelectAllChkbox")->click();
    child<QPushButton>(&window, "SaveBtn")->click();
    if (!QTest::qWaitFor([&] { return boxes.titles.size() >= 3 && !child<QWidget>(&window, "stopBtn")->isVisible(); },
                         60000))
        return 1;
    recoveryThread->wait();
    walker.walk(&window, QStringLiteral("results after saving"));

    // Back to the list, and a run stopped at once.
    child<QPushButton>(&window, "BackBtn")->click();
    walker.walk(&window, QStringLiteral("file list again"));
    child<QPushButton>(&window, "RepairBtn")->click();
    // The stop is asked for right after the repair starts, so the results shown are those of a
    // stopped run.
    stopRequested = true;
    if (!QTest::qWaitFor([] { return resultsShown; }, 60000))
        return 1;
    recoveryThread->wait();
    walker.walk(&window, QStringLiteral("results after a stop"));

    // The boxes are walked with the long save folder, as the paths in their texts.
    walkMessageBoxes(walker, &window, longFolder);

    {
        // A system whose name is longer than Debian's.
        osReleaseFile = tmp.filePath(QStringLiteral("os-release"));
        enginetest::writeFile(osReleaseFile, "PRETTY_NAME=\"Fedora Linux 39 (Workstation Edition)\"\nVERSION_ID=39\n");
        Abtdlg about(&window);
        about.show();
        walker.walk(&about, QStringLiteral("About box"));
    }
    {
        WaitDialog wait(&window);
        wait.show();
        walker.walk(&wait, QStringLiteral("wait box"));
    }
    {
        QCheckUpdate check(&window);
        check.show();
        walker.walk(&check, QStringLiteral("update check"));
        check.hide();
    }
    installerName = QStringLiteral("pellumbra-3.1.0.0.run");
    // The offer box is built twice from the update globals, once with only a minor update and once
    // with a major one, under the names everyTextFits requires.
    for (const bool major : {false, true}) {
        minorUpdateFound = true;
        majorUpdateFound = major;
        updateVersion = QStringLiteral("3.1.0.0");
        majorVersion = QStringLiteral("4.0.0.0");
        QShowUpdate offer(&window);
        offer.show();
        walker.walk(&offer, major ? QStringLiteral("major update offer") : QStringLiteral("update offer"));
    }
    {
        QDownloadApp download(&window);
        download.show();
        // The progress slot is called directly with a partial count out of a total, so the
        // download box shows its progress text before it is walked.
        QMetaObject::invokeMethod(&download, "updateDataReadProgress", Qt::DirectConnection,
                                  Q_ARG(qint64, 3500000), Q_ARG(qint64, 10000000));
        walker.walk(&download, QStringLiteral("download"));
    }

    QJsonObject out;
    out[QStringLiteral("misfits")] = walker.report;
    out[QStringLiteral("walked")] = QJsonArray::fromStringList(walker.walked);
    out[QStringLiteral("boxes")] = QJsonArray::fromStringList(boxes.titles);
    // The report goes to stdout as one compact JSON object and is flushed before the engine
    // objects are dropped.
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fflush(stdout);
    shelltest::dropEngineObjects();
    return 0;
}

} // namespace

class TestTextFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkerSeesCutTexts();
    void everyTextFits_data();
    void everyTextFits();
    void wrappedLinesFitAsTheLabelMeasures();

private:
    // One child report per dpi, filled once in initTestCase and read by everyTextFits.
    QMap<int, QJsonObject> reports;
};

void TestTextFit::initTestCase()
{
    QString error;
    // Runs one child per dpi in the list; any error text stops the whole test before a case runs.
    reports = testsupport::reportsAtDpis(kReportVariable, {96, 120, 144, 192}, {}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestTextFit::checkerSeesCutTexts()
{
    // The measure itself: a text of each kind in a widget too small for it
    // is reported, and the same text with room is not.
    QWidget window;
    window.resize(400, 300);
    auto *label = new QLabel(QStringLiteral("Select all"), &window);
    auto *box = new QCheckBox(QStringLiteral("Select all"), &window);
    auto *button = new QPushButton(QStringLiteral("Save Repaired Files"), &window);
    auto *outside = new QLabel(QStringLiteral("Half outside"), &window);
    auto *list = new QTreeWidget(&window);
    list->setHeaderLabels({QStringLiteral(" Modified Date"), QStringLiteral("x")});
    // Column 0 is 30 px wide, too narrow for the date item added below, so only eliding can keep
    // that item from being reported.
    list->setGeometry(0, 150, 300, 100);
    list->setColumnWidth(0, 30);
    auto *row = new QTreeWidgetItem(list, {QStringLiteral("Sat Dec 12 2026 15:21:24")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The geometries are set after the window is exposed, as the test gives each widget its size
    // by hand.
    label->setGeometry(0, 0, 30, 20);
    box->setGeometry(0, 30, 40, 20);
    button->setGeometry(0, 60, 40, 25);
    outside->setGeometry(370, 100, 200, 20);
    QStringList misfits = misfitsIn(&window);
    // Each expected description must appear exactly once, so a widget reported twice fails as
    // well.
    for (const char *expected : {"QLabel \"Select all\"", "QCheckBox \"Select all\"",
                                 "QPushButton \"Save Repaired Files\"", "QLabel \"Half outside\"",
                                 "header: QHeaderView \" Modified Date\""}) {
        QVERIFY2(misfits.filter(QLatin1String(expected)).size() == 1,
                 qPrintable(QLatin1String(expected) + QLatin1String(" not seen in: ") + misfits.join(QLatin1Char('\n'))));
    }
    // An item text the list elides is fine; one it would cut is not.
    QCOMPARE(misfits.filter(QStringLiteral("Sat Dec")).size(), 0);
    list->setTextElideMode(Qt::ElideNone);
    QCOMPARE(misfitsIn(&window).filter(QStringLiteral("Sat Dec")).size(), 1);
    Q_UNUSED(row);

    // Roomy geometries: the outside label now ends at x=400, the window's edge, so nothing should
    // be reported.
    label->setGeometry(0, 0, 200, 20);
    box->setGeometry(0, 30, 200, 20);
    button->setGeometry(0, 60, 300, 25);
    outside->setGeometry(200, 100, 200, 20);
    list->setColumnWidth(0, 250);
    misfits = misfitsIn(&window);
    QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(QLatin1Char('\n'))));
}

void TestTextFit::everyTextFits_data()
{
    QTest::addColumn<int>("dpi");
    // The row names give each dpi's scale against 96 dpi; for example, 144 / 96 = 1.5.
    QTest::newRow("96 dpi (1.0)") << 96;
    QTest::newRow("120 dpi (1.25)") << 120;
    QTest::newRow("144 dpi (1.5)") << 144;
    QTest::newRow("192 dpi (2.0)") << 192;
}

void TestTextFit::everyTextFits()
{
    QFETCH(int, dpi);
    // value() gives an empty object for a dpi with no report, which the next check fails.
    const QJsonObject report = reports.value(dpi);
    QVERIFY(!report.isEmpty());
    // The walk met every window it was meant to.
    const QStringList walked = report[QStringLiteral("walked")].toVariant().toStringList();
    for (const char *screen : {"home screen", "file list", "repair screen", "results", "preview",
                               "box Repair Complete", "box Saving Complete", "box Saving Failed",
                               "results after a stop", "box Abort", "box kind 3", "box kind 11", "box kind 13", "box kind 14", "About box",
                               "wait box", "update check", "update offer", "major update offer", "download"})
        QVERIFY2(walked.contains(QLatin1String(screen)), screen);
    const QStringList misfits = report[QStringLiteral("misfits")].toVariant().toStringList();
    // Every misfit is printed before the check, so one failing run lists them all.
    for (const QString &m : misfits)
        qWarning("%s", qPrintable(m));
    QVERIFY2(misfits.isEmpty(), qPrintable(QStringLiteral("%1 texts do not fit (listed above)").arg(misfits.size())));
}

// The wrap measures each line the way an unwrapped label does (whole pixels,
// rounded up), so no line comes out a pixel wider than the room: checked over
// every width in a range, where sums of fractional advances round both ways.
void TestTextFit::wrappedLinesFitAsTheLabelMeasures()
{
    const QStringList texts = {
        QStringLiteral("  3 of 3 files could not be saved in:\n  /tmp/tst_textfit-jVpqCJ/out/a rather long name of a file that stands where the folder should be"),
        QStringLiteral("Pellumbra's PDF component is missing or damaged, so no file can be repaired or shown. Please install Pellumbra again."),
        QStringLiteral("ffff llll WWWW iiii mmmm ffff tttt jjjj ffff llll WWWW iiii mmmm rrrr ffff"),
    };
    // Two fonts at three point sizes, including a fractional one, so character advances are not
    // whole pixels.
    for (const QString &fontName : {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Serif")}) {
        for (qreal points : {8.25, 9.0, 11.5}) {
            QFont font(fontName);
            font.setPointSizeF(points);
            QLabel label;
            label.setFont(font);
            for (const QString &text : texts) {
                for (int width = 180; width <= 420; ++width) {
                    // The label does not wrap by itself, so its sizeHint width is that of the
                    // widest line wrapToWidth produced; it must not exceed the width asked for.
                    label.setText(textfit::wrapToWidth(text, font, width));
                    QVERIFY2(label.sizeHint().width() <= width,
                             qPrintable(QStringLiteral("%1 %2pt at %3: %4 wide")
                                            .arg(fontName).arg(points).arg(width).arg(label.sizeHint().width())));
                }
            }
        }
    }
}

int main(int argc, char **argv)
{
    // With the report variable set, this process is a child: it writes one report and runs no test
    // cases.
    if (qEnvironmentVariableIsSet(kReportVariable))
        return writeReport(argc, argv);
    QApplication app(argc, argv);
    TestTextFit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_textfit.moc"
