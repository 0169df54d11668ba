// The picture resources as the windows ask for them: every name at the size
// of the widget that shows it, in every set that holds it.

#include "pictureresources.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtTest/QtTest>

#include <cmath>

namespace {

// Holds what is expected of one picture: its path below :/Images, its size at 96 dpi, whether
// copies of it exist in the four scaled folders, and whether every pixel must be fully opaque.
struct Expected {
    const char *name;
    int width;
    int height;
    bool scaled;  // also in "125 dpi" to "200 dpi"
    bool opaque;  // fills its widget: a transparent pixel would show through
};

// Names as the windows spell them; sizes are the widgets' at 96 dpi.
const Expected kPictures[] = {
    {"close-1.png", 40, 30, true, false},
    {"close-2.png", 40, 30, true, false},
    {"minimize-1.png", 40, 30, true, false},
    {"minimize-2.png", 40, 30, true, false},
    {"back-1.png", 20, 20, true, false},
    {"back-2.png", 20, 20, true, false},
    {"Menu.png", 20, 20, true, false},
    {"MenuRed.png", 20, 20, true, false},
    {"about-1.png", 20, 20, true, false},
    {"about-2.png", 20, 20, true, false},
    {"update-1.png", 20, 20, true, false},
    {"update-2.png", 20, 20, true, false},
    {"update-3.png", 20, 20, true, false},
    {"help-1.png", 20, 20, true, false},
    {"help-2.png", 20, 20, true, false},
    {"Add file 1.png", 140, 140, true, false},
    {"Add file 2.png", 140, 140, true, false},
    {"Add file 3.png", 140, 140, true, false},
    {"img_white.png", 88, 25, true, false},
    {"img_blue.png", 96, 29, true, false},
    {"img_grey.png", 96, 29, true, false},
    {"img_red.png", 95, 30, true, false},
    {"img_SelectCheckBox.png", 16, 16, true, false},
    {"img_UnSelectCheckBox.png", 16, 16, true, false},
    {"img_PartiallyCheckBox.png", 16, 16, true, false},
    {"interface -2.png", 850, 600, true, true},
    {"interface -1.png", 850, 600, true, true},
    {"Menu_Sep.png", 10, 19, true, false},
    {"preview.png", 499, 349, true, true},
    {"question.png", 81, 81, true, false},
    {"failed.png", 81, 81, true, false},
    {"info.png", 67, 67, true, false},
    {"redpdf.png", 24, 24, true, false},
    {"abtdlg.png", 210, 330, true, true},
    // Only the unscaled windows use these.
    {"pdflogo.png", 128, 128, false, false},
    {"Mark.png", 81, 81, false, false},
    {"c2.png", 75, 23, false, false},
    {"eula1.png", 158, 28, false, false},
    {"updateDlg.png", 151, 131, false, false},
    {"Remove File 1.png", 135, 40, false, false},
    {"ScrollBar/scrollbar_bg.png", 16, 32, false, true},
    {"ScrollBar/scrollbar_body.png", 16, 32, false, false},
    {"ScrollBar/scrollbar_body_hover.png", 16, 32, false, false},
    {"ScrollBar/scrollbar_body_pressed.png", 16, 32, false, false},
    {"ScrollBar/scrollbar_upArrow.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_upArrow_hover.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_upArrow_pressed.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_downArrow.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_downArrow_hover.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_downArrow_pressed.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_h_bg.png", 32, 16, false, true},
    {"ScrollBar/scrollbar_h_body.png", 32, 16, false, false},
    {"ScrollBar/scrollbar_h_body_hover.png", 32, 16, false, false},
    {"ScrollBar/scrollbar_h_body_pressed.png", 32, 16, false, false},
    {"ScrollBar/scrollbar_h_leftArrow.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_h_leftArrow_hover.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_h_leftArrow_pressed.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_h_rightArrow.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_h_rightArrow_hover.png", 16, 16, false, false},
    {"ScrollBar/scrollbar_h_rightArrow_pressed.png", 16, 16, false, false},
};

// Pairs a scaled folder with the factor applied to both sides of the 96 dpi size.
struct Set {
    const char *folder;
    float factor;
};
// For close-1.png at 40x30 these four sets give 50x37, 60x45, 70x52 and 80x60.
const Set kScaledSets[] = {{"125 dpi", 1.25f}, {"150 dpi", 1.5f}, {"175 dpi", 1.75f}, {"200 dpi", 2.0f}};

int scaled(int v, float factor)
{
    return int(std::trunc(double(v) * double(factor)));
}

// A null folder gives ":/Images/name"; otherwise the result is ":/Images/folder/name". A name that
// already holds a subfolder, such as ScrollBar/..., is passed through unchanged.
QString pathIn(const char *folder, const QString &name)
{
    return folder ? QStringLiteral(":/Images/%1/%2").arg(QLatin1String(folder), name) : QStringLiteral(":/Images/") + name;
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    // Every slot reads under :/Images, so the pictures are registered once before any of them
    // runs.
    void initTestCase() { registerPictureResources(); }

    void everyPictureInEverySet_data();
    void everyPictureInEverySet();
    void styleSheetSpellings_data();
    void styleSheetSpellings();
    void statesDiffer_data();
    void statesDiffer();
    void missingPictureStaysMissing();
    void nothingBesidesTheNamedPictures();
    void registrationIsIdempotent();
};

void PicturesTest::everyPictureInEverySet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("scaledSets");
    QTest::addColumn<bool>("opaque");
    // One row for each kPictures entry, named after the picture, so a failure names the file.
    for (const Expected &e : kPictures)
        QTest::newRow(e.name) << QString::fromLatin1(e.name) << QSize(e.width, e.height) << e.scaled << e.opaque;
}

