// The message and question box: every kind the shell uses, the results its
// callers read, the saved-files folder link, scaling and dragging.

#include "stopdialog.h"

#include "appstate.h"
#include "dialogscale.h"
#include "fontsubstitutes.h"
#include "pictureresources.h"

#include "guitestsupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

// Qt Test fixture for StopDialog. Each case builds boxes directly, so the globals StopDialog reads
// while it is being built (dpiScale, outputFolder, savedFolderLink) are reset by init and cleanup.
// Without that reset, one case's scale or folder would leak into the next.
class TestStopDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any box is built. Both kinds and scaled compare label pixmaps with
    // resource pictures, so the resources and the fonts must already be in place.
    void initTestCase();
    // Each case starts at scale 1.0, with an output folder inside the temporary directory and no
    // link left by an earlier case.
    void init();
    // scaled, longMessagesWrap, linkKeepsItsBlank and screenshots change dpiScale, so it is put
    // back to 1.0 after each case.
    void cleanup();
    void kinds_data();
    void kinds();
    void results_data();
    void results();
    void folderLink_data();
    void folderLink();
    void linkOpensFolder();
    void scaled_data();
    void scaled();
    void longMessagesWrap_data();
    void longMessagesWrap();
    void linkKeepsItsBlank();
    void drag();
    void screenshots();

private:
    // One temporary directory for the whole run. The folder linkOpensFolder makes inside it stays
    // there for the cases after it.
    QTemporaryDir tmp;
};

