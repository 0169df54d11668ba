// Display scaling of the main window on faked screens, and the scaling rule
// the dialogs share.
//
// The screen's resolution is fixed when the application starts, so each
// resolution runs in a child copy of this test binary (QT_FONT_DPI=N on the
// offscreen platform) that builds the main window, lists two files in it and
// reports what it shows as JSON; the test cases compare those reports. The
// resolutions are those of real desktops: the five with pictures of their
// own, the "115 %" and 110 dpi settings between them, a 4K laptop's 2.5 and
// a 3.0 beyond it, and one below 96.

#include "dialogscale.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "pathelide.h"
#include "pictureresources.h"
#include "stopdialog.h"

#include "testsupport.h"

#include <QApplication>
#include <QAbstractScrollArea>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>

namespace {

// Name of the environment variable whose presence, checked in main, makes this binary write a
// report instead of running the test cases.
const char kReportVariable[] = "PELLUMBRA_SCALING_REPORT";

// Widgets whose reported geometry everyWidgetScaledOnce expects to be the form's geometry
// multiplied by the factor, each coordinate truncated on its own. PrvsBtn, SerialLbl and NxtBtn
// are the exception: only their rows and heights are held to that rule.
const QStringList kScaledWidgets = {
    "closeBtn", "minimizeBtn", "MenuButton", "BackBtn", "widget_2", "DragDropLbl", "Addfilebtn", "selectBtn",
    "RepairBtn", "SaveBtn", "updateBtn", "AboutBtn", "helpBtn_2", "label", "label_2", "label_3",
    "SelectAllChkbox", "SelectAllChkbox_2", "treeWidget", "treeWidget_2", "PrvimageLbl", "PrevTxtLbl",
    "PrevTxtLbl_2", "PrvsBtn", "NxtBtn", "progressBar", "stopBtn", "FilecountLbl", "widget", "SerialLbl"};
// Widgets whose geometry is reported alongside the scaled ones; everyWidgetScaledOnce expects
// frame, scanBtn, clearBtn and TextLbl to keep the form's geometry at every factor.
const QStringList kFixedWidgets = {"centralWidget", "frame", "scanBtn", "clearBtn", "TextLbl"};
// Widgets whose style sheets go into the report, for setStyles and factorOneStyledAsDrawn to
// compare.
const QStringList kStyled = {
    "closeBtn", "minimizeBtn", "BackBtn", "MenuButton", "AboutBtn", "updateBtn", "helpBtn_2", "Addfilebtn",
    "selectBtn", "RepairBtn", "PrvsBtn", "NxtBtn", "stopBtn", "SaveBtn", "SelectAllChkbox", "SelectAllChkbox_2",
    "treeWidget", "treeWidget_2"};
// Picture-set folders in the order pictureSetOf tries them, after the unscaled pictures at the top
// of :/Images/.
const QStringList kSets = {"125 dpi", "150 dpi", "175 dpi", "200 dpi"};

// Stored as [x, y, width, height]; jsonRect reads the same order back.
QJsonArray rectJson(const QRect &r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

// A missing or short array reads as zeros, so an absent widget compares as QRect(0, 0, 0, 0)
// instead of failing here.
QRect jsonRect(const QJsonValue &v)
{
    const QJsonArray a = v.toArray();
    return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
}

// Which picture set a label's picture comes from: "1.0", a set folder, or
// "none" when it matches none of them.
QString pictureSetOf(const QPixmap &shown, const QString &name)
{
    // Both sides go through QPixmap, so that they share one image format.
    const QImage image = shown.toImage();
    // Compares pixels, not paths, so a picture rescaled to another size matches no set and is
    // reported as "none".
    auto same = [&image](const QString &path) {
        const QImage candidate = QPixmap(path).toImage();
        return !candidate.isNull() && candidate == image;
    };
    // A label with no pixmap is reported as "none" without loading any candidate.
    if (image.isNull())
        return QStringLiteral("none");
    // The unscaled picture is tried first; the first set in kSets whose file matches wins.
    if (same(QStringLiteral(":/Images/") + name))
        return QStringLiteral("1.0");
    for (const QString &set : kSets)
        if (same(QStringLiteral(":/Images/") + set + QLatin1Char('/') + name))
            return set;
    return QStringLiteral("none");
}

// A name of 60 characters as people give them, and a short one.
const QString kLongName = QStringLiteral("user-password-protected-document-with-a-long-name-here00.pdf");
// Together with kLongName, written into the child's folder and added to the file list one after
// the other.
const QString kShortName = QStringLiteral("Notes.pdf");

// Text whose drawn width, measured by fontJson, tells fonts of equal pixel size but different
// metrics apart.
const char kSample[] = "Repair damaged PDF files";

// The visible widgets of `window` that reach outside it, as "name x,y wxh".
// A scroll area's contents may be larger than its view, which clips them.
QStringList outside(QWidget *window)
{
    // Each entry is formatted for the failure message of nothingOutsideTheWindow, which expects
    // the list to be empty.
    QStringList found;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Hidden widgets, such as pages not on screen, are skipped even if their geometry lies
        // outside.
        if (!w->isVisibleTo(window))
            continue;
        bool scrolled = false;
        // Walks up to the window and marks the widget as scrolled if any ancestor is the viewport
        // of a scroll area. The loop starts at the parent, so a viewport itself is still checked
        // against the window.
        for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget());
            scrolled = scrolled || (area && area->viewport() == p);
        }
        // Maps the widget's origin into window coordinates, so nesting in frames and pages is
        // accounted for.
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!scrolled && !window->rect().contains(r))
            found << QStringLiteral("%1 %2,%3 %4x%5").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    // Besides its children, the window itself is never tested, since findChildren only returns
    // descendants.
    return found;
}

