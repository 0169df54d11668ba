// The page preview on the results screen, with copies repaired for real:
// each click renders through the kit at 50 dpi times the display scale into
// preview.jpeg, the label shows that page, the page buttons step through the
// copy, and every click brings the save controls in line with the ticks.
//
// The scale is fixed by the screen when the application starts: the preview
// at each scale runs in a child copy of this test on a faked screen, which
// reports what it showed.

#include "resultsscreen.h"

#include "appstate.h"
#include "mainwindow.h"
#include "pictureresources.h"
#include "waitdialog.h"

#include "testsupport.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>

using namespace resultstest;

namespace {

// Counts wait boxes as they come up and notes whether each was modal.
class WaitBoxWatch : public QObject
{
public:
    WaitBoxWatch() { qApp->installEventFilter(this); }
    ~WaitBoxWatch() override { qApp->removeEventFilter(this); }

    int shown = 0;
    bool allModal = true;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<WaitDialog *>(object)) {
                ++shown;
                allModal = allModal && box->isModal();
            }
        }
        return false;
    }
};

// Pixel size of a page of `points` at 50 dpi.
int at50dpi(int points)
{
    return points * 50 / 72;
}

bool closeColour(QRgb shown, const QColor &expected)
{
    return qAbs(qRed(shown) - expected.red()) < 24 && qAbs(qGreen(shown) - expected.green()) < 24
           && qAbs(qBlue(shown) - expected.blue()) < 24;
}

// Page sizes are multiples of 72 * 2 / 50 points, so at 50 dpi each is a
// whole number of pixels and every page of a copy has its own size.
const QList<PageSpec> kOnePage = {{360, 180, QColor(230, 200, 20)}};
const QList<PageSpec> kThreePages = {{144, 216, QColor(220, 30, 30)},
                                     {288, 144, QColor(30, 160, 40)},
                                     {216, 288, QColor(40, 60, 220)}};

const char kReportVariable[] = "PELLUMBRA_PREVIEW_REPORT";

// An 8 x 10 inch page: whole pixels at 50 dpi times each factor.
const QList<PageSpec> kLetterish = {{576, 720, QColor(30, 160, 40)}};