namespace {

// Looks a widget up by object name, searching children recursively. qFatal ends the whole test
// program rather than failing one case, so a renamed widget stops everything instead of being used
// through a null pointer.
template <typename T>
T *child(QWidget &box, const char *name)
{
    T *w = box.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

// Converts the label's pixmap to a QImage so that QCOMPARE can compare pixels. A label holding no
// picture gives a null image, which scaled checks with isNull.
QImage pictureOf(QWidget &box, const char *label)
{
    return child<QLabel>(box, label)->pixmap().toImage();
}

QImage resourcePicture(const QString &path)
{
    // Through QPixmap, as the label holds it, so that both have one format.
    if (path.isEmpty())
        return QImage();
    return QPixmap(path).toImage();
}

// Runs the box modally and lets `action` answer it once it is on screen.
int answer(QDialog &box, const std::function<void()> &action)
{
    // A zero-delay timer fires only once exec has started its event loop, so the action runs
    // inside the modal loop. Using the box as context drops the call if the box is gone. The
    // lambda keeps its own copy of the action.
    QTimer::singleShot(0, &box, [&box, action] {
        // -1 is no answer the box gives: the test fails instead of hanging.
        if (!QTest::qWaitForWindowActive(&box)) {
            box.done(-1);
            return;
        }
        action();
    });
    // exec returns whatever code the box finishes with: the button's answer, 0 for Escape, or -1
    // from the timeout branch above.
    return box.exec();
}

// The exact sentence of a successful save, with its two leading blanks. kinds expects it
// unchanged, and folderLink shows that the link follows from the text ending with this sentence.
const QString kSaved = QStringLiteral("  Selected files saved successfully.");

} // namespace

void TestStopDialog::initTestCase()
{
    registerPictureResources();
    // The program's fonts, as main sets them.
    installFontSubstitutes();
}

void TestStopDialog::init()
{
    // outputFolder is built from tmp, so an invalid directory would make every folder check
    // meaningless.
    QVERIFY(tmp.isValid());
    dpiScale = 1.0f;
    // Keeps a trailing slash. linkOpensFolder compares the opened path with outputFolder, and
    // folderLink compares savedFolderLink with it, so both sides must keep it.
    outputFolder = tmp.path() + QLatin1Char('/');
    savedFolderLink.clear();
}

void TestStopDialog::cleanup()
{
    dpiScale = 1.0f;
}

// Each row is one way callers build the box: the yes/no flag and kind go to the constructor;
// title, picture and visible buttons are expected. The picture follows the flag, not the kind
// alone: kind 2 shows info.png when false and question.png when true.
void TestStopDialog::kinds_data()
{
    QTest::addColumn<bool>("yesNo");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QStringList>("buttons");

    const QString question = QStringLiteral(":/Images/question.png");
    const QString info = QStringLiteral(":/Images/info.png");
    const QString mark = QStringLiteral(":/Images/Mark.png");
    const QStringList yesNo{QStringLiteral("yesBtn"), QStringLiteral("NoBtn")};
    const QStringList ok{QStringLiteral("OkBtn")};

    // The callers of the shell, one row each.
    QTest::newRow("exit question") << true << 1 << "Are you sure you want to exit?" << "Exit" << question << yesNo;
    QTest::newRow("close during a run") << false << 2 << "Stop currently running process to close application."
                                        << "Stop Repair" << info << ok;
    QTest::newRow("invalid file, long name") << false << 7
                                             << "\"Damaged...pdf\" is not a valid PDF file for repairing\nprocess."
                                             << "Invalid Files" << info << ok;
    QTest::newRow("skipped files") << false << 4 << "Files that were already added to the list, have been skipped."
                                   << "Skipped Files" << info << ok;
    QTest::newRow("stop question") << true << 2 << "Do you want to stop currently running process?"
                                   << "Stop Repair" << question << yesNo;
    QTest::newRow("repair complete keeps the tick") << false << 0 << "     Repair process completed."
                                                    << "Repair Complete" << mark << ok;
    QTest::newRow("aborted") << false << 6 << "             Process aborted." << "Abort" << info << ok;
    QTest::newRow("back question") << true << 10
                                   << "This action will clear repair results.\nDo you want to go back to previous screen?"
                                   << "Back" << question << yesNo;
    QTest::newRow("saved keeps the tick") << false << 3 << kSaved << "Saving Complete" << mark << ok;
    // Not a caller's kind: no title, otherwise an ordinary OK box.
    QTest::newRow("unknown kind") << false << 5 << "text" << "" << info << ok;
    // A save-run message without the link (copies failed) is still an OK
    // box; it must never offer Yes or No.
    QTest::newRow("saving kind without link") << false << 3 << "2 copies were not saved." << "Saving Complete"
                                              << mark << ok;
    // A save run that left copies unwritten has a failure title and picture.
    QTest::newRow("saving failed") << false << 11 << "  2 of 2 files could not be saved in:\n  /media/stick"
                                   << "Saving Failed" << QStringLiteral(":/Images/failed.png") << ok;
    // A repair run that repaired nothing never shows the tick.
    QTest::newRow("repair failed") << false << 14 << "     No file could be repaired." << "Repair Failed"
                                   << QStringLiteral(":/Images/failed.png") << ok;
}

// No scale is set here, so init's 1.0 applies and the box has its design size of 502 by 192.
void TestStopDialog::kinds()
{
    QFETCH(bool, yesNo);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, picture);
    QFETCH(QStringList, buttons);

    StopDialog box(nullptr, yesNo, text, kind);
    QCOMPARE(box.size(), QSize(502, 192));
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(child<QLabel>(box, "Title_label")->text(), title);
    QCOMPARE(box.message(), text);
    // The callers' texts fit the box as they are.
    QCOMPARE(child<QLabel>(box, "label")->text(), text);

    const QImage expected = resourcePicture(picture);
    QVERIFY2(!expected.isNull(), qPrintable(picture + " is not among the resources"));
    QCOMPARE(pictureOf(box, "image_label"), expected);
    QCOMPARE(pictureOf(box, "icon_label"), resourcePicture(QStringLiteral(":/Images/redpdf.png")));