// Pixel size and width of the sample in a widget's font, as drawn.
QJsonArray fontJson(const QFont &font)
{
    // QFontInfo gives the pixel size the font resolved to on this screen. Two widgets compare
    // equal in fontsFollowTheFactor only if both the size and the sample's width match.
    return QJsonArray{QFontInfo(font).pixelSize(), QFontMetrics(font).horizontalAdvance(QLatin1String(kSample))};
}

// Paths returned by the next click on a file button; writeReport sets it before each click.
QStringList chosenFiles;
// Installed as MainWindow::chooseFiles. It ignores its arguments and returns whatever chosenFiles
// holds when it is called, so no file dialog is shown in the child.
QStringList chooseListed(QWidget *, const QString &, const QString &, const QString &)
{
    return chosenFiles;
}

// The file list as drawn: per row, the text its name cell shows and whether
// each of the size and date cells has the width it needs.
QJsonObject listJson(QTreeWidget *list)
{
    // Yields {"names": [...], "datesWhole": bool, "fits": bool, "widths": [five column widths]}.
    QJsonObject json;
    QJsonArray names;
    // Starts true and stays true only if every row's cells in columns 2 to 4 are at least as wide
    // as their size hints; a list with no rows reports true.
    bool datesWhole = true;
    // Without a PathElideDelegate on column 0 each name is reported as an empty string, which the
    // name comparisons in nameColumn reject.
    auto *delegate = qobject_cast<PathElideDelegate *>(list->itemDelegateForColumn(0));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        // Builds the option the view would paint with: its font, metrics and the cell's visual
        // rectangle. That way displayedText returns the possibly elided text a user sees, not the
        // stored name.
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.widget = list;
        option.font = list->font();
        option.fontMetrics = list->fontMetrics();
        option.rect = list->visualRect(index);
        names.append(delegate ? delegate->displayedText(option, index) : QString());
        // Columns 2, 3 and 4 are checked; columns 0 and 1 are not part of datesWhole.
        for (int column = 2; column < 5; ++column)
            datesWhole = datesWhole
                         && list->columnWidth(column) >= list->sizeHintForIndex(list->model()->index(row, column)).width();
    }
    json[QStringLiteral("names")] = names;
    json[QStringLiteral("datesWhole")] = datesWhole;
    // Whether all columns fit in the view without a horizontal scroll bar.
    json[QStringLiteral("fits")] = list->header()->length() <= list->viewport()->width();
    // All five columns are reported; nameColumn reads only column 0.
    QJsonArray widths;
    for (int column = 0; column < 5; ++column)
        widths.append(list->columnWidth(column));
    json[QStringLiteral("widths")] = widths;
    return json;
}