// The child's side: preview the page on this screen and report the picture
// and the pane it is shown in.
int writeReport(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerPictureResources();
    ResultsScreen screen;
    const QString page = screen.source(QStringLiteral("page.pdf"), makePdf(kLetterish));
    if (!screen.repair({page}))
        return 1;
    screen.clickRow(0);
    const QPixmap shown = previewLabel->pixmap();
    const QSize view = previewScrollArea->size();
    const QJsonObject report{{QStringLiteral("scale"), double(dpiScale)},
                             {QStringLiteral("picture"), QJsonArray{shown.width(), shown.height()}},
                             {QStringLiteral("file"), QJsonArray{QImage(previewImagePath).width(), QImage(previewImagePath).height()}},
                             {QStringLiteral("view"), QJsonArray{view.width(), view.height()}}};
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

class tst_Preview : public QObject
{
    Q_OBJECT

private slots:
    void pagesOfRepairedCopies();
    void junkRowRendersNothing();
    void saveControlsFollowTicks_data();
    void saveControlsFollowTicks();
    void clickBeforeResultsDoesNothing();
    void rowWithoutPageCountShowsNothing();
    void pageThatFailsShowsNoOldPicture_data();
    void pageThatFailsShowsNoOldPicture();
    void checkBoxClickMakesRowCurrent();
    void pictureGrowsWithTheScale_data();
    void pictureGrowsWithTheScale();

private:
    QMap<int, QJsonObject> scaleReports;

    // The label's picture: the page of `spec` at 50 dpi, in its colour.
    static bool showsPage(const PageSpec &spec, QString *why)
    {
        const QPixmap shown = previewLabel->pixmap();
        const QSize expected(at50dpi(spec.width), at50dpi(spec.height));
        if (shown.isNull()) {
            *why = QStringLiteral("no picture");
            return false;
        }
        if (qAbs(shown.width() - expected.width()) > 1 || qAbs(shown.height() - expected.height()) > 1) {
            *why = QStringLiteral("picture %1x%2, page at 50 dpi %3x%4")
                       .arg(shown.width())
                       .arg(shown.height())
                       .arg(expected.width())
                       .arg(expected.height());
            return false;
        }
        const QImage image = shown.toImage();
        const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
        if (!closeColour(middle, spec.fill)) {
            *why = QStringLiteral("middle pixel %1, page colour %2")
                       .arg(QColor(middle).name(), spec.fill.name());
            return false;
        }
        // What the label shows is what the kit wrote.
        if (QImage(previewImagePath).size() != shown.size()) {
            *why = QStringLiteral("label and preview.jpeg differ");
            return false;
        }
        return true;
    }
};

void tst_Preview::pagesOfRepairedCopies()
{
    ResultsScreen screen;
    const QString one = screen.source(QStringLiteral("one.pdf"), makePdf(kOnePage));
    const QString three = screen.source(QStringLiteral("three.pdf"), makePdf(kThreePages));
    QVERIFY(screen.repair({one, three}));
    QCOMPARE(screen.results()->topLevelItem(0)->text(1), QStringLiteral("Repaired"));
    QCOMPARE(screen.results()->topLevelItem(1)->text(1), QStringLiteral("Repaired"));

    QPushButton *prev = screen.button("PrvsBtn");
    QPushButton *next = screen.button("NxtBtn");
    auto *serial = screen.widget<QLabel>("SerialLbl");
    QString why;

    // One page: nowhere to go.
    WaitBoxWatch watch;
    screen.clickRow(0);
    QCOMPARE(watch.shown, 1);
    QVERIFY(watch.allModal);
    QVERIFY2(showsPage(kOnePage.at(0), &why), qPrintable(why));
    QCOMPARE(previewImagePath, workFilePath(QStringLiteral("preview.jpeg")));
    QVERIFY(prev->isVisible() && next->isVisible() && serial->isVisible());
    QVERIFY(previewScrollArea->isVisible());
    QVERIFY(!prev->isEnabled());
    QVERIFY(!next->isEnabled());
    QCOMPARE(serial->text(), QStringLiteral("1 / 1"));
    // The box is gone once the page is up.
    QVERIFY(screen.window->findChildren<WaitDialog *>().isEmpty());

    // A second row replaces the first copy.
    screen.clickRow(1);
    QVERIFY2(showsPage(kThreePages.at(0), &why), qPrintable(why));
    QCOMPARE(serial->text(), QStringLiteral("1 / 3"));
    QVERIFY(!prev->isEnabled());
    QVERIFY(next->isEnabled());

    QTest::mouseClick(next, Qt::LeftButton);
    QVERIFY2(showsPage(kThreePages.at(1), &why), qPrintable(why));
    QCOMPARE(serial->text(), QStringLiteral("2 / 3"));
    QVERIFY(prev->isEnabled() && next->isEnabled());

    QTest::mouseClick(next, Qt::LeftButton);
    QVERIFY2(showsPage(kThreePages.at(2), &why), qPrintable(why));
    QCOMPARE(serial->text(), QStringLiteral("3 / 3"));
    QVERIFY(!next->isEnabled());
    QVERIFY(prev->isEnabled());

    QTest::mouseClick(prev, Qt::LeftButton);
    QVERIFY2(showsPage(kThreePages.at(1), &why), qPrintable(why));
    QCOMPARE(serial->text(), QStringLiteral("2 / 3"));
    QVERIFY(prev->isEnabled() && next->isEnabled());

    // Every render had its box, and none is left behind.
    QCOMPARE(watch.shown, 5);
    QVERIFY(screen.window->findChildren<WaitDialog *>().isEmpty());

    // Previewing never opens the copy up to others.
    const QFileInfo copy(workFilePath(repairedNames.at(1)));
    QVERIFY(copy.exists());
    QVERIFY(!(copy.permissions() & (QFile::ReadGroup | QFile::ReadOther)));
}

void tst_Preview::junkRowRendersNothing()
{
    ResultsScreen screen;
    const QString three = screen.source(QStringLiteral("three.pdf"), makePdf(kThreePages));
    const QString junk = screen.source(QStringLiteral("junk.pdf"), QByteArray("not a PDF, and nothing in it looks like one\n"));
    QVERIFY(screen.repair({three, junk}));
    QCOMPARE(screen.results()->topLevelItem(1)->text(1), QStringLiteral("Junk File"));

    screen.clickRow(0);
    QTest::mouseClick(screen.button("NxtBtn"), Qt::LeftButton);
    const qint64 shownKey = previewLabel->pixmap().cacheKey();
    const QByteArray picture = [] {
        QFile f(previewImagePath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!picture.isEmpty());

    // The user unticks the repaired row; the Save button has not caught up.
    screen.results()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QVERIFY(screen.button("SaveBtn")->isEnabled());

    WaitBoxWatch watch;
    QMetaObject::invokeMethod(screen.window.get(), "OnTreeItemClicked",
                              Q_ARG(QTreeWidgetItem *, screen.results()->topLevelItem(1)), Q_ARG(int, 0));
    QCOMPARE(watch.shown, 0);
    QCOMPARE(previewLabel->pixmap().cacheKey(), shownKey);
    QFile f(previewImagePath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), picture);
    // The page resets to 1 against the last total; the save controls follow
    // the ticks: nothing ticked, nothing to save.
    QCOMPARE(screen.widget<QLabel>("SerialLbl")->text(), QStringLiteral("1 / 3"));
    QVERIFY(!screen.button("SaveBtn")->isEnabled());
    QCOMPARE(screen.widget<QCheckBox>("SelectAllChkbox")->checkState(), Qt::Unchecked);
}

void tst_Preview::saveControlsFollowTicks_data()
{
    QTest::addColumn<QList<bool>>("ticks");
    QTest::addColumn<bool>("saveEnabled");
    QTest::addColumn<Qt::CheckState>("selectAll");

    QTest::newRow("none ticked: nothing to save") << QList<bool>{false, false, false} << false << Qt::Unchecked;
    QTest::newRow("some ticked") << QList<bool>{true, false, true} << true << Qt::PartiallyChecked;
    QTest::newRow("one ticked, the clicked row not") << QList<bool>{false, true, false} << true
                                                     << Qt::PartiallyChecked;
    QTest::newRow("all ticked") << QList<bool>{true, true, true} << true << Qt::Checked;
}

void tst_Preview::saveControlsFollowTicks()
{
    QFETCH(QList<bool>, ticks);
    QFETCH(bool, saveEnabled);
    QFETCH(Qt::CheckState, selectAll);

    ResultsScreen screen;
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << screen.source(QStringLiteral("f%1.pdf").arg(i), makePdf(kOnePage));
    QVERIFY(screen.repair(files));

    // Start from the opposite of what the ticks call for, so the click shows.
    screen.button("SaveBtn")->setEnabled(!saveEnabled);
    for (int i = 0; i < 3; ++i)
        screen.results()->topLevelItem(i)->setCheckState(0, ticks.at(i) ? Qt::Checked : Qt::Unchecked);

    screen.clickRow(0);
    QCOMPARE(screen.button("SaveBtn")->isEnabled(), saveEnabled);
    QCOMPARE(screen.widget<QCheckBox>("SelectAllChkbox")->checkState(), selectAll);
}

void tst_Preview::clickBeforeResultsDoesNothing()
{
    ResultsScreen screen;
    QVERIFY(screen.repair({screen.source(QStringLiteral("three.pdf"), makePdf(kThreePages))}));

    // As on the repair screen: rows are there, the results are not up yet.
    resultsShown = false;
    screen.results()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    WaitBoxWatch watch;
    QMetaObject::invokeMethod(screen.window.get(), "OnTreeItemClicked",
                              Q_ARG(QTreeWidgetItem *, screen.results()->topLevelItem(0)), Q_ARG(int, 0));
    QCOMPARE(watch.shown, 0);
    QVERIFY(!QFile::exists(workFilePath(QStringLiteral("preview.jpeg"))));
    QVERIFY(previewLabel->pixmap().isNull());
    QVERIFY(!screen.widget<QLabel>("SerialLbl")->isVisible());
    QVERIFY(!screen.button("NxtBtn")->isVisible());
    // The save controls are left as they were.
    QVERIFY(screen.button("SaveBtn")->isEnabled());
}

void tst_Preview::rowWithoutPageCountShowsNothing()
{
    ResultsScreen screen;
    const QString one = screen.source(QStringLiteral("one.pdf"), makePdf(kOnePage));
    const QString three = screen.source(QStringLiteral("three.pdf"), makePdf(kThreePages));
    QVERIFY(screen.repair({one, three}));

    screen.clickRow(0);
    QVERIFY(!previewLabel->pixmap().isNull());

    // The engine left no entry for the second row: its copy is unknown, so
    // neither the first copy's pages nor anything else are shown.
    pageCounts.removeLast();
    WaitBoxWatch watch;
    screen.clickRow(1);
    QCOMPARE(watch.shown, 0);
    QVERIFY(previewLabel->pixmap().isNull());
    QVERIFY(!screen.button("NxtBtn")->isVisible());
    QVERIFY(!screen.button("PrvsBtn")->isVisible());
    QVERIFY(!screen.widget<QLabel>("SerialLbl")->isVisible());
}

void tst_Preview::pageThatFailsShowsNoOldPicture_data()
{
    QTest::addColumn<QString>("step"); // what is asked of the preview once the copy is gone
    QTest::addColumn<QString>("counter");
    QTest::newRow("next page") << "next" << "2 / 3";
    QTest::newRow("previous page") << "previous" << "1 / 3";
    QTest::newRow("another row") << "row" << "1 / 3";
}

// A page the kit cannot draw (here: its copy is gone from under it) shows an
// empty pane with a line that says so, never the page shown before it under
// the new counter.
void tst_Preview::pageThatFailsShowsNoOldPicture()
{
    QFETCH(QString, step);
    QFETCH(QString, counter);
    ResultsScreen screen;
    const QString one = screen.source(QStringLiteral("one.pdf"), makePdf(kOnePage));
    const QString three = screen.source(QStringLiteral("three.pdf"), makePdf(kThreePages));
    QVERIFY(screen.repair({one, three}));

    QString why;
    screen.clickRow(step == QLatin1String("row") ? 0 : 1);
    if (step == QLatin1String("previous"))
        QTest::mouseClick(screen.button("NxtBtn"), Qt::LeftButton);
    QVERIFY2(!previewLabel->pixmap().isNull(), "no page was shown to begin with");

    QVERIFY(QFile::remove(workFilePath(repairedNames.at(1))));
    if (step == QLatin1String("next"))
        QTest::mouseClick(screen.button("NxtBtn"), Qt::LeftButton);
    else if (step == QLatin1String("previous"))
        QTest::mouseClick(screen.button("PrvsBtn"), Qt::LeftButton);
    else
        screen.clickRow(1);

    QVERIFY2(previewLabel->pixmap().isNull(), "an older page is still shown");
    QCOMPARE(previewLabel->text(), QStringLiteral("This page cannot be shown."));
    QVERIFY(previewLabel->isVisible());
    QVERIFY(!QFile::exists(previewImagePath));
    QCOMPARE(screen.widget<QLabel>("SerialLbl")->text(), counter);
    QVERIFY(screen.window->findChildren<WaitDialog *>().isEmpty());

    // A page that draws again replaces the line.
    if (step == QLatin1String("row")) {
        screen.clickRow(0);
        QVERIFY2(showsPage(kOnePage.at(0), &why), qPrintable(why));
        QVERIFY(previewLabel->text().isEmpty());
    }
}

void tst_Preview::checkBoxClickMakesRowCurrent()
{
    ResultsScreen screen;
    const QString one = screen.source(QStringLiteral("one.pdf"), makePdf(kOnePage));
    const QString three = screen.source(QStringLiteral("three.pdf"), makePdf(kThreePages));
    QVERIFY(screen.repair({one, three}));
    QTreeWidget *tree = screen.results();
    screen.clickRow(0);
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));

    // A click on the second row's check box: the row is unticked, previewed
    // and highlighted, so the highlight names the file the preview shows.
    QTreeWidgetItem *second = tree->topLevelItem(1);
    const QRect rect = tree->visualItemRect(second);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = rect;
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QVERIFY(rect.contains(box.center()));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    QCOMPARE(second->checkState(0), Qt::Unchecked);
    QString why;
    QVERIFY2(showsPage(kThreePages.at(0), &why), qPrintable(why));
    QCOMPARE(tree->currentItem(), second);
    QVERIFY(second->isSelected());
    QVERIFY(!tree->topLevelItem(0)->isSelected());
    QCOMPARE(screen.widget<QLabel>("SerialLbl")->text(), QStringLiteral("1 / 3"));
}