    // Yes sits at x 320 and No at x 404; OK takes No's place. All three are 75 by 23. isVisibleTo
    // is used because the box is never shown, so isVisible would be false for every button.
    const QMap<QString, QPoint> places{{"yesBtn", {320, 156}}, {"NoBtn", {404, 156}}, {"OkBtn", {404, 156}}};
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        auto *button = child<QPushButton>(box, qPrintable(it.key()));
        QCOMPARE(button->isVisibleTo(&box), buttons.contains(it.key()));
        QCOMPARE(button->geometry(), QRect(it.value(), QSize(75, 23)));
    }

    // The two link labels show only for the saved sentence. The "saving kind without link" row
    // uses kind 3 and still expects no link, so the kind alone does not turn it on.
    const bool link = text.endsWith(QLatin1String("Selected files saved successfully."));
    QCOMPARE(child<QLabel>(box, "label_2")->isVisibleTo(&box), link);
    QCOMPARE(child<QLabel>(box, "label_3")->isVisibleTo(&box), link);
}

// A result of 1 means Yes or OK. A result of 0 means No, or Escape, which rejects the box.
void TestStopDialog::results_data()
{
    QTest::addColumn<bool>("yesNo");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");

    QTest::newRow("Yes") << true << "yesBtn" << 1;
    QTest::newRow("No") << true << "NoBtn" << 0;
    QTest::newRow("Escape on a question") << true << "Escape" << 0;
    // The focus starts on No, so a stray Space or Return never confirms.
    QTest::newRow("Space answers No") << true << "Space" << 0;
    QTest::newRow("Return answers No") << true << "Return" << 0;
    QTest::newRow("OK") << false << "OkBtn" << 1;
    QTest::newRow("Escape on an OK box") << false << "Escape" << 0;
}

void TestStopDialog::results()
{
    QFETCH(bool, yesNo);
    QFETCH(QString, press);
    QFETCH(int, result);

    // Kind 2 with the flag set is the stop question, and kind 6 without it is the aborted OK box,
    // as in the kinds rows.
    StopDialog box(nullptr, yesNo, QStringLiteral("question"), yesNo ? 2 : 6);
    QWidget *focusAtStart = nullptr;
    const int got = answer(box, [&] {
        // Read inside the action, after the window is active and before any key, so it records
        // where focus starts.
        focusAtStart = QApplication::focusWidget();
        if (press == QLatin1String("Escape"))
            QTest::keyClick(&box, Qt::Key_Escape);
        else if (press == QLatin1String("Space"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        else if (press == QLatin1String("Return"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            QTest::mouseClick(child<QPushButton>(box, qPrintable(press)), Qt::LeftButton);
    });
    QCOMPARE(got, result);
    if (yesNo)
        QCOMPARE(focusAtStart, child<QPushButton>(box, "NoBtn"));
}

// The ask column picks the constructor: -1 uses the four-argument one, so the text decides; 0 or 1
// is passed as a fifth argument, which overrides the text.
void TestStopDialog::folderLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ask"); // -1: the text decides; 0/1: the caller decides
    QTest::addColumn<bool>("link");

    QTest::newRow("the saved sentence") << kSaved << -1 << true;
    QTest::newRow("without leading blanks") << "Selected files saved successfully." << -1 << true;
    QTest::newRow("lower-case first letter") << "  selected files saved successfully." << -1 << false;
    QTest::newRow("sentence not at the end") << "Selected files saved successfully. Really." << -1 << false;
    QTest::newRow("caller asks for it") << "1 copy was not saved; 2 were." << 1 << true;
    QTest::newRow("caller declines it") << kSaved << 0 << false;
}

void TestStopDialog::folderLink()
{
    QFETCH(QString, text);
    QFETCH(int, ask);
    QFETCH(bool, link);

    // A marker value shows whether building the box wrote savedFolderLink. With a link it must
    // become outputFolder; without one it must stay untouched.
    savedFolderLink = QStringLiteral("/previous/folder/");
    std::unique_ptr<StopDialog> box;
    // For example, "caller declines it" passes the saved sentence together with false and gets no
    // link, while "caller asks for it" gets a link for a text that does not match.
    if (ask < 0)
        box = std::make_unique<StopDialog>(nullptr, false, text, 3);
    else
        box = std::make_unique<StopDialog>(nullptr, false, text, 3, ask == 1);

    auto *clickHere = child<QLabel>(*box, "label_2");
    auto *after = child<QLabel>(*box, "label_3");
    QCOMPARE(clickHere->isVisibleTo(box.get()), link);
    QCOMPARE(after->isVisibleTo(box.get()), link);
    QCOMPARE(savedFolderLink, link ? outputFolder : QStringLiteral("/previous/folder/"));
    QVERIFY(child<QPushButton>(*box, "OkBtn")->isVisibleTo(box.get()));
    QVERIFY(!child<QPushButton>(*box, "yesBtn")->isVisibleTo(box.get()));
    QVERIFY(!child<QPushButton>(*box, "NoBtn")->isVisibleTo(box.get()));
    if (link) {
        QTextDocument doc;
        // label_2 holds rich text, so the markup is stripped through QTextDocument before the
        // visible words are compared.
        doc.setHtml(clickHere->text());
        QCOMPARE(doc.toPlainText(), QStringLiteral("Click here"));
        QCOMPARE(after->text(), QStringLiteral("to open containing folder."));
    }
}

// The folder name holds '#', '<' and blanks. The opened URL must turn back into the same local
// path, trailing slash included.
void TestStopDialog::linkOpensFolder()
{
    // A folder name with characters that mean something in a URL.
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("saved #1 <here>")));
    outputFolder = tmp.path() + QStringLiteral("/saved #1 <here>/");

    UrlCatcher catcher;

    StopDialog box(nullptr, false, kSaved, 3);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    auto *clickHere = child<QLabel>(box, "label_2");
    // The click lands 8 pixels in, at half height, on the start of the "Click here" words.
    QTest::mouseClick(clickHere, Qt::LeftButton, {}, QPoint(8, clickHere->height() / 2));

    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first().toLocalFile(), outputFolder);
    QVERIFY(QFileInfo(catcher.urls.first().toLocalFile()).isDir());
    QVERIFY2(box.isVisible(), "the box stays open after the link");
    // QTRY polls the event loop, so focus may settle on OK after the click's own events have run.
    QTRY_COMPARE(QApplication::focusWidget(), child<QPushButton>(box, "OkBtn"));
}