// The child's side: build the window on this screen and report.
int writeReport(int argc, char **argv)
{
    // Runs in the child process, whose font resolution was set by its environment before
    // QApplication is built, so every measurement below uses that screen.
    QApplication app(argc, argv);
    registerPictureResources();
    MainWindow window;
    // Replaced after the window is built and before any click, so each click on Addfilebtn or
    // selectBtn lists chosenFiles.
    MainWindow::chooseFiles = chooseListed;

    QJsonObject report;
    // "asked" is the factor the screen requests and "scale" the one the window took; chosenFactor
    // compares both against its table.
    report[QStringLiteral("asked")] = double(askedScreenScale());
    report[QStringLiteral("scale")] = double(dpiScale);
    report[QStringLiteral("window")] = QJsonArray{window.width(), window.height()};
    // The background and separator labels are assumed present. The picture names are the ones
    // pictureSetOf looks for in each set folder.
    auto *background = window.findChild<QLabel *>(QStringLiteral("interfaceImg"));
    report[QStringLiteral("background")] = QJsonArray{background->width(), background->height()};
    report[QStringLiteral("backgroundSet")] = pictureSetOf(background->pixmap(), QStringLiteral("interface -2.png"));
    QJsonArray separators;
    for (const char *name : {"label", "label_2", "label_3"})
        separators.append(pictureSetOf(window.findChild<QLabel *>(QLatin1String(name))->pixmap(), QStringLiteral("Menu_Sep.png")));
    report[QStringLiteral("separatorSets")] = separators;

    QJsonObject geometries;
    // One entry per name in kScaledWidgets and kFixedWidgets. It is keyed by object name, so a
    // name listed twice is stored once.
    for (const QString &name : kScaledWidgets + kFixedWidgets)
        geometries[name] = rectJson(window.findChild<QWidget *>(name)->geometry());
    // previewScrollArea and previewLabel are reached as globals, not by object name.
    geometries[QStringLiteral("previewScrollArea")] = rectJson(previewScrollArea->geometry());
    geometries[QStringLiteral("previewLabel")] = rectJson(previewLabel->geometry());
    report[QStringLiteral("geometry")] = geometries;
    report[QStringLiteral("column0")] = window.findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->columnWidth(0);

    QJsonObject styles;
    for (const QString &name : kStyled)
        styles[name] = window.findChild<QWidget *>(name)->styleSheet();
    styles[QStringLiteral("previewScrollArea")] = previewScrollArea->styleSheet();
    report[QStringLiteral("style")] = styles;

    // Pictures that a style sheet names but the resources lack.
    QJsonArray missing;
    // Captures the text inside each url(...) of every widget's style sheet, so a sheet naming a
    // picture in a set that lacks it fails screens.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (QWidget *w : window.findChildren<QWidget *>()) {
        auto it = url.globalMatch(w->styleSheet());
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            // Resource paths such as ://Images//... are checked with QFile::exists;
            // registerPictureResources was called above, so they resolve.
            if (!QFile::exists(path))
                missing.append(w->objectName() + QLatin1Char(':') + path);
        }
    }
    report[QStringLiteral("missing")] = missing;

    QJsonObject fonts;
    for (const char *name : {"RepairBtn", "TextLbl", "SerialLbl", "treeWidget", "PrevTxtLbl_2", "SelectAllChkbox"})
        fonts[QLatin1String(name)] = fontJson(window.findChild<QWidget *>(QLatin1String(name))->font());
    {
        StopDialog box(&window, false, QStringLiteral("Process aborted."), StopDialog::Abort);
        fonts[QStringLiteral("messageBox")] = fontJson(box.findChild<QLabel *>(QStringLiteral("label"))->font());
        QFileDialog files(&window);
        // Polishing applies the style and inherited font before the font is read; without it the
        // dialog's font may not yet reflect the application's.
        files.ensurePolished();
        fonts[QStringLiteral("fileDialog")] = fontJson(files.font());
    }
    report[QStringLiteral("fonts")] = fonts;

    // The home screen, then the file list with a short name, then with a
    // long one besides.
    window.show();
    // The window must be exposed before geometry is measured. A child that returns 1 writes no
    // report.
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QStringList out = outside(&window);
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // The parent gives each child its own TMPDIR, so the two files written here do not collide
    // between resolutions.
    const QString folder = qEnvironmentVariable("TMPDIR");
    for (const QString &name : {kShortName, kLongName}) {
        QFile file(folder + QLatin1Char('/') + name);
        // Writes a PDF header so the file is not empty. Failing to create or write it ends the
        // child with 1.
        if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n") <= 0)
            return 1;
        file.close();
        chosenFiles = {file.fileName()};
        // The short name goes through Addfilebtn from the home screen, the long one through
        // selectBtn on the list. longList is then expected to hold both names in that order.
        window.findChild<QPushButton *>(name == kShortName ? QStringLiteral("Addfilebtn") : QStringLiteral("selectBtn"))->click();
        // Lets the list settle its rows and column widths before listJson measures them.
        QCoreApplication::processEvents();
        report[name == kShortName ? QStringLiteral("shortList") : QStringLiteral("longList")] = listJson(list);
        out << outside(&window);
    }
    report[QStringLiteral("outside")] = QJsonArray::fromStringList(out);

    // The report is written as one compact JSON line on standard output, for the parent to read.
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// Expected style sheet of a title-bar button. The arguments fill %1 to %4 in order: set, normal
// picture, hover picture, and colour. An empty colour leaves nothing before the closing brace.
QString titleStyle(const QString &set, const QString &normal, const QString &hover, bool white)
{
    const QString c = white ? QStringLiteral("color:#ffffff") : QString();
    return QStringLiteral("QPushButton{border:none;}QPushButton{border-image: url(://Images//%1//%2.png);%4}"
                          "QPushButton:pressed { border-image: url(://Images//%1//%2.png);%4}"
                          "QPushButton:hover { border-image: url(://Images//%1//%3.png);%4}")
        .arg(set, normal, hover, c);
}

} // namespace

// Runs the children once in initTestCase and keeps their reports. Every test case except
// chosenFactor's first check, productRule, pictureSets and dialogRule only reads those reports.
class tst_MainWindowScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void chosenFactor_data();
    void chosenFactor();
    void screens_data();
    void screens();
    void fontsFollowTheFactor_data();
    void fontsFollowTheFactor();
    void nothingOutsideTheWindow_data();
    void nothingOutsideTheWindow();
    void nameColumn_data();
    void nameColumn();
    void everyWidgetScaledOnce_data();
    void everyWidgetScaledOnce();
    void setStyles_data();
    void setStyles();
    void factorOneStyledAsDrawn_data();
    void factorOneStyledAsDrawn();

    void productRule_data();
    void productRule();
    void pictureSets_data();
    void pictureSets();
    void dialogRule();

private:
    // QMap::value returns an empty object for a resolution with no report, so test cases check
    // isEmpty where that matters.
    QJsonObject reportFor(int dpi) const { return reports.value(dpi); }
    QMap<int, QJsonObject> reports;
    // Parent folder of every child's own folder; it is removed when the test object is destroyed.
    QTemporaryDir tmp;
};

namespace {
// The resolutions run as children and used by the data-driven cases. Divided by 96 they give the
// asked factors: 0.75, 1.0, about 1.104, about 1.146, 1.25, 1.375, 1.5, 1.75, 2.0, 2.5 and 3.0.
const QList<int> kDpis = {72, 96, 106, 110, 120, 132, 144, 168, 192, 240, 288};
} // namespace

