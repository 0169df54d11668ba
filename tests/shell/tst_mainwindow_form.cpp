// The main window form at scale 1.0, checked against the form's own table of
// widgets, and the window as the constructor leaves it: the home screen, the
// list styles, the taskbar menu, the working folder and the installer
// leftover.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "pictureresources.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {


// The four-line style of the picture buttons.
QString pictureStyle(const QString &normal, const QString &hover, const QString &sep = QStringLiteral(" "))
{
    // Fills %1 with the normal picture, %2 with the hover picture and %3 with the text between
    // each state and its "{". The default single blank gives "QPushButton:pressed {"; an empty sep
    // gives "QPushButton:pressed{". The first url is written ":/Images/" and the pressed and hover
    // urls ":Images/", because widgets() compares the sheet to the form's text character for
    // character.
    return QStringLiteral("QPushButton{border:none;}\n"
                          "QPushButton{border-image: url(:/Images/%1);color:#ffffff}\n"
                          "QPushButton:pressed%3{ border-image: url(:Images/%1);color:#ffffff}\n"
                          "QPushButton:hover%3{ border-image: url(:Images/%2);color:#ffffff}")
        .arg(normal, hover, sep);
}

// Shared by the selectBtn, PrvsBtn and NxtBtn rows, which carry the same two-line sheet.
const char kWhiteStyle[] = "QPushButton{border-image: url(:/Images/img_white.png);}\n"
                           "QPushButton:pressed { border-image: url(:Images/img_white.png);}";

// listStyles expects this at the start of both tree widgets' sheets. Its byte length from qstrlen
// is then used to cut the header part off and leave the scroll-bar part.
const char kHeader100[] = "QHeaderView::section{background-color: rgb(180,180,180);border: 0px;height: 20px; "
                          "margin: 1px;background:rgb(180,180,180);bold}";
// The same kind of prefix for the preview scroll area's sheet, with white instead of grey and 25
// px instead of 20 px. After it comes the same scroll-bar text as the trees.
const char kScrollAreaHeader[] = "QHeaderView::section{background-color: rgb(255,255,255);border: 0px;height: 25px; "
                                 "margin: 1px;background:rgb(255,255,255);bold}";

// Every url(...) a style sheet names, as written.
QStringList styleUrls(const QString &style)
{
    // An empty or null sheet gives an empty list. The callers count entries and look each one up,
    // so nothing is stripped or trimmed.
    QStringList urls;
    // The capture runs to the first ")" and the regex is static, so it is compiled once for all
    // calls. A name with blanks such as "Add file 1.png" stays whole; quotes, if a sheet had them,
    // would stay in the capture.
    static const QRegularExpression re(QStringLiteral("url\\(([^)]*)\\)"));
    // globalMatch walks the matches left to right, so the list keeps the order in which the sheet
    // names its pictures.
    auto it = re.globalMatch(style);
    while (it.hasNext())
        urls << it.next().captured(1);
    return urls;
}

// QPixmap has no equality operator, so both sides are turned into QImage and compared pixel by
// pixel.
bool samePicture(const QPixmap &shown, const QString &path)
{
    // A path that fails to load gives a null pixmap. The isNull check then makes the result false,
    // so a missing resource can't match an empty label picture.
    const QPixmap expected(path);
    return !expected.isNull() && shown.toImage() == expected.toImage();
}

} // namespace

// The first five checks build a plain QMainWindow with Ui_MainWindow::setupUi only, so they see
// the form without anything MainWindow's constructor changes. From homeScreen on, a real
// MainWindow is built and its constructor's work is checked, some of it through free variables
// rather than widgets.
class tst_MainWindowForm : public QObject
{
    Q_OBJECT

public:
    // The form is drawn for 96 dpi; the other factors have their own test.
    static void initMain() { qputenv("QT_FONT_DPI", "96"); }

private slots:
    // Runs once before any test. A failure here stops the whole run.
    void initTestCase();
    // Runs before each test function, so every window built afterwards sees TMPDIR pointing into
    // tmp.
    void init();

    // Each *_data slot fills a table, and QtTest runs its partner once per row, with QFETCH
    // reading the columns in the order they were added.
    void widgets_data();
    void widgets();
    void settings_data();
    void settings();
    void stackingOrder();
    void windowAndHeaders();
    void palettes();

    void homeScreen();
    void listStyles();
    void stylePicturesExist();
    void taskbarMenu();
    void workingFolder();
    void installerLeftover_data();
    void installerLeftover();

private:
    // Lives for the whole run and is deleted with its contents when the test object goes away.
    // init() points TMPDIR at it; installerLeftover points TMPDIR elsewhere for a moment and sets
    // it back.
    QTemporaryDir tmp;
};

void tst_MainWindowForm::initTestCase()
{
    // Done before any window or pixmap is made. The later checks open ":/Images/..." paths through
    // QPixmap and QFile.
    registerPictureResources();
    // If this fails, initTestCase fails and no test runs. Without it the windows would make
    // folders under the real TMPDIR.
    QVERIFY(tmp.isValid());
}

void tst_MainWindowForm::init()
{
    // Each window makes its working folder under this test's own folder.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
}