void PicturesTest::everyPictureInEverySet()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, scaledSets);
    QFETCH(bool, opaque);

    // The 96 dpi copy always comes first. For a scaled picture four more entries follow, each with
    // its size from scaled(), so one row checks up to five files.
    QList<QPair<QString, QSize>> copies{{pathIn(nullptr, name), size}};
    if (scaledSets)
        for (const Set &set : kScaledSets)
            copies.append({pathIn(set.folder, name), QSize(scaled(size.width(), set.factor), scaled(size.height(), set.factor))});

    for (const auto &[path, expectedSize] : copies) {
        // Converting to ARGB32 makes each pixel exactly one QRgb, so a scan line can be read as a
        // QRgb array and alpha is read the same way whatever format the file decoded to.
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!image.isNull(), qPrintable(path + QStringLiteral(" does not load")));
        QCOMPARE(image.size(), expectedSize);

        // A source that rendered to nothing, or to one flat colour, lost its drawing.
        QSet<QRgb> colours;
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Any alpha below 255 counts, so a half-transparent pixel is as see-through here
                // as a fully clear one.
                if (qAlpha(line[x]) < 255)
                    ++transparent;
                // Only "more than one colour" is asked, so collecting stops at two distinct
                // values. This keeps the set tiny even for the 850x600 pictures.
                if (colours.size() < 2)
                    colours.insert(line[x]);
            }
        }
        QVERIFY2(colours.size() > 1, qPrintable(path + QStringLiteral(" is one flat colour")));
        // The picture counts as empty only when every one of its pixels is at least partly
        // transparent.
        QVERIFY2(transparent < image.width() * image.height(), qPrintable(path + QStringLiteral(" is empty")));
        // A picture that fills its widget must have no see-through pixel at all, since any such
        // pixel would show what lies behind.
        if (opaque)
            QVERIFY2(transparent == 0, qPrintable(QStringLiteral("%1 has %2 see-through pixels").arg(path).arg(transparent)));
    }
}

// The windows' style texts spell paths in several ways; all name the same picture.
void PicturesTest::styleSheetSpellings_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // The expected sizes follow scaled(). Close-1 at 1.25 is 50x37, the 16x16 box at 2.0 is 32x32,
    // info's 67 at 1.25 is 83, and abtdlg's 210x330 at 1.75 is 367.5 by 577.5, cut to 367x577.
    QTest::newRow("prefix without slash") << QStringLiteral(":Images/close-1.png") << QSize(40, 30);
    QTest::newRow("doubled slashes") << QStringLiteral("://Images//interface -1.png") << QSize(850, 600);
    QTest::newRow("doubled slashes, scaled set") << QStringLiteral("://Images//125 dpi//close-1.png") << QSize(50, 37);
    QTest::newRow("header indicator at 2.0") << QStringLiteral("://Images//200 dpi//img_SelectCheckBox.png") << QSize(32, 32);
    QTest::newRow("wait box at every other factor") << QStringLiteral(":/Images/125 dpi/info.png") << QSize(83, 83);
    QTest::newRow("about box at 1.75") << QStringLiteral("://Images//175 dpi//abtdlg.png") << QSize(367, 577);
}

void PicturesTest::styleSheetSpellings()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // The spelling goes to QImage unchanged, so the resource lookup alone must bring it to the
    // same file.
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path + QStringLiteral(" does not load")));
    QCOMPARE(image.size(), size);
}