void tst_MainWindowScaling::initTestCase()
{
    QVERIFY(tmp.isValid());
    // Each child lists its files in a folder of its own.
    for (const int dpi : kDpis) {
        // The -XXXXXX suffix gets a unique name under tmp. Auto-removal is off, so the folder
        // outlives this iteration and goes with tmp.
        QTemporaryDir own(tmp.filePath(QString::number(dpi) + QStringLiteral("-XXXXXX")));
        own.setAutoRemove(false);
        QString error;
        // One child per call, each with TMPDIR pointing at its own folder. Any error the helper
        // reports fails the whole run here.
        const QMap<int, QJsonObject> one =
            testsupport::reportsAtDpis(kReportVariable, {dpi}, {QStringLiteral("TMPDIR=") + own.path()}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A resolution without a report is stored as an empty object.
        reports.insert(dpi, one.value(dpi));
    }
}

void tst_MainWindowScaling::chosenFactor_data()
{
    // asked is dpi / 96 as computed in float and widened to double; for example, 106 gives
    // 1.1041666269302368. Because of that, the comparison can be exact.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("asked");
    QTest::addColumn<double>("chosen");
    // The chosen factor is the nearest of 1.0, 1.25, 1.5, 1.75 and 2.0, kept within 1.0 to 2.0.
    // For 110 dpi, 1.146 is 0.104 from 1.25 and 0.146 from 1.0, so 1.25 is chosen.
    QTest::newRow("72: below 1.0 takes 1.0") << 72 << 0.75 << 1.0;
    QTest::newRow("96") << 96 << 1.0 << 1.0;
    QTest::newRow("106: nearer 1.0") << 106 << 1.1041666269302368 << 1.0;
    QTest::newRow("110: nearer 1.25") << 110 << 1.1458333730697632 << 1.25;
    QTest::newRow("120") << 120 << 1.25 << 1.25;
    QTest::newRow("132: halfway takes the larger") << 132 << 1.375 << 1.5;
    QTest::newRow("144") << 144 << 1.5 << 1.5;
    QTest::newRow("168") << 168 << 1.75 << 1.75;
    QTest::newRow("192") << 192 << 2.0 << 2.0;
    QTest::newRow("240: a 4K laptop's 2.5 takes 2.0") << 240 << 2.5 << 2.0;
    QTest::newRow("288: above 2.0 takes 2.0") << 288 << 3.0 << 2.0;
}

void tst_MainWindowScaling::chosenFactor()
{
    QFETCH(int, dpi);
    QFETCH(double, asked);
    QFETCH(double, chosen);
    // Checks the rule directly in this process, then what the child's window actually took.
    QCOMPARE(double(chosenScale(scaleFromDpi(dpi))), chosen);
    // What the window took from the screen.
    const QJsonObject r = reportFor(dpi);
    QCOMPARE(r[QStringLiteral("asked")].toDouble(), asked);
    QCOMPARE(r[QStringLiteral("scale")].toDouble(), chosen);
}

void tst_MainWindowScaling::screens_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<QRect>("scrollArea");
    QTest::addColumn<QRect>("repairBtn");

    // Each expected rectangle is the 1.0 one times the factor, truncated. For example, the area at
    // 1.25 is (412.5, 187.5, 626.25, 438.75), which becomes (412, 187, 626, 438).
    const QRect area10(330, 150, 501, 351), repair10(735, 540, 96, 29);
    const QRect area125(412, 187, 626, 438), repair125(918, 675, 120, 36);
    const QRect area15(495, 225, 751, 526), repair15(1102, 810, 144, 43);
    const QRect area175(577, 262, 876, 614), repair175(1286, 945, 168, 50);
    const QRect area20(660, 300, 1002, 702), repair20(1470, 1080, 192, 58);
    // Window sizes follow the same rule: 850 x 600 at 1.75 gives 1487.5 x 1050, so 1487 x 1050.
    // Resolutions sharing a chosen factor share every expected value.
    QTest::newRow("72") << 72 << QSize(850, 600) << "1.0" << area10 << repair10;
    QTest::newRow("96: the form as drawn") << 96 << QSize(850, 600) << "1.0" << area10 << repair10;
    QTest::newRow("106") << 106 << QSize(850, 600) << "1.0" << area10 << repair10;
    QTest::newRow("110") << 110 << QSize(1062, 750) << "125 dpi" << area125 << repair125;
    QTest::newRow("120") << 120 << QSize(1062, 750) << "125 dpi" << area125 << repair125;
    QTest::newRow("132") << 132 << QSize(1275, 900) << "150 dpi" << area15 << repair15;
    QTest::newRow("144") << 144 << QSize(1275, 900) << "150 dpi" << area15 << repair15;
    QTest::newRow("168") << 168 << QSize(1487, 1050) << "175 dpi" << area175 << repair175;
    QTest::newRow("192") << 192 << QSize(1700, 1200) << "200 dpi" << area20 << repair20;
    QTest::newRow("240") << 240 << QSize(1700, 1200) << "200 dpi" << area20 << repair20;
    QTest::newRow("288") << 288 << QSize(1700, 1200) << "200 dpi" << area20 << repair20;
}