void tst_MainWindowForm::widgets_data()
{
    // The name is looked up with findChild, so it must be unique in the form; the first match
    // wins.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fontFamily"); // empty: no family set
    QTest::addColumn<int>("pointSize");      // -1: no size set
    QTest::addColumn<int>("bold");           // -1: no weight set
    // Compared exactly, so every newline, blank and url spelling in a row must match the form.
    QTest::addColumn<QString>("styleSheet");

    // Parent names as widgets() reads them through objectName(). widget_2 is the small panel that
    // holds the help, about and update buttons and the three separator labels.
    const QString central = QStringLiteral("centralWidget");
    const QString menu = QStringLiteral("widget_2");
    // A null string stands for "nothing set" in the text, family and style columns. QString
    // comparison treats it as equal to an empty text.
    const QString none;
    const QString semibold = QStringLiteral("Segoe UI Semibold");

    // Column order: name, class, parent name, geometry in parent coordinates, text, font family,
    // point size, bold flag, style sheet.
    QTest::newRow("interfaceImg") << "interfaceImg" << "QLabel" << central << QRect(0, 0, 850, 600) << none << none << -1 << -1
                                  << "Qlabel{border:1px black}";
    QTest::newRow("frame") << "frame" << "QFrame" << central << QRect(331, 150, 499, 321) << none << none << -1 << -1
                           << "QPushButton{border:none;}";
    // Its parent is frame, so (0, 20) is measured from frame's corner at (331, 150), not from the
    // window.
    QTest::newRow("widget") << "widget" << "PdfWidget" << "frame" << QRect(0, 20, 495, 321) << none << none << -1 << -1 << none;
    QTest::newRow("closeBtn") << "closeBtn" << "QPushButton" << central << QRect(810, 1, 40, 30) << none << none << -1 << -1
                              << pictureStyle("close-1.png", "close-2.png");
    // The bold column 1 means widgets() expects QFont::Bold, and 0 means QFont::Normal.
    QTest::newRow("scanBtn") << "scanBtn" << "QPushButton" << central << QRect(660, 510, 127, 42) << none
                             << "MS Shell Dlg 2" << 14 << 1 << "QPushButton{border:none;}";
    QTest::newRow("SaveBtn") << "SaveBtn" << "QPushButton" << central << QRect(680, 540, 153, 33) << "Save Repaired Files"
                             << semibold << 10 << 1
                             << "QPushButton{border-image: url(:/Images/img_blue.png);color:#ffffff}\n"
                                "QPushButton:pressed { border-image: url(:Images/img_blue.png);color:#ffffff}\n"
                                "QPushButton:disabled{ border-image: url(:Images/img_grey.png);}";
    QTest::newRow("progressBar") << "progressBar" << "QProgressBar" << central << QRect(20, 545, 651, 20) << none << none << -1 << -1
                                 << "QProgressBar::chunk {\n\tbackground-color: rgb(0, 140, 0);\n     width: 20px;\n }";
    QTest::newRow("stopBtn") << "stopBtn" << "QPushButton" << central << QRect(735, 540, 95, 30) << "Stop" << semibold << 10 << 0
                             << "QPushButton{border-image: url(:/Images/img_red.png);color:#ffffff}\n"
                                "QPushButton:pressed { border-image: url(:Images/img_red.png);color:#ffffff}\n"
                                "color: rgb(255, 255, 255);";
    // BackBtn has the same rectangle, (17, 39, 20, 20), so the two buttons share one spot.
    QTest::newRow("MenuButton") << "MenuButton" << "QPushButton" << central << QRect(17, 39, 20, 20) << none << none << -1 << -1
                                << pictureStyle("Menu.png", "MenuRed.png");
    QTest::newRow("widget_2") << "widget_2" << "QWidget" << central << QRect(45, 33, 211, 41) << none << none << -1 << -1 << none;
    QTest::newRow("helpBtn_2") << "helpBtn_2" << "QPushButton" << menu << QRect(50, 7, 20, 20) << none << none << -1 << -1
                               << pictureStyle("help-1.png", "help-2.png");
    // The About button's pressed and hover lines have no blank before "{".
    QTest::newRow("AboutBtn") << "AboutBtn" << "QPushButton" << menu << QRect(20, 7, 20, 20) << none << none << -1 << -1
                              << pictureStyle("about-1.png", "about-2.png", QString());
    // A fifth line for the disabled state is added to the four lines from pictureStyle, joined by
    // a newline.
    QTest::newRow("updateBtn") << "updateBtn" << "QPushButton" << menu << QRect(90, 7, 20, 20) << none << none << -1 << -1
                               << pictureStyle("update-1.png", "update-2.png")
                                      + "\nQPushButton:disabled { border-image: url(:Images/update-3.png);color:#ffffff}";
    // These three labels are the separators. windowAndHeaders checks that each one shows
    // Menu_Sep.png.
    QTest::newRow("label") << "label" << "QLabel" << menu << QRect(10, 0, 16, 34) << none << none << -1 << -1 << none;
    QTest::newRow("label_2") << "label_2" << "QLabel" << menu << QRect(80, 7, 10, 19) << none << none << -1 << -1 << none;
    QTest::newRow("label_3") << "label_3" << "QLabel" << menu << QRect(120, 7, 10, 19) << none << none << -1 << -1 << none;
    QTest::newRow("selectBtn") << "selectBtn" << "QPushButton" << central << QRect(25, 510, 88, 25) << "Add" << semibold << 10 << 0
                               << kWhiteStyle;
    QTest::newRow("treeWidget") << "treeWidget" << "QTreeWidget" << central << QRect(25, 250, 805, 250) << none
                                << "Segoe UI" << 10 << 0 << none;
    QTest::newRow("clearBtn") << "clearBtn" << "QPushButton" << central << QRect(158, 460, 135, 40) << none << none << -1 << -1 << none;
    // The sheet begins with a newline, which the exact comparison keeps.
    QTest::newRow("DragDropLbl") << "DragDropLbl" << "QLabel" << central << QRect(25, 220, 805, 300) << none << none << -1 << -1
                                 << "\nbackground-color: rgb(255, 255, 255);";
    // The picture names contain blanks. styleUrls keeps them whole because it stops only at ")".
    QTest::newRow("Addfilebtn") << "Addfilebtn" << "QPushButton" << central << QRect(360, 280, 140, 140) << none << none << -1 << -1
                                << "QPushButton{border-image: url(:/Images/Add file 1.png);}\n"
                                   "QPushButton:hover {border-image: url(:Images/Add file 2.png);}\n"
                                   "QPushButton:pressed { border-image: url(:Images/Add file 3.png);}\n"
                                   "QPushButton { border: none; }";
    QTest::newRow("BackBtn") << "BackBtn" << "QPushButton" << central << QRect(17, 39, 20, 20) << none << none << -1 << -1
                             << pictureStyle("back-1.png", "back-2.png");
    QTest::newRow("TextLbl") << "TextLbl" << "QLabel" << central << QRect(40, 485, 721, 31) << none << "Segoe UI Symbol" << 10 << 0 << none;
    QTest::newRow("RepairBtn") << "RepairBtn" << "QPushButton" << central << QRect(735, 540, 96, 29) << "Repair" << semibold << 10 << 0
                               << "QPushButton{border:none;}\n"
                                  "QPushButton{border-image: url(:/Images/img_blue.png);color:#ffffff}\n"
                                  "QPushButton:pressed { border-image: url(:Images/img_blue.png);color:#ffffff}\n"
                                  "QPushButton:disabled { border-image: url(:Images/img_grey.png);color:#ffffff}";
    // The point size is set but neither family nor weight is. The -1 columns then require that
    // FamilyResolved and WeightResolved are both clear.
    QTest::newRow("treeWidget_2") << "treeWidget_2" << "QTreeWidget" << central << QRect(20, 150, 310, 351) << none
                                  << none << 10 << -1 << none;
    QTest::newRow("PrevTxtLbl") << "PrevTxtLbl" << "QLabel" << central << QRect(20, 80, 301, 31) << "Repairing selected PDF files"
                                << semibold << 10 << 0 << none;
    QTest::newRow("PrvimageLbl") << "PrvimageLbl" << "QLabel" << central << QRect(330, 150, 501, 351) << none << none << -1 << -1
                                 << "background-color: rgb(255, 255, 255);";
    QTest::newRow("FilecountLbl") << "FilecountLbl" << "QLabel" << central << QRect(20, 500, 361, 31) << none
                                  << "Segoe UI Symbol" << 10 << 0 << none;
    QTest::newRow("SelectAllChkbox") << "SelectAllChkbox" << "QCheckBox" << central << QRect(21, 133, 71, 18) << "Select all"
                                     << none << -1 << -1 << none;
    QTest::newRow("SelectAllChkbox_2") << "SelectAllChkbox_2" << "QCheckBox" << central << QRect(25, 230, 71, 18) << "Select all"
                                       << none << -1 << -1 << none;
    // PrvsBtn and NxtBtn use 15 pt, larger than the 10 pt of the other semibold buttons.
    QTest::newRow("PrvsBtn") << "PrvsBtn" << "QPushButton" << central << QRect(480, 510, 75, 25) << "<" << semibold << 15 << 0
                             << kWhiteStyle;
    QTest::newRow("NxtBtn") << "NxtBtn" << "QPushButton" << central << QRect(620, 510, 75, 25) << ">" << semibold << 15 << 0
                            << kWhiteStyle;
    QTest::newRow("PrevTxtLbl_2") << "PrevTxtLbl_2" << "QLabel" << central << QRect(20, 100, 761, 31)
                                  << "This may take a while, depending on the number of files and their file size. "
                                     "Please wait while the process is completed."
                                  << "Segoe UI" << 10 << 0 << none;
    QTest::newRow("SerialLbl") << "SerialLbl" << "QLabel" << central << QRect(560, 510, 61, 21) << none << none << -1 << -1 << none;
    QTest::newRow("minimizeBtn") << "minimizeBtn" << "QPushButton" << central << QRect(770, 1, 40, 30) << none << none << -1 << -1
                                 << pictureStyle("minimize-1.png", "minimize-2.png");
}