void TestStopDialog::scaled_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("set"); // picture folder; empty: no picture set

    QTest::newRow("1.5") << 1.5f << QSize(753, 288) << "150 dpi";
    QTest::newRow("1.25") << 1.25f << QSize(627, 240) << "125 dpi";
    QTest::newRow("2.0") << 2.0f << QSize(1004, 384) << "200 dpi";
    // 1.1 is not a set factor: geometry scales, pictures do not.
    QTest::newRow("1.1") << 1.1f << QSize(552, 211) << "";
}

void TestStopDialog::scaled()
{
    QFETCH(float, scale);
    QFETCH(QSize, size);
    QFETCH(QString, set);

    dpiScale = scale;
    // static_cast truncates toward zero, so negative coordinates round up. line_3's x of -10
    // becomes -15 exactly at 1.5, but icon_label's y of -1 becomes -1.5, which truncates to -1.
    // The checks below pin both.
    const auto trunc = [scale](int v) { return static_cast<int>(static_cast<double>(v) * scale); };
    const auto scaledRect = [&](int x, int y, int w, int h) { return QRect(trunc(x), trunc(y), trunc(w), trunc(h)); };

    StopDialog question(nullptr, true, QStringLiteral("Are you sure you want to exit?"), 1);
    QCOMPARE(question.size(), size);
    // Minimum and maximum equal the size, so the box cannot be resized.
    QCOMPARE(question.minimumSize(), size);
    QCOMPARE(question.maximumSize(), size);

    const QMap<QString, QRect> design{
        {"yesBtn", {320, 156, 75, 23}}, {"NoBtn", {404, 156, 75, 23}}, {"OkBtn", {404, 156, 75, 23}},
        {"widget", {0, 30, 501, 121}}, {"label", {112, 1, 381, 81}}, {"label_2", {120, 49, 61, 21}},
        {"label_3", {181, 50, 171, 21}}, {"image_label", {20, 10, 81, 81}}, {"icon_label", {5, -1, 40, 31}},
        {"Title_label", {205, 4, 111, 21}}, {"line", {0, -10, 502, 21}}, {"line_2", {0, 180, 502, 21}},
        {"line_3", {-10, 0, 20, 190}}, {"line_4", {493, 1, 16, 190}}};
    for (auto it = design.cbegin(); it != design.cend(); ++it) {
        const QRect r = it.value();
        QCOMPARE(child<QWidget>(question, qPrintable(it.key()))->geometry(),
                 scaledRect(r.x(), r.y(), r.width(), r.height()));
    }
    // Worked values at 1.5: 320 gives 480 and 156 gives 234; 75 gives 112.5, truncated to 112, and
    // 23 gives 34.5, truncated to 34.
    if (scale == 1.5f) {
        QCOMPARE(child<QWidget>(question, "yesBtn")->geometry(), QRect(480, 234, 112, 34));
        QCOMPARE(child<QWidget>(question, "line_3")->x(), -15);
        QCOMPARE(child<QWidget>(question, "icon_label")->y(), -1);
    }

    StopDialog info(nullptr, false, QStringLiteral("             Process aborted."), 6);
    StopDialog done(nullptr, false, QStringLiteral("     Repair process completed."), 0);
    // Gives a folder such as ":/Images/150 dpi/"; it stays empty for a factor with no picture set.
    const QString folder = set.isEmpty() ? QString() : QStringLiteral(":/Images/") + set + QLatin1Char('/');
    if (set.isEmpty()) {
        // At a factor with no set, the large picture is left out entirely, while the corner icon
        // keeps the unscaled one.
        QVERIFY(pictureOf(question, "image_label").isNull());
        QVERIFY(pictureOf(info, "image_label").isNull());
        QCOMPARE(pictureOf(question, "icon_label"), resourcePicture(QStringLiteral(":/Images/redpdf.png")));
    } else {
        QVERIFY(!resourcePicture(folder + "question.png").isNull());
        QCOMPARE(pictureOf(question, "image_label"), resourcePicture(folder + "question.png"));
        QCOMPARE(pictureOf(info, "image_label"), resourcePicture(folder + "info.png"));
        QCOMPARE(pictureOf(question, "icon_label"), resourcePicture(folder + "redpdf.png"));
        // The scaled icon must differ from the 1.0 one, so silently falling back to the base
        // picture would fail here.
        QVERIFY(pictureOf(question, "icon_label") != resourcePicture(QStringLiteral(":/Images/redpdf.png")));
    }
    // The tick of the completion boxes is never swapped for a scaled one.
    QCOMPARE(pictureOf(done, "image_label"), resourcePicture(QStringLiteral(":/Images/Mark.png")));
}