void tst_MainWindowScaling::screens()
{
    QFETCH(int, dpi);
    QFETCH(QSize, window);
    QFETCH(QString, pictures);
    QFETCH(QRect, scrollArea);
    QFETCH(QRect, repairBtn);

    const QJsonObject r = reportFor(dpi);
    QVERIFY(!r.isEmpty());
    const QJsonArray size = r[QStringLiteral("window")].toArray();
    QCOMPARE(QSize(size[0].toInt(), size[1].toInt()), window);
    // The background is drawn at the window's size: no control sits beside
    // a picture drawn for another one.
    const QJsonArray background = r[QStringLiteral("background")].toArray();
    QCOMPARE(QSize(background[0].toInt(), background[1].toInt()), window);
    // The background and all three separators must come from the set of the chosen factor, not
    // from a rescaled picture of another set.
    QCOMPARE(r[QStringLiteral("backgroundSet")].toString(), pictures);
    for (const QJsonValue &v : r[QStringLiteral("separatorSets")].toArray())
        QCOMPARE(v.toString(), pictures);
    const QJsonObject g = r[QStringLiteral("geometry")].toObject();
    QCOMPARE(jsonRect(g[QStringLiteral("previewScrollArea")]), scrollArea);
    QCOMPARE(jsonRect(g[QStringLiteral("RepairBtn")]), repairBtn);
    // On failure, the message lists the widget and path of every picture a style sheet names but
    // the resources lack.
    QVERIFY2(r[QStringLiteral("missing")].toArray().isEmpty(),
             QJsonDocument(r[QStringLiteral("missing")].toArray()).toJson().constData());
}

void tst_MainWindowScaling::fontsFollowTheFactor_data()
{
    // sameAs is a resolution whose chosen factor equals that of dpi, per chosenFactor's table.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("sameAs");
    QTest::newRow("72 as 96") << 72 << 96;
    QTest::newRow("106 as 96") << 106 << 96;
    QTest::newRow("110 as 120") << 110 << 120;
    QTest::newRow("132 as 144") << 132 << 144;
    QTest::newRow("240 as 192") << 240 << 192;
    QTest::newRow("288 as 192") << 288 << 192;
}

void tst_MainWindowScaling::fontsFollowTheFactor()
{
    QFETCH(int, dpi);
    QFETCH(int, sameAs);
    // The window's own fonts, the one it inherits, the message box's and the
    // file dialog's are drawn as on the screen whose factor was chosen.
    const QJsonObject fonts = reportFor(dpi)[QStringLiteral("fonts")].toObject();
    const QJsonObject expected = reportFor(sameAs)[QStringLiteral("fonts")].toObject();
    QVERIFY(!expected.isEmpty());
    // The same keys must be present before values are compared, so a widget or dialog missing from
    // one report fails here.
    QCOMPARE(fonts.keys(), expected.keys());
    for (const QString &name : expected.keys())
        QVERIFY2(fonts[name] == expected[name],
                 qPrintable(name + QLatin1Char(' ') + QJsonDocument(fonts[name].toArray()).toJson(QJsonDocument::Compact)
                            + QStringLiteral(" at %1 dpi, ").arg(dpi)
                            + QJsonDocument(expected[name].toArray()).toJson(QJsonDocument::Compact)
                            + QStringLiteral(" at %1").arg(sameAs)));
}

void tst_MainWindowScaling::nothingOutsideTheWindow_data()
{
    // Every resolution in kDpis is checked.
    QTest::addColumn<int>("dpi");
    for (const int dpi : kDpis)
        QTest::addRow("%d dpi", dpi) << dpi;
}

