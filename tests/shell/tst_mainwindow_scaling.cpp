// Display scaling of the main window on faked screens, and the scaling rule
// the dialogs share.
//
// The screen's resolution is fixed when the application starts, so each
// resolution runs in a child copy of this test binary (QT_FONT_DPI=N on the
// offscreen platform) that builds the main window and reports what it shows
// as JSON; the test cases compare those reports.

#include "dialogscale.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appstate.h"
#include "pictureresources.h"

#include "testsupport.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>

namespace {

const char kReportVariable[] = "PELLUMBRA_SCALING_REPORT";

const QStringList kScaledWidgets = {
    "closeBtn", "minimizeBtn", "MenuButton", "BackBtn", "widget_2", "DragDropLbl", "Addfilebtn", "selectBtn",
    "RepairBtn", "SaveBtn", "updateBtn", "AboutBtn", "helpBtn_2", "label", "label_2", "label_3",
    "SelectAllChkbox", "SelectAllChkbox_2", "treeWidget", "treeWidget_2", "PrvimageLbl", "PrevTxtLbl",
    "PrevTxtLbl_2", "PrvsBtn", "NxtBtn", "progressBar", "stopBtn", "FilecountLbl", "widget", "SerialLbl"};
const QStringList kFixedWidgets = {"centralWidget", "frame", "scanBtn", "clearBtn", "TextLbl"};
const QStringList kStyled = {
    "closeBtn", "minimizeBtn", "BackBtn", "MenuButton", "AboutBtn", "updateBtn", "helpBtn_2", "Addfilebtn",
    "selectBtn", "RepairBtn", "PrvsBtn", "NxtBtn", "stopBtn", "SaveBtn", "SelectAllChkbox", "SelectAllChkbox_2",
    "treeWidget", "treeWidget_2"};
const QStringList kSets = {"125 dpi", "150 dpi", "175 dpi", "200 dpi"};

QJsonArray rectJson(const QRect &r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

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
    auto same = [&image](const QString &path) {
        const QImage candidate = QPixmap(path).toImage();
        return !candidate.isNull() && candidate == image;
    };
    if (image.isNull())
        return QStringLiteral("none");
    if (same(QStringLiteral(":/Images/") + name))
        return QStringLiteral("1.0");
    for (const QString &set : kSets)
        if (same(QStringLiteral(":/Images/") + set + QLatin1Char('/') + name))
            return set;
    return QStringLiteral("none");
}

// The child's side: build the window on this screen and report.
int writeReport(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerPictureResources();
    MainWindow window;

    QJsonObject report;
    report[QStringLiteral("scale")] = double(dpiScale);
    report[QStringLiteral("window")] = QJsonArray{window.width(), window.height()};
    auto *background = window.findChild<QLabel *>(QStringLiteral("interfaceImg"));
    report[QStringLiteral("background")] = QJsonArray{background->width(), background->height()};
    report[QStringLiteral("backgroundSet")] = pictureSetOf(background->pixmap(), QStringLiteral("interface -2.png"));
    QJsonArray separators;
    for (const char *name : {"label", "label_2", "label_3"})
        separators.append(pictureSetOf(window.findChild<QLabel *>(QLatin1String(name))->pixmap(), QStringLiteral("Menu_Sep.png")));
    report[QStringLiteral("separatorSets")] = separators;

    QJsonObject geometries;
    for (const QString &name : kScaledWidgets + kFixedWidgets)
        geometries[name] = rectJson(window.findChild<QWidget *>(name)->geometry());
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
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (QWidget *w : window.findChildren<QWidget *>()) {
        auto it = url.globalMatch(w->styleSheet());
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            if (!QFile::exists(path))
                missing.append(w->objectName() + QLatin1Char(':') + path);
        }
    }
    report[QStringLiteral("missing")] = missing;

    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

QString titleStyle(const QString &set, const QString &normal, const QString &hover, bool white)
{
    const QString c = white ? QStringLiteral("color:#ffffff") : QString();
    return QStringLiteral("QPushButton{border:none;}QPushButton{border-image: url(://Images//%1//%2.png);%4}"
                          "QPushButton:pressed { border-image: url(://Images//%1//%2.png);%4}"
                          "QPushButton:hover { border-image: url(://Images//%1//%3.png);%4}")
        .arg(set, normal, hover, c);
}

} // namespace