// The box is frameless, so frameGeometry and pos describe the same corner that the drag moves.
void TestStopDialog::drag()
{
    StopDialog box(nullptr, true, QStringLiteral("Are you sure you want to exit?"), 1);
    box.move(100, 100);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.pos(), QPoint(100, 100));
    QWidget *band = child<QWidget>(box, "widget");

    // A right-button press on the band starts nothing.
    QTest::mousePress(band, Qt::RightButton, {}, QPoint(250, 60));
    QTest::mouseRelease(band, Qt::RightButton, {}, QPoint(250, 60));
    QCOMPARE(box.pos(), QPoint(100, 100));

    // A release with no press before it moves nothing.
    QMouseEvent stray(QEvent::MouseButtonRelease, QPointF(300, 40), QPointF(400, 140), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    // Sent straight to the box, without going through the band.
    QApplication::sendEvent(&box, &stray);
    QCOMPARE(box.pos(), QPoint(100, 100));

    // Press on the grey band (it passes the press on to the box), move, release.
    const QPoint pressGlobal = band->mapToGlobal(QPoint(250, 60));
    QTest::mousePress(band, Qt::LeftButton, {}, QPoint(250, 60));
    // The band lies 30 pixels down in the box, so a press at (250, 60) in the band is (250, 90)
    // from the box's corner.
    const QPoint offset = pressGlobal - box.frameGeometry().topLeft();
    QCOMPARE(offset, QPoint(250, 90));

    const QPoint to(450, 260);
    QMouseEvent moveEvent(QEvent::MouseMove, QPointF(box.mapFromGlobal(to)), QPointF(to), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &moveEvent);
    // The box moves so that the grab point stays under the cursor: (450, 260) minus (250, 90) puts
    // it at (200, 170).
    QCOMPARE(box.pos(), to - offset);

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(box.mapFromGlobal(to)), QPointF(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &release);
    QCOMPARE(box.pos(), to - offset);

    // With the button up, moving the cursor leaves the box where it is.
    QMouseEvent hover(QEvent::MouseMove, QPointF(10, 10), QPointF(box.mapToGlobal(QPoint(10, 10)) + QPoint(80, 80)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &hover);
    QCOMPARE(box.pos(), to - offset);
}

// Texts wider than the label's 381 design pixels. The link column picks the failed-save kind with
// the link forced on.
void TestStopDialog::longMessagesWrap_data()
{
    // The box at the screen's own scale: CTest runs these cases at 96, 120,
    // 144 and 192 dpi.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("link");

    const QString folder = QStringLiteral("/home/someone/Documents/Scanned documents from the office printer/"
                                          "2019/Contracts with suppliers, signed and countersigned");
    QTest::newRow("refused drop") << QStringLiteral("\"Scanned contract with the supplier, signed copy, March "
                                                    "2019.pdf\" is not a valid PDF file for repairing process.")
                                  << false;
    QTest::newRow("failed save with link") << QStringLiteral("  1 of 3 files could not be saved in:\n  ") + folder
                                           << true;
    QTest::newRow("unusable working folder")
        << QStringLiteral("  The working folder %1 is not a private folder of yours.\n"
                          "  Pellumbra will not write into it. Remove it and start Pellumbra again.")
               .arg(folder)
        << false;
    // With every blank removed, the path offers no place to break, so the box has to break inside
    // it.
    QTest::newRow("a folder without a blank") << QStringLiteral("  ") + QString(folder).remove(QLatin1Char(' ')) << false;
    // A name as long as the file system allows: the box must grow.
    QTest::newRow("longest name") << QStringLiteral("\"%1.pdf\" is not a valid PDF file for repairing process.")
                                         .arg(QStringLiteral("Minutes of the meeting ").repeated(10).left(251))
                                  << false;
}

void TestStopDialog::longMessagesWrap()
{
    QFETCH(QString, text);
    QFETCH(bool, link);
    dpiScale = screenScale();
    const auto trunc = [](int v) { return scaledPixels(v); };

    // Kind 7 is the invalid-file box from kinds; with link set, the fifth argument forces the
    // folder link on.
    StopDialog box(nullptr, false, text, link ? int(StopDialog::SavingFailed) : 7, link);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *label = child<QLabel>(box, "label");
    auto *band = child<QWidget>(box, "widget");

    // Every line within the label, the whole block within its height, and
    // no word lost or changed on the way.
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    // More lines than the text's own line breaks would give proves the box inserted at least one
    // break.
    QVERIFY2(lines.size() > text.count(QLatin1Char('\n')) + 1, "the text was not wrapped");
    for (const QString &line : lines)
        QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->width(), qPrintable(line));
    QVERIFY(label->sizeHint().height() <= label->height());
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    // Comparing with all whitespace removed allows breaks to replace or add blanks, but catches
    // any character lost or changed.
    QCOMPARE(QString(label->text()).remove(blanks), QString(text).remove(blanks));
    QCOMPARE(box.message(), text);

    // The box grows in height only, when the text needs it, and what lies
    // below the band moves down by as much as the band grew.
    const int grown = band->height() - trunc(121);
    QVERIFY(grown >= 0);
    // The band must grow only when the text needs more than the label's design height of 81.
    if (label->sizeHint().height() > trunc(81))
        QVERIFY(grown > 0);
    QCOMPARE(box.width(), trunc(502));
    QCOMPARE(box.height(), trunc(192) + grown);
    QVERIFY(label->geometry().bottom() < band->height());
    QCOMPARE(child<QPushButton>(box, "OkBtn")->y(), trunc(156) + grown);
    QCOMPARE(child<QWidget>(box, "line_2")->y(), trunc(180) + grown);
    QCOMPARE(child<QWidget>(box, "line_4")->height(), trunc(190) + grown);

    if (link) {
        // The link starts under the last line of the text, inside the band.
        auto *clickHere = child<QLabel>(box, "label_2");
        // The label centres its text vertically, so the text ends at label top plus half of height
        // plus hint. With y 1, height 81 and hint 34, that is 1 + 115 / 2 = 58.
        const int textBottom = label->y() + (label->height() + label->sizeHint().height()) / 2;
        // One pixel of slack for integer rounding.
        QVERIFY(clickHere->y() >= textBottom - 1);
        QVERIFY(clickHere->geometry().bottom() < band->height());
    }
}