void tst_MainWindowScaling::nothingOutsideTheWindow()
{
    QFETCH(int, dpi);
    // On the home screen and on the file list.
    const QJsonArray out = reportFor(dpi)[QStringLiteral("outside")].toArray();
    QVERIFY2(out.isEmpty(), QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
}

void tst_MainWindowScaling::nameColumn_data()
{
    QTest::addColumn<int>("dpi");
    for (const int dpi : kDpis)
        QTest::addRow("%d dpi", dpi) << dpi;
}

void tst_MainWindowScaling::nameColumn()
{
    QFETCH(int, dpi);
    const QJsonObject r = reportFor(dpi);
    // The column widths expected below are 175 and 440 times the factor, truncated; at 1.25 they
    // are 218 and 550.
    const double s = r[QStringLiteral("scale")].toDouble();

    // A short name leaves every column in view, each wide enough for what
    // it holds.
    const QJsonObject few = r[QStringLiteral("shortList")].toObject();
    QCOMPARE(few[QStringLiteral("names")].toArray(), QJsonArray{kShortName});
    QVERIFY(few[QStringLiteral("datesWhole")].toBool());
    QVERIFY(few[QStringLiteral("fits")].toBool());
    // With only the short name listed, the name column keeps its width of 175 times the factor.
    QCOMPARE(few[QStringLiteral("widths")].toArray().at(0).toInt(), int(175 * s));

    // A name of 60 characters is shown whole, in a column that has grown
    // with the factor; the dates stay whole beside it.
    const QJsonObject more = r[QStringLiteral("longList")].toObject();
    QCOMPARE(more[QStringLiteral("names")].toArray(), (QJsonArray{kShortName, kLongName}));
    QVERIFY(more[QStringLiteral("datesWhole")].toBool());
    const int name = more[QStringLiteral("widths")].toArray().at(0).toInt();
    // With the long name, the column must be wider than its starting width but no wider than 440
    // times the factor. The failure message shows the width found.
    QVERIFY2(name > int(175 * s) && name <= int(440 * s), qPrintable(QString::number(name)));
}

void tst_MainWindowScaling::everyWidgetScaledOnce_data()
{
    // Only resolutions whose asked factor is not one of the five is tested here, to catch a
    // geometry scaled by the asked factor or scaled twice.
    QTest::addColumn<int>("dpi");
    for (int dpi : {72, 106, 110, 132, 168, 240, 288})
        QTest::addRow("%d dpi", dpi) << dpi;
}
void tst_MainWindowScaling::everyWidgetScaledOnce()
{
    QFETCH(int, dpi);
    const QJsonObject r = reportFor(dpi);
    const double s = r[QStringLiteral("scale")].toDouble();
    const QJsonObject g = r[QStringLiteral("geometry")].toObject();

    // An unscaled copy of the form, built from the same generated UI, gives the geometry as drawn.
    QMainWindow plain;
    Ui_MainWindow form;
    form.setupUi(&plain);
    // Each coordinate is multiplied and truncated on its own, so for example x 330 and width 501
    // at 1.25 give 412 and 626.
    auto scaled = [s](const QRect &f) {
        return QRect(int(f.x() * s), int(f.y() * s), int(f.width() * s), int(f.height() * s));
    };
    // The page counter and its buttons are moved apart to make room for a
    // long document's count (checked below); the rest stay where scaled.
    const QStringList counter{QStringLiteral("PrvsBtn"), QStringLiteral("SerialLbl"), QStringLiteral("NxtBtn")};
    for (const QString &name : kScaledWidgets) {
        const QRect drawn = plain.findChild<QWidget *>(name)->geometry();
        if (counter.contains(name)) {
            const QRect placed = jsonRect(g[name]);
            QVERIFY2(placed.y() == scaled(drawn).y() && placed.height() == scaled(drawn).height(), qPrintable(name));
            continue;
        }
        QVERIFY2(jsonRect(g[name]) == scaled(drawn), qPrintable(name));
    }
    const QRect previous = jsonRect(g[QStringLiteral("PrvsBtn")]);
    const QRect serial = jsonRect(g[QStringLiteral("SerialLbl")]);
    const QRect next = jsonRect(g[QStringLiteral("NxtBtn")]);
    const QRect serialDrawn = scaled(plain.findChild<QWidget *>(QStringLiteral("SerialLbl"))->geometry());
    // The counter stays centred within a pixel of its scaled place and may only grow wider.
    QVERIFY(qAbs(serial.center().x() - serialDrawn.center().x()) <= 1);
    QVERIFY(serial.width() >= serialDrawn.width());
    QCOMPARE(previous.size(), scaled(plain.findChild<QWidget *>(QStringLiteral("PrvsBtn"))->geometry()).size());
    QCOMPARE(next.size(), scaled(plain.findChild<QWidget *>(QStringLiteral("NxtBtn"))->geometry()).size());
    // As far from the counter as the form has them.
    QCOMPARE(serial.left() - previous.right(), serialDrawn.left() - scaled(plain.findChild<QWidget *>(QStringLiteral("PrvsBtn"))->geometry()).right());
    QCOMPARE(next.left() - serial.right(), scaled(plain.findChild<QWidget *>(QStringLiteral("NxtBtn"))->geometry()).left() - serialDrawn.right());
    // These keep the form's geometry at every factor.
    for (const QString &name : {QStringLiteral("frame"), QStringLiteral("scanBtn"), QStringLiteral("clearBtn"),
                                QStringLiteral("TextLbl")}) {
        QVERIFY2(jsonRect(g[name]) == plain.findChild<QWidget *>(name)->geometry(), qPrintable(name));
    }
    // The preview label is compared with a fixed rectangle scaled by the factor, not with a widget
    // in the form.
    QCOMPARE(jsonRect(g[QStringLiteral("previewLabel")]), scaled(QRect(0, 0, 547, 385)));
}

void tst_MainWindowScaling::setStyles_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("set");
    // The checkbox indicator size per set: 16 times the factor, so 20, 24, 28 and 32 pixels.
    QTest::addColumn<int>("indicator");
    QTest::addColumn<bool>("white");
    // At 1.25 the title buttons get no text colour; from 1.5 up they are white.
    QTest::newRow("1.25: no text colour on the title buttons") << 120 << "125 dpi" << 20 << false;
    QTest::newRow("110 dpi draws with the 1.25 set") << 110 << "125 dpi" << 20 << false;
    QTest::newRow("1.5") << 144 << "150 dpi" << 24 << true;
    QTest::newRow("132 dpi draws with the 1.5 set") << 132 << "150 dpi" << 24 << true;
    QTest::newRow("1.75") << 168 << "175 dpi" << 28 << true;
    QTest::newRow("2.0") << 192 << "200 dpi" << 32 << true;
    QTest::newRow("288 dpi draws with the 2.0 set") << 288 << "200 dpi" << 32 << true;
}