class tst_MainWindowScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void screens_data();
    void screens();
    void everyWidgetScaledOnce_data();
    void everyWidgetScaledOnce();
    void setStyles_data();
    void setStyles();
    void unsetFactorsKeepTheForm_data();
    void unsetFactorsKeepTheForm();

    void productRule_data();
    void productRule();
    void pictureSets_data();
    void pictureSets();
    void dialogRule();

private:
    QJsonObject reportFor(int dpi) const { return reports.value(dpi); }
    QMap<int, QJsonObject> reports;
    QTemporaryDir tmp;
};

void tst_MainWindowScaling::initTestCase()
{
    QVERIFY(tmp.isValid());
    QString error;
    reports = testsupport::reportsAtDpis(kReportVariable, {96, 100, 120, 144, 168, 192, 240},
                                         {QStringLiteral("TMPDIR=") + tmp.path()}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_MainWindowScaling::screens_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("column0");
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<QRect>("scrollArea");
    QTest::addColumn<QRect>("repairBtn");

    QTest::newRow("96: the form as drawn") << 96 << 1.0 << QSize(850, 600) << 175 << "1.0"
                                           << QRect(330, 150, 501, 351) << QRect(735, 540, 96, 29);
    // 100/96 in single precision is just under 1.0417, so 96 becomes 99 and
    // 600 becomes 624, and no set matches.
    QTest::newRow("100: inexact factor truncates") << 100 << 1.0416666269302368 << QSize(885, 624) << 175 << "1.0"
                                                   << QRect(343, 156, 521, 365) << QRect(765, 562, 99, 30);
    QTest::newRow("120: 1.25 set") << 120 << 1.25 << QSize(1062, 750) << 200 << "125 dpi"
                                   << QRect(412, 187, 626, 438) << QRect(918, 675, 120, 36);
    QTest::newRow("144: 1.5 set") << 144 << 1.5 << QSize(1275, 900) << 220 << "150 dpi"
                                  << QRect(495, 225, 751, 526) << QRect(1102, 810, 144, 43);
    // The 1.75 step sets no column width: the constructor's 175 stays.
    QTest::newRow("168: 1.75 set keeps column") << 168 << 1.75 << QSize(1487, 1050) << 175 << "175 dpi"
                                                << QRect(577, 262, 876, 614) << QRect(1286, 945, 168, 50);
    QTest::newRow("192: 2.0 set") << 192 << 2.0 << QSize(1700, 1200) << 250 << "200 dpi"
                                  << QRect(660, 300, 1002, 702) << QRect(1470, 1080, 192, 58);
    // Exact, but not a set factor.
    QTest::newRow("240: 2.5 has no set") << 240 << 2.5 << QSize(2125, 1500) << 175 << "1.0"
                                         << QRect(825, 375, 1252, 877) << QRect(1837, 1350, 240, 72);
}

void tst_MainWindowScaling::screens()
{
    QFETCH(int, dpi);
    QFETCH(double, scale);
    QFETCH(QSize, window);
    QFETCH(int, column0);
    QFETCH(QString, pictures);
    QFETCH(QRect, scrollArea);
    QFETCH(QRect, repairBtn);

    const QJsonObject r = reportFor(dpi);
    QVERIFY(!r.isEmpty());
    QCOMPARE(r[QStringLiteral("scale")].toDouble(), scale);
    const QJsonArray size = r[QStringLiteral("window")].toArray();
    QCOMPARE(QSize(size[0].toInt(), size[1].toInt()), window);
    const QJsonArray background = r[QStringLiteral("background")].toArray();
    QCOMPARE(QSize(background[0].toInt(), background[1].toInt()), window);
    QCOMPARE(r[QStringLiteral("column0")].toInt(), column0);
    QCOMPARE(r[QStringLiteral("backgroundSet")].toString(), pictures);
    for (const QJsonValue &v : r[QStringLiteral("separatorSets")].toArray())
        QCOMPARE(v.toString(), pictures);
    const QJsonObject g = r[QStringLiteral("geometry")].toObject();
    QCOMPARE(jsonRect(g[QStringLiteral("previewScrollArea")]), scrollArea);
    QCOMPARE(jsonRect(g[QStringLiteral("RepairBtn")]), repairBtn);
    QVERIFY2(r[QStringLiteral("missing")].toArray().isEmpty(),
             QJsonDocument(r[QStringLiteral("missing")].toArray()).toJson().constData());
}

void tst_MainWindowScaling::everyWidgetScaledOnce_data()
{
    QTest::addColumn<int>("dpi");
    for (int dpi : {100, 120, 168, 240})
        QTest::addRow("%d dpi", dpi) << dpi;
}

void tst_MainWindowScaling::everyWidgetScaledOnce()
{
    QFETCH(int, dpi);
    const QJsonObject r = reportFor(dpi);
    const double s = r[QStringLiteral("scale")].toDouble();
    const QJsonObject g = r[QStringLiteral("geometry")].toObject();

    QMainWindow plain;
    Ui_MainWindow form;
    form.setupUi(&plain);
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
    QVERIFY(qAbs(serial.center().x() - serialDrawn.center().x()) <= 1);
    QVERIFY(serial.width() >= serialDrawn.width());
    QCOMPARE(previous.size(), scaled(plain.findChild<QWidget *>(QStringLiteral("PrvsBtn"))->geometry()).size());
    QCOMPARE(next.size(), scaled(plain.findChild<QWidget *>(QStringLiteral("NxtBtn"))->geometry()).size());
    // As far from the counter as the form has them.
    QCOMPARE(serial.left() - previous.right(), serialDrawn.left() - scaled(plain.findChild<QWidget *>(QStringLiteral("PrvsBtn"))->geometry()).right());
    QCOMPARE(next.left() - serial.right(), scaled(plain.findChild<QWidget *>(QStringLiteral("NxtBtn"))->geometry()).left() - serialDrawn.right());
    for (const QString &name : {QStringLiteral("frame"), QStringLiteral("scanBtn"), QStringLiteral("clearBtn"),
                                QStringLiteral("TextLbl")}) {
        QVERIFY2(jsonRect(g[name]) == plain.findChild<QWidget *>(name)->geometry(), qPrintable(name));
    }
    QCOMPARE(jsonRect(g[QStringLiteral("previewLabel")]), scaled(QRect(0, 0, 547, 385)));
}

void tst_MainWindowScaling::setStyles_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("set");
    QTest::addColumn<int>("indicator");
    QTest::addColumn<bool>("white");
    QTest::newRow("1.25: no text colour on the title buttons") << 120 << "125 dpi" << 20 << false;
    QTest::newRow("1.5") << 144 << "150 dpi" << 24 << true;
    QTest::newRow("1.75") << 168 << "175 dpi" << 28 << true;
    QTest::newRow("2.0") << 192 << "200 dpi" << 32 << true;
}