void tst_Preview::pictureGrowsWithTheScale_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("96: 50 dpi") << 96 << 1.0 << QSize(400, 500);
    QTest::newRow("110 draws at 1.25") << 110 << 1.25 << QSize(500, 625);
    QTest::newRow("120") << 120 << 1.25 << QSize(500, 625);
    QTest::newRow("144") << 144 << 1.5 << QSize(600, 750);
    QTest::newRow("168") << 168 << 1.75 << QSize(700, 875);
    QTest::newRow("192: 100 dpi") << 192 << 2.0 << QSize(800, 1000);
    QTest::newRow("288 draws at 2.0") << 288 << 2.0 << QSize(800, 1000);
}

void tst_Preview::pictureGrowsWithTheScale()
{
    QFETCH(int, dpi);
    QFETCH(double, scale);
    QFETCH(QSize, picture);

    // One child per screen, for all rows at once.
    if (scaleReports.isEmpty()) {
        // A temporary folder that exists: the one an earlier test pointed
        // TMPDIR at has gone with it.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QString error;
        scaleReports = testsupport::reportsAtDpis(kReportVariable, {96, 110, 120, 144, 168, 192, 288},
                                                  {QStringLiteral("TMPDIR=") + tmp.path()}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const QJsonObject r = scaleReports.value(dpi);
    auto size = [](const QJsonValue &v) { return QSize(v.toArray().at(0).toInt(), v.toArray().at(1).toInt()); };
    QCOMPARE(r[QStringLiteral("scale")].toDouble(), scale);
    QCOMPARE(size(r[QStringLiteral("file")]), picture);
    QCOMPARE(size(r[QStringLiteral("picture")]), picture);

    // The page takes the same share of its pane as at 96 dpi: as readable
    // on a large screen as on a small one. (The pane's scroll bars keep
    // their width at every scale, so the share is of the whole pane.)
    const QJsonObject drawn = scaleReports.value(96);
    const double share = double(picture.width()) / size(r[QStringLiteral("view")]).width();
    const double drawnShare = double(size(drawn[QStringLiteral("picture")]).width()) / size(drawn[QStringLiteral("view")]).width();
    QVERIFY2(qAbs(share - drawnShare) < 0.01, qPrintable(QStringLiteral("%1 against %2").arg(share).arg(drawnShare)));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kReportVariable))
        return writeReport(argc, argv);
    QApplication app(argc, argv);
    tst_Preview test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preview.moc"