void TestStopDialog::linkKeepsItsBlank()
{
    // At the screen's own scale (CTest runs it at 96, 120, 144 and 192 dpi).
    dpiScale = screenScale();
    StopDialog box(nullptr, false, kSaved, 3);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *clickHere = child<QLabel>(box, "label_2");
    auto *after = child<QLabel>(box, "label_3");
    auto *label = child<QLabel>(box, "label");

    // "Click here" is drawn whole, and the words after it start one blank
    // after its end, on the same line.
    QTextDocument doc;
    // Using the link's own font with no margin makes idealWidth the drawn width of the link words
    // alone.
    doc.setDefaultFont(clickHere->font());
    doc.setDocumentMargin(0);
    doc.setHtml(clickHere->text());
    const int linkWidth = qCeil(doc.idealWidth());
    QVERIFY2(linkWidth <= clickHere->width(), qPrintable(QStringLiteral("%1 > %2").arg(linkWidth).arg(clickHere->width())));
    const int blank = after->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const int gap = after->x() - (clickHere->x() + linkWidth);
    // The gap must be at least one blank, less a pixel of rounding, and at most two blanks.
    QVERIFY2(gap >= blank - 1 && gap <= 2 * blank, qPrintable(QStringLiteral("gap %1, blank %2").arg(gap).arg(blank)));
    // The form puts the words after the link one pixel lower, scaled.
    QVERIFY(qAbs(after->y() - clickHere->y()) <= qCeil(double(dpiScale)));
    QVERIFY(after->sizeHint().width() <= after->width());
    // Right under the one-line message, which keeps its place; at 1.0 that
    // is where the form has the link.
    QCOMPARE(label->geometry(), scaledRect(QRect(112, 1, 381, 81)));
    const int textBottom = label->y() + (label->height() + label->sizeHint().height()) / 2;
    QVERIFY(qAbs(clickHere->y() - textBottom) <= 1);
    // At 1.0 this is label_2's design y, as in scaled's table.
    if (dpiScale == 1.0f)
        QCOMPARE(clickHere->y(), 49);
}

void TestStopDialog::screenshots()
{
    PELLUMBRA_REQUIRE_SCREENSHOT_FOLDER();
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    // Logical dpi over 96: 144 gives 1.5 and 96 gives 1.0, so the screenshots use the scale the
    // screen has.
    dpiScale = static_cast<float>(dpi / 96.0);

    StopDialog question(nullptr, true, QStringLiteral("Are you sure you want to exit?"), 1);
    QVERIFY(testsupport::saveScreenshot(&question, QStringLiteral("stopdialog-question")));

    StopDialog ok(nullptr, false, kSaved, 3);
    QVERIFY(testsupport::saveScreenshot(&ok, QStringLiteral("stopdialog-ok")));
}

QTEST_MAIN(TestStopDialog)
#include "tst_stopdialog.moc"
