// The render wait box: its form at 1.0, its scaling at set factors and
// between them, and that it offers no way to move or answer it.

#include "waitdialog.h"

#include "appstate.h"
#include "pictureresources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>

// Qt Test runs the private slots in declaration order. It calls initTestCase once before the first
// test, and cleanup after each test function and after each data row of scaled.
class TestWaitDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerPictureResources(); }
    // dpiScale is shared global state. Without this reset, a scaled row would leave its factor
    // behind for form and notMovable, whose numbers hold only at 1.0.
    void cleanup() { dpiScale = 1.0f; }
    void form();
    void scaled_data();
    void scaled();
    void notMovable();
};

namespace {

// Finds any descendant by object name. On a miss it ends the whole run with qFatal, because every
// caller uses the pointer at once.
QWidget *child(QWidget &box, const char *name)
{
    QWidget *w = box.findChild<QWidget *>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

QImage pictureOf(QWidget &box)
{
    // The cast assumes Image_label is a QLabel. Turning its pixmap into a QImage lets QCOMPARE
    // check it pixel by pixel against a loaded file.
    return static_cast<QLabel *>(child(box, "Image_label"))->pixmap().toImage();
}

} // namespace

void TestWaitDialog::form()
{
    WaitDialog box(nullptr);
    // Size, minimum and maximum are all equal, so the box cannot be resized.
    QCOMPARE(box.size(), QSize(406, 126));
    QCOMPARE(box.minimumSize(), QSize(406, 126));
    QCOMPARE(box.maximumSize(), QSize(406, 126));
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.windowTitle(), QStringLiteral("Pellumbra"));
    // There is no button anywhere among the descendants, so there is nothing to click to answer or
    // close the box.
    QVERIFY(box.findChildren<QAbstractButton *>().isEmpty());

    auto *label = static_cast<QLabel *>(child(box, "label"));
    QCOMPARE(label->text(), QStringLiteral("Please wait for a while..."));
    QCOMPARE(label->font().family(), QStringLiteral("Segoe UI Semibold"));
    QCOMPARE(label->font().pointSize(), 10);
    QVERIFY(!label->font().bold());
    QCOMPARE(label->geometry(), QRect(120, 0, 261, 101));

    const QImage info = QPixmap(QStringLiteral(":/Images/info.png")).toImage();
    QVERIFY2(!info.isNull(), "info.png is not among the resources");
    QCOMPARE(info.size(), QSize(67, 67));
    QCOMPARE(pictureOf(box), info);
}

void TestWaitDialog::scaled_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("left");   // line_3
    QTest::addColumn<QRect>("top");    // line
    QTest::addColumn<QRect>("right");  // line_4
    QTest::addColumn<QRect>("bottom"); // line_2

    // -10 * 1.25 = -12.5 truncates toward zero.
    QTest::newRow("1.25") << 1.25f << QSize(507, 157) << QRect(-12, 0, 25, 157) << QRect(0, -12, 506, 26)
                          << QRect(493, -1, 25, 157) << QRect(0, 143, 506, 26);
    // Every value is the 1.0 geometry times the factor, truncated: 406 x 1.5 = 609, 126 x 1.5 =
    // 189, and the top line's height of 21 gives 31.5, hence 31.
    QTest::newRow("1.5") << 1.5f << QSize(609, 189) << QRect(-15, 0, 30, 189) << QRect(0, -15, 607, 31)
                         << QRect(592, -1, 30, 189) << QRect(0, 172, 607, 31);
    QTest::newRow("2.0") << 2.0f << QSize(812, 252) << QRect(-20, 0, 40, 252) << QRect(0, -20, 810, 42)
                         << QRect(790, -2, 40, 252) << QRect(0, 230, 810, 42);
    // 110 dpi: no picture set of its own, yet the scaled picture is used.
    const float s110 = static_cast<float>(110 / 96.0);
    // 110 / 96 is about 1.1458, so 406 gives 465.2 and 126 gives 144.4, which truncate to 465 and
    // 144.
    QTest::newRow("110 dpi") << s110 << QSize(465, 144) << QRect(-11, 0, 22, 144) << QRect(0, -11, 464, 24)
                             << QRect(452, -1, 22, 144) << QRect(0, 131, 464, 24);
}

void TestWaitDialog::scaled()
{
    QFETCH(float, scale);
    QFETCH(QSize, size);
    QFETCH(QRect, left);
    QFETCH(QRect, top);
    QFETCH(QRect, right);
    QFETCH(QRect, bottom);

    // Set before the box is built, since the sizes checked below are the ones it comes out with.
    dpiScale = scale;
    WaitDialog box(nullptr);
    QCOMPARE(box.size(), size);
    QCOMPARE(box.minimumSize(), size);
    QCOMPARE(box.maximumSize(), size);
    QCOMPARE(child(box, "line_3")->geometry(), left);
    QCOMPARE(child(box, "line")->geometry(), top);
    QCOMPARE(child(box, "line_4")->geometry(), right);
    QCOMPARE(child(box, "line_2")->geometry(), bottom);

    // Same truncation as the rows: at 1.5, 261 gives 391.5, so t(261) is 391.
    const auto t = [scale](int v) { return static_cast<int>(static_cast<double>(v) * scale); };
    QCOMPARE(child(box, "label")->geometry(), QRect(t(120), 0, t(261), t(101)));
    QCOMPARE(child(box, "Image_label")->geometry(), QRect(t(20), 0, t(91), t(101)));

    const QImage big = QPixmap(QStringLiteral(":/Images/125 dpi/info.png")).toImage();
    QVERIFY2(!big.isNull(), "125 dpi/info.png is not among the resources");
    QCOMPARE(big.size(), QSize(83, 83));
    // Every row, 110 dpi and 2.0 included, expects the 83 by 83 picture from the 125 dpi set
    // rather than a picture of its own.
    QCOMPARE(pictureOf(box), big);
}

void TestWaitDialog::notMovable()
{
    WaitDialog box(nullptr);
    box.move(120, 80);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Press at (60, 60), move to (160, 110) and release: a drag of (100, 50) that a movable
    // frameless box would follow.
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(60, 60));
    // Built by hand so that the move carries the held left button in its buttons state.
    QMouseEvent drag(QEvent::MouseMove, QPointF(160, 110), QPointF(box.mapToGlobal(QPoint(160, 110))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &drag);
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(160, 110));
    // The drag must leave the box where move() put it, and still shown.
    QCOMPARE(box.pos(), QPoint(120, 80));
    QVERIFY(box.isVisible());
}

QTEST_MAIN(TestWaitDialog)
#include "tst_waitdialog.moc"