// Each row rebuilds the form from scratch, so one row's widget can't be changed by another row.
void tst_MainWindowForm::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, fontFamily);
    QFETCH(int, pointSize);
    QFETCH(int, bold);
    QFETCH(QString, styleSheet);

    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);

    auto *w = window.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    // metaObject() reports the most derived class that has its own meta-object, so the name must
    // match the class the form instantiates.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QVERIFY(w->parentWidget());
    // The central widget is found by its object name, "centralWidget".
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    // geometry() is relative to the parent, which is why the widget_2 children have small offsets
    // such as (20, 7).
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->styleSheet(), styleSheet);

    // QCheckBox is a QAbstractButton, so the two Select all rows are checked here. Widgets that
    // are neither buttons nor labels must have an empty text column.
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else
        QVERIFY(text.isEmpty());

    const QFont font = w->font();
    // resolveMask marks only the font attributes set on this widget. A family inherited from the
    // parent still shows up in font() but leaves its bit clear.
    const auto mask = font.resolveMask();
    if (fontFamily.isEmpty()) {
        // Both bits are tested because setting a single family and setting a family list mark
        // different bits.
        QVERIFY2(!(mask & QFont::FamilyResolved) && !(mask & QFont::FamiliesResolved), "no family in the form");
    } else {
        // Only the first entry of the family list is compared; fallbacks after it are ignored.
        QCOMPARE(font.families().value(0), fontFamily);
    }
    if (pointSize < 0)
        QVERIFY(!(mask & QFont::SizeResolved));
    else
        QCOMPARE(font.pointSize(), pointSize);
    if (bold < 0)
        QVERIFY(!(mask & QFont::WeightResolved));
    else
        QCOMPARE(font.weight(), bold ? QFont::Bold : QFont::Normal);
}