void tst_MainWindowScaling::setStyles()
{
    QFETCH(int, dpi);
    QFETCH(QString, set);
    QFETCH(int, indicator);
    QFETCH(bool, white);

    const QJsonObject style = reportFor(dpi)[QStringLiteral("style")].toObject();
    auto sheet = [&](const char *name) { return style[QLatin1String(name)].toString(); };

    QCOMPARE(sheet("closeBtn"), titleStyle(set, "close-1", "close-2", white));
    QCOMPARE(sheet("minimizeBtn"), titleStyle(set, "minimize-1", "minimize-2", white));
    QCOMPARE(sheet("BackBtn"), titleStyle(set, "back-1", "back-2", white));
    QCOMPARE(sheet("MenuButton"), titleStyle(set, "Menu", "MenuRed", white));
    QCOMPARE(sheet("AboutBtn"), titleStyle(set, "about-1", "about-2", white));
    QCOMPARE(sheet("helpBtn_2"), titleStyle(set, "help-1", "help-2", white));
    QCOMPARE(sheet("updateBtn"),
             titleStyle(set, "update-1", "update-2", white)
                 + QStringLiteral("QPushButton:disabled { border-image: url(://Images//%1//update-3.png);%2}")
                       .arg(set, white ? QStringLiteral("color:#ffffff") : QString()));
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
    QVERIFY(!sheet("treeWidget").mid(header.size()).contains(set));
    QVERIFY(sheet("previewScrollArea").startsWith(QStringLiteral("QHeaderView::section{background-color: rgb(255,255,255);")));
}