void tst_MainWindowScaling::setStyles()
{
    QFETCH(int, dpi);
    QFETCH(QString, set);
    QFETCH(int, indicator);
    QFETCH(bool, white);

    const QJsonObject style = reportFor(dpi)[QStringLiteral("style")].toObject();
    // A widget absent from the report yields an empty sheet, which fails every comparison below.
    auto sheet = [&](const char *name) { return style[QLatin1String(name)].toString(); };

    QCOMPARE(sheet("closeBtn"), titleStyle(set, "close-1", "close-2", white));
    QCOMPARE(sheet("minimizeBtn"), titleStyle(set, "minimize-1", "minimize-2", white));
    QCOMPARE(sheet("BackBtn"), titleStyle(set, "back-1", "back-2", white));
    QCOMPARE(sheet("MenuButton"), titleStyle(set, "Menu", "MenuRed", white));
    QCOMPARE(sheet("AboutBtn"), titleStyle(set, "about-1", "about-2", white));
    QCOMPARE(sheet("helpBtn_2"), titleStyle(set, "help-1", "help-2", white));
    // The update button adds a disabled state after the usual three.
    QCOMPARE(sheet("updateBtn"),
             titleStyle(set, "update-1", "update-2", white)
                 + QStringLiteral("QPushButton:disabled { border-image: url(://Images//%1//update-3.png);%2}")
                       .arg(set, white ? QStringLiteral("color:#ffffff") : QString()));
    // The repair button is always white on its normal and pressed states; only its disabled state
    // follows the set's colour rule.
    QCOMPARE(sheet("RepairBtn"),
             QStringLiteral("QPushButton{border:none;}QPushButton{border-image: url(://Images//%1//img_blue.png);color:#ffffff}"
                            "QPushButton:pressed { border-image: url(://Images//%1//img_blue.png);color:#ffffff}"
                            "QPushButton:disabled { border-image: url(://Images//%1//img_grey.png);%2}")
                 .arg(set, white ? QStringLiteral("color:#ffffff") : QString()));
    // In every set the stop button is red and the save button blue.
    QVERIFY(sheet("stopBtn").contains(QStringLiteral("url(://Images//%1//img_red.png);color:#ffffff}").arg(set)));
    QVERIFY(sheet("SaveBtn").startsWith(QStringLiteral("QPushButton{border-image: url(://Images//%1//img_blue.png);color:#ffffff}").arg(set)));
    QVERIFY(sheet("SaveBtn").contains(QStringLiteral("QPushButton:disabled { border-image: url(://Images//%1//img_grey.png);}").arg(set)));
    QVERIFY(sheet("Addfilebtn").contains(QStringLiteral("QPushButton{background-image: url(://Images//%1//Add file 1.png);}").arg(set)));
    QVERIFY(sheet("Addfilebtn").contains(QStringLiteral("QPushButton:hover { background-image: url(://Images//%1//Add file 2.png);}").arg(set)));
    QVERIFY(sheet("Addfilebtn").contains(QStringLiteral("QPushButton:pressed { background-image: url(://Images//%1//Add file 3.png);}").arg(set)));
    for (const char *name : {"selectBtn", "PrvsBtn", "NxtBtn"})
        QVERIFY2(sheet(name).contains(QStringLiteral("url(://Images//%1//img_white.png)").arg(set)), name);
    for (const char *name : {"SelectAllChkbox", "SelectAllChkbox_2"})
        QCOMPARE(sheet(name),
                 QStringLiteral("QCheckBox::indicator:checked {image: url(://Images//%1//img_SelectCheckBox.png);}"
                                "QCheckBox::indicator:unchecked {image: url(://Images//%1//img_UnSelectCheckBox.png);}"
                                "QCheckBox::indicator:indeterminate {image: url(://Images//%1//img_PartiallyCheckBox.png);}")
                     .arg(set));

    const QString header =
        QStringLiteral("QHeaderView::section{background-color: rgb(180,180,180);border: 0px;height: 30px; margin: 1px;"
                       "background:rgb(180,180,180);bold}QTreeView::indicator:checked {image: url(://Images//%1//img_SelectCheckBox.png);}"
                       "QTreeView::indicator:unchecked {image: url(://Images//%1//img_UnSelectCheckBox.png);}"
                       "QTreeView::indicator {width: %2px;height: %2px;}")
            .arg(set)
            .arg(indicator);
    QVERIFY2(sheet("treeWidget").startsWith(header), qPrintable(sheet("treeWidget")));
    QCOMPARE(sheet("treeWidget_2"), sheet("treeWidget"));
    // The scroll bars keep the unscaled pictures; the preview's area keeps
    // its white header whatever the set.
    QVERIFY(sheet("treeWidget").contains(QStringLiteral("url(:/Images/ScrollBar/scrollbar_bg.png)")));
    // Past the header part the list's sheet must not name the set at all, so its scroll bars stay
    // on the unscaled pictures.
    QVERIFY(!sheet("treeWidget").mid(header.size()).contains(set));
    // The preview area's header is white regardless of set.
    QVERIFY(sheet("previewScrollArea").startsWith(QStringLiteral("QHeaderView::section{background-color: rgb(255,255,255);")));
}

void tst_MainWindowScaling::factorOneStyledAsDrawn_data()
{
    QTest::addColumn<int>("dpi");
    // Both resolutions choose 1.0 but ask for a factor other than 1.0.
    QTest::newRow("72") << 72;
    QTest::newRow("106") << 106;
}