// One row per widget and property, named "widget.property", for example "frame.frameShape".
void tst_MainWindowForm::settings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    auto row = [](const char *name, const char *property, const QVariant &value) {
        QTest::addRow("%s.%s", name, property) << QString::fromLatin1(name) << QByteArray(property) << value;
    };
    // Enum values are stored as int. settings() then compares them by number.
    row("interfaceImg", "frameShape", int(QFrame::NoFrame));
    row("interfaceImg", "lineWidth", 0);
    row("interfaceImg", "autoFillBackground", false);
    row("frame", "frameShape", int(QFrame::Box));
    row("frame", "frameShadow", int(QFrame::Plain));
    row("closeBtn", "iconSize", QSize(45, 29));
    row("scanBtn", "iconSize", QSize(127, 42));
    row("scanBtn", "italic", false);
    row("SaveBtn", "enabled", true);
    row("SaveBtn", "default", false);
    row("SaveBtn", "flat", false);
    // 24 is the value the form starts the bar at; no code of the program runs in these checks.
    row("progressBar", "value", 24);
    row("progressBar", "alignment", int(Qt::AlignCenter));
    row("progressBar", "textVisible", true);
    row("progressBar", "format", QString());
    row("stopBtn", "autoFillBackground", false);
    row("stopBtn", "iconSize", QSize(135, 40));
    row("stopBtn", "autoDefault", false);
    row("stopBtn", "default", false);
    row("stopBtn", "flat", false);
    row("MenuButton", "iconSize", QSize(20, 20));
    row("helpBtn_2", "iconSize", QSize(28, 22));
    row("AboutBtn", "iconSize", QSize(28, 22));
    row("AboutBtn", "toolTip", QString());
    row("selectBtn", "enabled", true);
    row("selectBtn", "autoFillBackground", false);
    row("selectBtn", "iconSize", QSize(95, 27));
    row("selectBtn", "flat", true);
    row("selectBtn", "autoDefault", false);
    row("selectBtn", "default", false);
    row("treeWidget", "focusPolicy", int(Qt::StrongFocus));
    row("treeWidget", "acceptDrops", false);
    row("treeWidget", "autoFillBackground", false);
    row("treeWidget", "frameShape", int(QFrame::Panel));
    row("treeWidget", "frameShadow", int(QFrame::Plain));
    row("treeWidget", "lineWidth", 1);
    row("treeWidget", "horizontalScrollBarPolicy", int(Qt::ScrollBarAsNeeded));
    row("treeWidget", "showDropIndicator", false);
    row("treeWidget", "alternatingRowColors", true);
    row("treeWidget", "rootIsDecorated", false);
    row("treeWidget", "sortingEnabled", false);
    // Must agree with the five header texts that windowAndHeaders checks.
    row("treeWidget", "columnCount", 5);
    row("clearBtn", "autoFillBackground", false);
    row("clearBtn", "iconSize", QSize(135, 40));
    row("DragDropLbl", "frameShape", int(QFrame::Box));
    row("DragDropLbl", "frameShadow", int(QFrame::Sunken));
    row("DragDropLbl", "acceptDrops", false);
    row("Addfilebtn", "autoFillBackground", false);
    row("Addfilebtn", "iconSize", QSize(140, 140));
    row("Addfilebtn", "flat", true);
    row("BackBtn", "iconSize", QSize(20, 20));
    row("RepairBtn", "enabled", true);
    row("RepairBtn", "autoFillBackground", false);
    row("RepairBtn", "autoDefault", false);
    row("RepairBtn", "default", false);
    row("RepairBtn", "flat", false);
    row("treeWidget_2", "autoFillBackground", false);
    row("treeWidget_2", "frameShape", int(QFrame::Panel));
    row("treeWidget_2", "frameShadow", int(QFrame::Plain));
    row("treeWidget_2", "horizontalScrollBarPolicy", int(Qt::ScrollBarAsNeeded));
    row("treeWidget_2", "alternatingRowColors", true);
    row("treeWidget_2", "rootIsDecorated", false);
    row("treeWidget_2", "columnCount", 2);
    row("PrvimageLbl", "frameShape", int(QFrame::Box));
    row("PrvimageLbl", "alignment", int(Qt::AlignCenter));
    // Both Select all boxes allow the partly checked state. homeScreen finds them Checked after
    // the constructor.
    row("SelectAllChkbox", "tristate", true);
    row("SelectAllChkbox_2", "tristate", true);
    row("PrvsBtn", "layoutDirection", int(Qt::LeftToRight));
    row("PrvsBtn", "iconSize", QSize(75, 25));
    row("NxtBtn", "layoutDirection", int(Qt::LeftToRight));
    row("NxtBtn", "iconSize", QSize(75, 25));
    row("SerialLbl", "alignment", int(Qt::AlignCenter));
    row("minimizeBtn", "iconSize", QSize(45, 29));
    row("minimizeBtn", "flat", false);
}