void tst_MainWindowScaling::unsetFactorsKeepTheForm_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("100") << 100;
    QTest::newRow("240") << 240;
}

void tst_MainWindowScaling::unsetFactorsKeepTheForm()
{
    QFETCH(int, dpi);
    const QJsonObject style = reportFor(dpi)[QStringLiteral("style")].toObject();

    QMainWindow plain;
    Ui_MainWindow form;
    form.setupUi(&plain);
    // Picture buttons keep the form's styles; the lists and the preview area
    // keep the toolkit's own look.
    for (const char *name : {"closeBtn", "RepairBtn", "stopBtn", "SaveBtn", "Addfilebtn", "updateBtn"})
        QCOMPARE(style[QLatin1String(name)].toString(), plain.findChild<QWidget *>(QLatin1String(name))->styleSheet());
    QCOMPARE(style[QStringLiteral("treeWidget")].toString(), QString());
    QCOMPARE(style[QStringLiteral("treeWidget_2")].toString(), QString());
    QCOMPARE(style[QStringLiteral("previewScrollArea")].toString(), QString());
    QVERIFY(style[QStringLiteral("SelectAllChkbox")].toString().contains(QStringLiteral("url(:/Images/img_SelectCheckBox.png)")));
}

void tst_MainWindowScaling::productRule_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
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
    QCOMPARE(scaledPixels(value, scaleFromDpi(dpi)), expected);
}

void tst_MainWindowScaling::pictureSets_data()
{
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
    registerPictureResources();
    QVERIFY2(QFile::exists(path), qPrintable(path));
}

void tst_MainWindowScaling::dialogRule()
{
    const float saved = dpiScale;
    QDialog dialog;
    auto *a = new QLabel(&dialog);
    a->setGeometry(-10, 7, 100, 33);
    auto *b = new QLabel(&dialog);
    b->setGeometry(20, 30, 96, 25);

    // At exactly 1.0 nothing changes and the size stays free.
    dpiScale = 1.0f;
    QVERIFY(!applyDialogScale(&dialog, 431, 165, {a, b}));
    QCOMPARE(a->geometry(), QRect(-10, 7, 100, 33));
    QCOMPARE(dialog.minimumSize(), QSize(0, 0));

    // Otherwise the size is fixed and each listed widget scaled once, in
    // place; a null entry is passed over.
    dpiScale = 1.25f;
    QVERIFY(applyDialogScale(&dialog, 431, 165, {a, nullptr, b}));
    QCOMPARE(dialog.minimumSize(), QSize(538, 206));
    QCOMPARE(dialog.maximumSize(), QSize(538, 206));
    QCOMPARE(a->geometry(), QRect(-12, 8, 125, 41));
    QCOMPARE(b->geometry(), QRect(25, 37, 120, 31));
    dpiScale = saved;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kReportVariable))
        return writeReport(argc, argv);
    QApplication app(argc, argv);
    tst_MainWindowScaling test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_scaling.moc"