void tst_MainWindowScaling::factorOneStyledAsDrawn()
{
    QFETCH(int, dpi);
    // A screen that asks for a little less or more than 96 dpi gets the
    // window as drawn, lists and picture buttons styled alike.
    const QJsonObject style = reportFor(dpi)[QStringLiteral("style")].toObject();
    const QJsonObject drawn = reportFor(96)[QStringLiteral("style")].toObject();
    QVERIFY(!drawn.isEmpty());
    // The whole style object must equal the one at 96 dpi, key by key.
    QCOMPARE(style, drawn);
    // At 1.0 the list's header keeps a height of 20 pixels.
    QVERIFY(style[QStringLiteral("treeWidget")].toString().startsWith(QStringLiteral("QHeaderView::section{background-color: rgb(180,180,180);border: 0px;height: 20px;")));
}

void tst_MainWindowScaling::productRule_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    // Truncation toward zero: -10 at 1.25 is -12.5, giving -12; -7 at 1.5 is -10.5, giving -10;
    // and 3 at 2.5 is 7.5, giving 7.
    QTest::newRow("96 at 100 dpi") << 100 << 96 << 99;
    QTest::newRow("600 at 100 dpi") << 100 << 600 << 624;
    QTest::newRow("-10 at 1.25 truncates toward zero") << 120 << -10 << -12;
    QTest::newRow("-7 at 1.5") << 144 << -7 << -10;
    QTest::newRow("exact at 1.75") << 168 << 600 << 1050;
    QTest::newRow("one at 1.0") << 96 << 1 << 1;
    QTest::newRow("odd at 2.5") << 240 << 3 << 7;
}

void tst_MainWindowScaling::productRule()
{
    QFETCH(int, dpi);
    QFETCH(int, value);
    QFETCH(int, expected);
    // Uses the factor that scaleFromDpi gives, not the chosen one, so 240 dpi scales by 2.5 here.
    QCOMPARE(scaledPixels(value, scaleFromDpi(dpi)), expected);
}

void tst_MainWindowScaling::pictureSets_data()
{
    // Only the five chosen factors have a folder; any other factor, such as 100 dpi's or 2.5,
    // falls back to the unscaled path.
    QTest::addColumn<float>("scale");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::newRow("1.0") << 1.0f << QString() << ":/Images/info.png";
    QTest::newRow("1.25") << 1.25f << "125 dpi" << ":/Images/125 dpi/info.png";
    QTest::newRow("1.5") << 1.5f << "150 dpi" << ":/Images/150 dpi/info.png";
    QTest::newRow("1.75") << 1.75f << "175 dpi" << ":/Images/175 dpi/info.png";
    QTest::newRow("2.0") << 2.0f << "200 dpi" << ":/Images/200 dpi/info.png";
    QTest::newRow("100 dpi has none") << scaleFromDpi(100) << QString() << ":/Images/info.png";
    QTest::newRow("2.5 has none") << 2.5f << QString() << ":/Images/info.png";
}

void tst_MainWindowScaling::pictureSets()
{
    QFETCH(float, scale);
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QCOMPARE(pictureSetFolder(scale), folder);
    QCOMPARE(setPicturePath(QStringLiteral("info.png"), scale), path);
    // Resources are registered before the existence check so that resource paths resolve in this
    // process.
    registerPictureResources();
    QVERIFY2(QFile::exists(path), qPrintable(path));
}

void tst_MainWindowScaling::dialogRule()
{
    // dpiScale is a global the test sets by hand, so its value is saved and put back at the end.
    const float saved = dpiScale;
    QDialog dialog;
    auto *a = new QLabel(&dialog);
    // A negative x shows how negative coordinates are truncated.
    a->setGeometry(-10, 7, 100, 33);
    auto *b = new QLabel(&dialog);
    b->setGeometry(20, 30, 96, 25);

    // At exactly 1.0 nothing changes and the size stays free.
    dpiScale = 1.0f;
    // At exactly 1.0 the call returns false and leaves both geometry and size limits untouched.
    QVERIFY(!applyDialogScale(&dialog, 431, 165, {a, b}));
    QCOMPARE(a->geometry(), QRect(-10, 7, 100, 33));
    QCOMPARE(dialog.minimumSize(), QSize(0, 0));

    // Otherwise the size is fixed and each listed widget scaled once, in
    // place; a null entry is passed over.
    dpiScale = 1.25f;
    // At 1.25, 431 x 165 becomes 538.75 x 206.25, fixed at 538 x 206 as both minimum and maximum.
    QVERIFY(applyDialogScale(&dialog, 431, 165, {a, nullptr, b}));
    QCOMPARE(dialog.minimumSize(), QSize(538, 206));
    QCOMPARE(dialog.maximumSize(), QSize(538, 206));
    // Each rectangle is scaled and truncated per coordinate: (-10, 7, 100, 33) gives (-12.5, 8.75,
    // 125, 41.25), so (-12, 8, 125, 41). Likewise b gives (25, 37.5, 120, 31.25), so (25, 37, 120,
    // 31).
    QCOMPARE(a->geometry(), QRect(-12, 8, 125, 41));
    QCOMPARE(b->geometry(), QRect(25, 37, 120, 31));
    dpiScale = saved;
}

int main(int argc, char **argv)
{
    // In a child the variable is set, so it writes its report and exits without running any test
    // case.
    if (qEnvironmentVariableIsSet(kReportVariable))
        return writeReport(argc, argv);
    QApplication app(argc, argv);
    tst_MainWindowScaling test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_scaling.moc"