// The property is read through the meta-object system by name, so any property a widget exposes
// can be added as a row without new code.
void tst_MainWindowForm::settings()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    auto *w = window.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));

    QVariant actual;
    // italic is not a widget property, so it is read from the font instead.
    if (property == "italic")
        actual = w->font().italic();
    else
        actual = w->property(property.constData());
    // An invalid QVariant means the widget has no property of that name. A misspelt row fails
    // here, with the property as the message.
    QVERIFY2(actual.isValid(), property.constData());
    // Enums and flags come back as their own types; compare their numbers.
    if (value.typeId() == QMetaType::Int && actual.typeId() != QMetaType::Int)
        QCOMPARE(actual.toInt(), value.toInt());
    else
        QCOMPARE(actual, value);
}

// The order matters because widgets overlap: the later sibling is drawn on top, for example
// Addfilebtn over DragDropLbl.
void tst_MainWindowForm::stackingOrder()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);

    // Children are kept bottom to top: the background first, the large add
    // button (above the drop area) last.
    QStringList order;
    // children() lists siblings bottom first, and raise() moves a widget to the end. That is why
    // Addfilebtn comes after widgets that are listed after it in the form's table.
    for (QObject *child : ui.centralWidget->children())
        if (child->isWidgetType())
            order << child->objectName();
    const QStringList expected = {
        "interfaceImg", "frame", "closeBtn", "scanBtn", "SaveBtn", "progressBar", "stopBtn", "MenuButton",
        "widget_2", "selectBtn", "treeWidget", "clearBtn", "DragDropLbl", "BackBtn", "TextLbl", "RepairBtn",
        "treeWidget_2", "PrevTxtLbl", "PrvimageLbl", "FilecountLbl", "SelectAllChkbox", "SelectAllChkbox_2",
        "PrvsBtn", "NxtBtn", "PrevTxtLbl_2", "SerialLbl", "minimizeBtn", "Addfilebtn"};
    // The list must match exactly, so a new, removed or moved widget fails this test.
    QCOMPARE(order, expected);

    QStringList menu;
    for (QObject *child : ui.widget_2->children())
        if (child->isWidgetType())
            menu << child->objectName();
    // The panel's six children in their own drawing order, help first.
    QCOMPARE(menu, (QStringList{"helpBtn_2", "AboutBtn", "updateBtn", "label", "label_2", "label_3"}));
}

// Checks what setupUi sets on the window itself and on the two tree headers, using a plain
// QMainWindow again.
void tst_MainWindowForm::windowAndHeaders()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);

    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    // 850 by 600 is the same rectangle as the background label interfaceImg.
    QCOMPARE(window.size(), QSize(850, 600));
    QCOMPARE(window.windowTitle(), QStringLiteral("Pellumbra"));
    QVERIFY(!window.acceptDrops());
    QVERIFY(!ui.centralWidget->acceptDrops());
    QCOMPARE(window.centralWidget(), ui.centralWidget);
    QCOMPARE(window.iconSize(), QSize(16, 16));
    // Only checks that the form gives a window icon that draws at 16 by 16, not which picture it
    // is.
    QVERIFY(!window.windowIcon().pixmap(16, 16).isNull());

    // A window that already has a name keeps it.
    QMainWindow named;
    // setupUi gives the window the name "MainWindow" only when it has none yet, as the first
    // window shows.
    named.setObjectName(QStringLiteral("Other"));
    Ui_MainWindow ui2;
    ui2.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("Other"));

    // The file list's headers keep their leading blanks.
    const QStringList fileHeaders = {" File Name", " Path", " Size (KB)", " Modified Date", " Created Date"};
    // The header texts, fonts and alignments live in the tree's header item, not in QHeaderView.
    QTreeWidgetItem *header = ui.treeWidget->headerItem();
    QCOMPARE(header->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(header->text(c), fileHeaders[c]);
        // Qt::AlignLeading is the same as Qt::AlignLeft, so each header sits on the left and is
        // centred vertically.
        QCOMPARE(header->textAlignment(c), int(Qt::AlignLeading | Qt::AlignVCenter));
        QCOMPARE(header->font(c).families().value(0), QStringLiteral("Segoe UI"));
    }
    // The form's default width is 150; homeScreen shows that the constructor widens column 0 to
    // 175.
    QCOMPARE(ui.treeWidget->header()->defaultSectionSize(), 150);
    QVERIFY(ui.treeWidget->header()->stretchLastSection());
    QVERIFY(!ui.treeWidget->header()->isSortIndicatorShown());
    QVERIFY(!ui.treeWidget->header()->isHidden());

    // The second list has two columns without leading blanks, both centred.
    QTreeWidgetItem *header2 = ui.treeWidget_2->headerItem();
    QCOMPARE(header2->columnCount(), 2);
    QCOMPARE(header2->text(0), QStringLiteral("File Name"));
    QCOMPARE(header2->text(1), QStringLiteral("Status"));
    for (int c = 0; c < 2; ++c) {
        QCOMPARE(header2->textAlignment(c), int(Qt::AlignCenter));
        QCOMPARE(header2->font(c).families().value(0), QStringLiteral("Segoe UI"));
    }
    QCOMPARE(ui.treeWidget_2->header()->defaultSectionSize(), 200);
    QVERIFY(ui.treeWidget_2->header()->stretchLastSection());
    QVERIFY(!ui.treeWidget_2->header()->isSortIndicatorShown());

    // Pictures named by the form.
    QVERIFY(samePicture(ui.interfaceImg->pixmap(), QStringLiteral(":/Images/interface -2.png")));
    // The same picture is checked on all three separators in the menu panel.
    for (QLabel *sep : {ui.label, ui.label_2, ui.label_3})
        QVERIFY(samePicture(sep->pixmap(), QStringLiteral(":/Images/Menu_Sep.png")));
    // The scan button's picture is not among the program's; it is never shown.
    QVERIFY(!QFile::exists(QStringLiteral(":/Images/s-1.png")));
}