// A hover, pressed or disabled state that looks like the normal one gives the user no feedback.
void PicturesTest::statesDiffer_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const char *pairs[][2] = {
        {"close-1.png", "close-2.png"},
        {"minimize-1.png", "minimize-2.png"},
        {"back-1.png", "back-2.png"},
        {"Menu.png", "MenuRed.png"},
        {"about-1.png", "about-2.png"},
        {"help-1.png", "help-2.png"},
        {"update-1.png", "update-2.png"},
        {"update-1.png", "update-3.png"},
        {"update-2.png", "update-3.png"},
        {"Add file 1.png", "Add file 2.png"},
        {"Add file 2.png", "Add file 3.png"},
        {"img_blue.png", "img_grey.png"},
        {"img_SelectCheckBox.png", "img_UnSelectCheckBox.png"},
        {"img_SelectCheckBox.png", "img_PartiallyCheckBox.png"},
        {"interface -1.png", "interface -2.png"},
        {"info.png", "question.png"},
        {"question.png", "failed.png"},
        {"ScrollBar/scrollbar_body.png", "ScrollBar/scrollbar_body_hover.png"},
        {"ScrollBar/scrollbar_body_hover.png", "ScrollBar/scrollbar_body_pressed.png"},
        {"ScrollBar/scrollbar_upArrow.png", "ScrollBar/scrollbar_downArrow.png"},
        {"ScrollBar/scrollbar_h_leftArrow.png", "ScrollBar/scrollbar_h_rightArrow.png"},
    };
    // addRow names each row after both pictures, so a failure shows which pair looks alike.
    for (const auto &p : pairs)
        QTest::addRow("%s / %s", p[0], p[1]) << QString::fromLatin1(p[0]) << QString::fromLatin1(p[1]);
}

void PicturesTest::statesDiffer()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QImage a = QImage(pathIn(nullptr, first)).convertToFormat(QImage::Format_ARGB32);
    QImage b = QImage(pathIn(nullptr, second)).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!a.isNull() && !b.isNull());
    // Menu.png and MenuRed.png, for example, could differ in size. Two QImages of different sizes
    // are never equal, so without this scaling a same-looking drawing at another size would pass
    // the check.
    if (b.size() != a.size())
        b = b.scaled(a.size());
    // Once the sizes match, QImage equality compares the pixels themselves.
    QVERIFY2(a != b, qPrintable(first + QStringLiteral(" and ") + second + QStringLiteral(" look the same")));
}

void PicturesTest::missingPictureStaysMissing()
{
    // The never-shown scan button names this picture; the program has none.
    QVERIFY(!QFile::exists(QStringLiteral(":/Images/s-1.png")));
    // Both the missing file and the null image are checked, as well as the missing copy in each
    // scaled folder.
    QVERIFY(QImage(QStringLiteral(":/Images/s-1.png")).isNull());
    for (const Set &set : kScaledSets)
        QVERIFY(!QFile::exists(pathIn(set.folder, QStringLiteral("s-1.png"))));
}

// A misspelt name in the sources would leave the named picture missing and
// add one that nothing asks for.
void PicturesTest::nothingBesidesTheNamedPictures()
{
    // Builds every path that must exist: 196 in all, which is the 60 names plus four scaled copies
    // of each of the 34 scaled ones.
    QSet<QString> expected;
    for (const Expected &e : kPictures) {
        expected.insert(pathIn(nullptr, QString::fromLatin1(e.name)));
        if (e.scaled)
            for (const Set &set : kScaledSets)
                expected.insert(pathIn(set.folder, QString::fromLatin1(e.name)));
    }
    QStringList stray;
    int found = 0;
    // Walks every file under :/Images and its subfolders. The paths come back in the same form
    // pathIn builds, so they can be looked up in the set directly.
    QDirIterator it(QStringLiteral(":/Images"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++found;
        if (!expected.contains(path))
            stray << path;
    }
    QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("unexpected: ") + stray.join(QStringLiteral(", "))));
    // No strays means every path found is expected. Since the paths found are distinct, an equal
    // count also means no expected path is missing.
    QCOMPARE(found, expected.size());
}

// Relies on the registration made by initTestCase being in place when this slot starts.
void PicturesTest::registrationIsIdempotent()
{
    const QString probe = QStringLiteral(":/Images/close-1.png");
    QVERIFY(QFile::exists(probe));

    registerPictureResources(); // a second registration must not need a second clean-up
    unregisterPictureResources();
    QVERIFY2(!QFile::exists(probe), "one unregistration must remove the pictures");
    unregisterPictureResources(); // harmless when nothing is registered
    QVERIFY(!QFile::exists(probe));

    // Registers the pictures again, as initTestCase left them, and loads one at its known 40x30
    // size to show the data is whole once more.
    registerPictureResources();
    QVERIFY(QFile::exists(probe));
    QCOMPARE(QImage(probe).size(), QSize(40, 30));
}

QTEST_GUILESS_MAIN(PicturesTest)
#include "tst_pictures.moc"