// These colours are set in the widgets' own palettes by the form, so they hold whatever the style
// or theme in use is.
void tst_MainWindowForm::palettes()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);

    const QPalette img = ui.interfaceImg->palette();
    QCOMPARE(img.color(QPalette::Active, QPalette::WindowText), QColor(185, 185, 185));
    QCOMPARE(img.color(QPalette::Inactive, QPalette::WindowText), QColor(185, 185, 185));
    QCOMPARE(img.color(QPalette::Disabled, QPalette::WindowText), QColor(120, 120, 120));
    // The two trees use 120 grey in all three groups, while interfaceImg uses 185 grey for active
    // and inactive and 120 only for disabled.
    for (QTreeWidget *tree : {ui.treeWidget, ui.treeWidget_2})
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(tree->palette().color(group, QPalette::WindowText), QColor(120, 120, 120));
    // Only the active group is checked for the preview label's white Button, Base and Window
    // colours.
    for (auto role : {QPalette::Button, QPalette::Base, QPalette::Window})
        QCOMPARE(ui.PrvimageLbl->palette().color(QPalette::Active, role), QColor(Qt::white));
}

// Builds a real MainWindow and checks the state its constructor leaves before any file is added.
// Names such as dpiScale, menuVisible and previewScrollArea are read without a window object.
void tst_MainWindowForm::homeScreen()
{
    MainWindow window;
    // With initMain's 96 dpi, the scale must come out at exactly 1.0; every geometry in this file
    // assumes that scale.
    QCOMPARE(dpiScale, 1.0f);
    QCOMPARE(window.size(), QSize(850, 600));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(window.windowFlags() & Qt::CustomizeWindowHint) || (window.windowFlags() & Qt::FramelessWindowHint));
    // The form leaves drops off on the window (see windowAndHeaders), so this is turned on by the
    // constructor.
    QVERIFY(window.acceptDrops());
    QVERIFY(menuVisible);
    QVERIFY(repairArmed);
    QCOMPARE(repairedCount, 0);
    QCOMPARE(checkedCount, 0);
    // Both pointers are null while nothing is being repaired.
    QVERIFY(!pdfRepair);
    QVERIFY(!recoveryThread);

    // Only the home screen's widgets are shown: the background, the title
    // buttons, the menu button with its open panel, the drop area, the add
    // button and the (empty) text line.
    const QSet<QString> shown = {"interfaceImg", "closeBtn", "minimizeBtn", "MenuButton", "widget_2", "helpBtn_2",
                                 "AboutBtn", "updateBtn", "label", "label_2", "label_3", "DragDropLbl", "Addfilebtn",
                                 "TextLbl"};
    // Visibility is asked relative to the window, which is never shown, so isVisibleTo gives the
    // state the constructor set on each widget.
    auto *central = window.findChild<QWidget *>(QStringLiteral("centralWidget"));
    QVERIFY(central);
    QSet<QString> visible;
    // Only direct children of the central widget are collected here. The panel's buttons and
    // labels sit one level lower, so the next loop adds them.
    for (QWidget *w : central->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(&window))
            visible << w->objectName();
    for (QWidget *w : window.findChild<QWidget *>(QStringLiteral("widget_2"))->findChildren<QWidget *>())
        if (w->isVisibleTo(&window))
            visible << w->objectName();
    // Compared as sets, so order does not matter, but any extra or missing visible widget fails.
    QCOMPARE(visible, shown);
    // The preview scroll area is reached through its own variable and must be hidden on the home
    // screen.
    QVERIFY(!previewScrollArea->isVisibleTo(&window));

    auto *clearBtn = window.findChild<QPushButton *>(QStringLiteral("clearBtn"));
    // The clear button is off while the list is empty, as the zero item count below confirms.
    // BackBtn, RepairBtn and the list stay enabled although they are hidden.
    QVERIFY(!clearBtn->isEnabled());
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("BackBtn"))->isEnabled());
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("RepairBtn"))->isEnabled());
    QVERIFY(window.findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->isEnabled());
    for (const char *name : {"SelectAllChkbox", "SelectAllChkbox_2"}) {
        auto *box = window.findChild<QCheckBox *>(QLatin1String(name));
        // Both boxes start Checked even though there are no files yet. Their sheet names three
        // indicator pictures, which stylePicturesExist looks up.
        QCOMPARE(box->checkState(), Qt::Checked);
        QCOMPARE(box->styleSheet(),
                 QStringLiteral("QCheckBox::indicator:checked {image: url(:/Images/img_SelectCheckBox.png);}"
                                "QCheckBox::indicator:unchecked {image: url(:/Images/img_UnSelectCheckBox.png);}"
                                "QCheckBox::indicator:indeterminate {image: url(:/Images/img_PartiallyCheckBox.png);}"));
    }
    auto *tree = window.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QCOMPARE(tree->topLevelItemCount(), 0);
    // 175 here against the form's default section size of 150, so the constructor sets the first
    // column's width.
    QCOMPARE(tree->columnWidth(0), 175);

    // Pairs of object name and expected tooltip, compared as plain text.
    const QList<QPair<const char *, const char *>> tips = {
        {"updateBtn", "Update"}, {"BackBtn", "Back"}, {"MenuButton", "Menu"}, {"AboutBtn", "About"},
        {"closeBtn", "Close"}, {"minimizeBtn", "Minimize"}, {"helpBtn_2", "Help"}};
    for (const auto &tip : tips)
        QCOMPARE(window.findChild<QWidget *>(QLatin1String(tip.first))->toolTip(), QLatin1String(tip.second));

    // The preview's page label sits in its scroll area.
    QCOMPARE(previewScrollArea->geometry(), QRect(330, 150, 501, 351));
    // The scroll area has the same rectangle as PrvimageLbl and holds previewLabel, which starts
    // larger, at 547 by 385, than the 501 by 351 area.
    QCOMPARE(previewScrollArea->widget(), previewLabel);
    QCOMPARE(previewLabel->size(), QSize(547, 385));
    QCOMPARE(previewLabel->backgroundRole(), QPalette::Base);
    QCOMPARE(previewScrollArea->backgroundRole(), QPalette::Dark);
    // With Ignored in both directions, the label's size hint does not bound its size, so the size
    // set on it stands.
    QCOMPARE(previewLabel->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(previewLabel->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
}

// Splits each sheet into its header prefix and the scroll-bar rules after it, and requires the
// scroll-bar rules to be the same in all three sheets.
void tst_MainWindowForm::listStyles()
{
    MainWindow window;
    const QString tree = window.findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->styleSheet();
    const QString tree2 = window.findChild<QTreeWidget *>(QStringLiteral("treeWidget_2"))->styleSheet();
    const QString area = previewScrollArea->styleSheet();

    // The message prints the whole sheet, so a failure shows what the prefix became.
    QVERIFY2(tree.startsWith(QLatin1String(kHeader100)), qPrintable(tree));
    QCOMPARE(tree2, tree);
    QVERIFY2(area.startsWith(QLatin1String(kScrollAreaHeader)), qPrintable(area));
    // Both carry the same scroll-bar style after their header style.
    const QString bars = tree.mid(int(qstrlen(kHeader100)));
    QCOMPARE(area.mid(int(qstrlen(kScrollAreaHeader))), bars);
    // A few selectors for each bar direction, including the page rule that names both directions
    // in one selector.
    for (const char *part : {"QScrollBar:vertical", "QScrollBar::handle:vertical:hover", "QScrollBar::add-line:vertical",
                             "QScrollBar::down-arrow:vertical:pressed", "QScrollBar:horizontal",
                             "QScrollBar::handle:horizontal:pressed", "QScrollBar::right-arrow:horizontal:hover",
                             "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal"})
        QVERIFY2(bars.contains(QLatin1String(part)), part);
    // Every scroll-bar picture comes from the unscaled ScrollBar folder.
    const QStringList urls = styleUrls(bars);
    QCOMPARE(urls.size(), 20); // two backgrounds, six handle and twelve arrow pictures
    // Every one of the 20 must start with this prefix, so a path outside the ScrollBar folder or
    // with another file prefix fails.
    for (const QString &url : urls)
        QVERIFY2(url.startsWith(QLatin1String(":/Images/ScrollBar/scrollbar_")), qPrintable(url));
}

// Walks all descendants of the window, not just direct children, so sheets on the panel buttons
// and the preview area are covered too.
void tst_MainWindowForm::stylePicturesExist()
{
    // A misspelt picture name shows nothing and reports nothing, so every
    // picture that a style sheet of the window names must be a resource.
    MainWindow window;
    QStringList missing;
    // A url written with the ":" resource prefix is looked up among the registered resources, not
    // on disk.
    for (QWidget *w : window.findChildren<QWidget *>())
        for (const QString &url : styleUrls(w->styleSheet()))
            if (!QFile::exists(url))
                missing << w->objectName() + QLatin1Char(':') + url;
    // One line per missing picture, as "objectName:url", so a single run lists all of them.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

// Checks the menu the constructor builds without showing it.
void tst_MainWindowForm::taskbarMenu()
{
    MainWindow window;
    // Takes the first QMenu under the window, whatever its name. A second QMenu could make this
    // pick the wrong one.
    auto *menu = window.findChild<QMenu *>();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 4);
    // The "&" marks the keyboard mnemonic and is part of the text compared.
    QCOMPARE(actions[0]->text(), QStringLiteral("Mi&nimize"));
    QCOMPARE(actions[1]->text(), QStringLiteral("&Restore"));
    QVERIFY(actions[2]->isSeparator());
    QCOMPARE(actions[3]->text(), QStringLiteral("&Quit"));
    // Sized before it is ever shown, so that it can be placed by its height.
    QVERIFY(menu->height() > 0);
    // Built but not yet shown: the check above needs a height even though the menu is hidden.
    QVERIFY(!menu->isVisible());
}

// The working folder is made under TMPDIR, which init() pointed at tmp, and is named with the
// effective user id, for example ".../QLMVTZ-1000/" for user 1000.
void tst_MainWindowForm::workingFolder()
{
    // The expected value ends with "/" because workFolder and outputFolder are compared with that
    // slash included.
    const QString work = tmp.path() + QStringLiteral("/QLMVTZ-%1/").arg(::geteuid());
    // Clears what an earlier window may have made, so this window has to create the folder itself.
    QDir(work).removeRecursively();
    {
        MainWindow window;
        QCOMPARE(workFolder, work);
        QCOMPARE(outputFolder, work);
        // lstat does not follow links, so a symbolic link in the folder's place would fail the
        // S_ISDIR check.
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(work).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // Only the permission bits are kept, and they must be exactly owner read, write and
        // search, with nothing for group or others.
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
    // A second window finds the folder and leaves what is in it.
    QFile leftover(work + QStringLiteral("Repaired_x_2024-01-01 10-00-00.pdf"));
    // The block above has ended, so the first window is destroyed before this file is written.
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    // A second window is built with the folder already there and a file inside it.
    MainWindow again;
    // The file must survive the second window's constructor, and workFolder must give the same
    // path again.
    QVERIFY(leftover.exists());
    QCOMPARE(workFolder, work);
}

// Each row sets up one case for the folder named Korvane with the effective user id under TMPDIR.
// The removed column says whether the qlmvtz.exe inside it must be gone after a window is built.
void tst_MainWindowForm::installerLeftover_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    // The only row in which the file is expected to be deleted.
    QTest::newRow("private folder: removed") << "private" << true;
    QTest::newRow("no folder: nothing to do") << "missing" << false;
    // The temporary folder is shared: only the user's own private folder is
    // touched, never a planted link or a folder open to others.
    QTest::newRow("link to elsewhere: left alone") << "link" << false;
    QTest::newRow("folder open to others: left alone") << "open" << false;
}

void tst_MainWindowForm::installerLeftover()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    // Each row gets its own empty folder as TMPDIR, so no row sees another row's files or the
    // working folder made under tmp.
    QTemporaryDir local;
    QVERIFY(local.isValid());
    qputenv("TMPDIR", QFile::encodeName(local.path()));
    // The same user-id suffix as the working folder, made with the same geteuid call.
    const QString korvane = local.path() + QStringLiteral("/Korvane-%1").arg(::geteuid());
    const QString elsewhere = local.path() + QStringLiteral("/elsewhere");
    QString leftover;
    if (kind == QLatin1String("private") || kind == QLatin1String("open")) {
        QVERIFY(QDir().mkdir(korvane));
        // chmod sets the mode exactly without the umask, so "private" gives 0700 and "open" gives
        // 0777.
        QVERIFY(::chmod(QFile::encodeName(korvane).constData(), kind == QLatin1String("private") ? 0700 : 0777) == 0);
        leftover = korvane + QStringLiteral("/qlmvtz.exe");
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QFile::link(elsewhere, korvane));
        leftover = elsewhere + QStringLiteral("/qlmvtz.exe");
    }
    // For "missing", no folder or file is made, leftover stays empty and the existence check after
    // the window is skipped.
    if (!leftover.isEmpty()) {
        QFile f(leftover);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is closed when f goes out of scope at the end of this block, before the window
        // is built.
        f.write("old installer");
    }
    // A file of another name stays in every case.
    if (kind == QLatin1String("private")) {
        // Opening for writing creates an empty file. It must survive the cleanup, so only the
        // qlmvtz.exe name may be removed.
        QFile other(korvane + QStringLiteral("/pvdq.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }

    // The cleanup under test happens while this constructor runs.
    MainWindow window;
    if (!leftover.isEmpty())
        QCOMPARE(!QFile::exists(leftover), removed);
    if (kind == QLatin1String("private"))
        QVERIFY(QFile::exists(korvane + QStringLiteral("/pvdq.txt")));
    // Points TMPDIR back at the shared folder. A failed check above returns early and skips this,
    // but init() sets it again before the next test.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
}

// QTEST_MAIN calls initMain before the application object is made, so QT_FONT_DPI is set by the
// time fonts and the scale are worked out.
QTEST_MAIN(tst_MainWindowForm)
#include "tst_mainwindow_form.moc"
