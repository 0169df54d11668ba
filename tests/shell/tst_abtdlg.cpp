// The About box: its form, the system information from an os-release file,
// the contact links from the product settings (escaped), the licence button,
// how the box ends, scaling and dragging.
//
// The product settings are the system-scope settings file, so the test points
// XDG_CONFIG_DIRS at its own temporary folder before anything reads it.

#include "abtdlg.h"

#include "appstate.h"
#include "pictureresources.h"
#include "stopdialog.h"

#include "guitestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Looks up a named child of the box and stops the whole run with a fatal message if it is missing,
// so a renamed widget shows up as a clear failure instead of a null pointer. The default type of
// QWidget lets geometry and font checks skip naming a type.
template <typename T = QWidget>
T *child(QWidget &box, const char *name)
{
    T *w = box.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

// Returns the text of a label or of any button, and an empty string for everything else. Frames
// and lines therefore compare equal to the empty text their rows give them in form.
QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    return QString();
}

// The visible text of a rich-text label and the link of each run of it.
struct Rendered {
    // Plain text as a reader sees it, with entities decoded and tags gone.
    QString text;
    // The href of each anchored fragment, in document order.
    QStringList hrefs;
    // Set when any fragment is an image, such as an injected img tag that got through as markup.
    bool hasImage = false;
};

// Parses the label's HTML the way a rich-text label would and walks every fragment of every block.
// Escaped markup stays in text and leaves hrefs and hasImage alone, while unescaped markup adds an
// anchor or an image; that is what the contacts rows tell apart.
Rendered render(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    Rendered r;
    r.text = doc.toPlainText();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat())
                r.hasImage = true;
            else if (f.isAnchor())
                r.hrefs.append(f.anchorHref());
        }
    }
    return r;
}

// A complete os-release file whose PRETTY_NAME is long enough to be shown as it stands. init
// writes it before every test, so each box finds a readable file unless systemInfo replaces it.
const QString kDebian = QStringLiteral(
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\nID=debian\n");

} // namespace

class TestAbtdlg : public QObject
{
    Q_OBJECT

public:
    // configDir is the folder main points XDG_CONFIG_DIRS at, so this path is where the box's
    // system-scope settings are read from.
    explicit TestAbtdlg(const QString &configDir)
        : settingsFile(configDir + QStringLiteral("/Korvane Data Recovery/Pellumbra.conf"))
    {
    }

private slots:
    // Registered once for the whole run; the box's pictures and the style-sheet image that scaled
    // loads both come from these resources.
    void initTestCase() { registerPictureResources(); }
    void init();
    void cleanup();
    void form_data();
    void form();
    void systemInfo_data();
    void systemInfo();
    void contacts_data();
    void contacts();
    void endings_data();
    void endings();
    void licence_data();
    void licence();
    void scaled_data();
    void scaled();
    void drag();
    void screenshot();

private:
    void setSettings(const QMap<QString, QString> &values);
    QString writeOsRelease(const QString &contents);

    // Written by setSettings and compared against contactSettingsPath in contacts.
    const QString settingsFile;
    // Lives as long as the test object, so the install folder and os-release file written in one
    // test function stay on disk for the next.
    QTemporaryDir tmp;
    // Contains a space ("Program Files"), so links and file URLs built from it must cope with one.
    QString installDir;
};

// Clears every key first, so each call replaces the previous test's settings instead of adding to
// them. sync() writes the file now, before the box under test reads it; status() then reports a
// write failure.
void TestAbtdlg::setSettings(const QMap<QString, QString> &values)
{
    QSettings s(settingsFile, QSettings::IniFormat);
    s.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.setValue(it.key(), it.value());
    s.sync();
    QCOMPARE(s.status(), QSettings::NoError);
}

// Always writes the same path. Truncate makes a shorter content replace a longer one completely
// instead of leaving its tail behind.
QString TestAbtdlg::writeOsRelease(const QString &contents)
{
    const QString path = tmp.filePath(QStringLiteral("os-release"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(contents.toUtf8());
    return path;
}

// Sets a known starting state before every test function: scale 1.0, an install folder holding a
// stub Eula.pdf for the licence button, a Path setting pointing at that folder, and the Debian
// os-release file.
void TestAbtdlg::init()
{
    QVERIFY(tmp.isValid());
    dpiScale = 1.0f;
    installDir = tmp.filePath(QStringLiteral("Program Files/Pellumbra"));
    QVERIFY(QDir().mkpath(installDir));
    QFile eula(installDir + QStringLiteral("/Eula.pdf"));
    QVERIFY(eula.open(QIODevice::WriteOnly) && eula.write("%PDF-1.4\n") > 0);
    setSettings({{QStringLiteral("Path"), installDir}});
    osReleaseFile = writeOsRelease(kDebian);
}

// Puts the shared globals back, so a scale or os-release path set by one row does not reach the
// next test.
void TestAbtdlg::cleanup()
{
    dpiScale = 1.0f;
    osReleaseFile.clear();
}

// One row per named child of the box: its geometry at scale 1.0, its font, and its fixed text
// where it has one.
void TestAbtdlg::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<QString>("text"); // "*": filled in by the box, checked elsewhere

    const QString semibold = QStringLiteral("Segoe UI Semibold");
    const QString segoe = QStringLiteral("Segoe UI");
    // A local aggregate so the table below stays one line per widget; the loop after it turns each
    // Row into a data row.
    struct Row {
        const char *name;
        QRect geometry;
        QString family;
        int points;
        bool bold;
        bool underline;
        QString text;
    };
    // Fonts: F1 Segoe UI 9; F2 Segoe UI 10; F3 Segoe UI 10 bold; F4 Segoe UI
    // 10 underlined; F6 Segoe UI Semibold 10 normal; the rest is the box's
    // own, Segoe UI Semibold 10 bold.
    const Row rows[] = {
        {"LabelPixmap", {0, 32, 210, 330}, semibold, 10, true, false, ""},
        {"frame", {210, 32, 385, 331}, semibold, 10, true, false, ""},
        {"VersionLabel", {120, 200, 201, 20}, segoe, 10, false, false, "*"},
        {"label_8", {24, 107, 111, 16}, segoe, 9, false, false, "Version : "},
        {"label_9", {24, 86, 101, 16}, segoe, 9, false, false, "Edition : "},
        {"label_23", {24, 200, 71, 21}, segoe, 9, false, false, "Version :"},
        {"label_24", {24, 152, 191, 21}, segoe, 10, true, false, "System Information"},
        {"label_25", {116, 106, 131, 20}, segoe, 10, false, false, " 3.0.0.0"},
        {"label_26", {20, 9, 220, 21}, segoe, 10, true, false, "Pellumbra"},
        {"label_28", {24, 67, 141, 16}, segoe, 10, true, false, "Product Information"},
        {"OSLabel", {120, 179, 231, 20}, segoe, 10, false, false, "*"},
        {"label_29", {120, 86, 201, 20}, segoe, 10, false, false, "Standard"},
        {"label_30", {24, 181, 81, 16}, segoe, 9, false, false, "O. S. :"},
        {"TicketLabel", {24, 252, 151, 22}, segoe, 10, false, true, "*"},
        {"LicenseButton", {24, 292, 158, 28}, segoe, 10, false, false, "View User License"},
        {"OKButton", {210, 292, 82, 27}, segoe, 10, false, false, "Close"},
        {"ChatLabel", {120, 220, 160, 22}, semibold, 10, true, false, "*"},
        {"line_3", {160, 66, 199, 20}, semibold, 10, true, false, ""},
        {"line_4", {160, 155, 201, 20}, semibold, 10, true, false, ""},
        {"line", {585, 0, 20, 361}, semibold, 10, true, false, ""},
        {"line_2", {1, 353, 594, 16}, semibold, 10, true, false, ""},
        {"line_5", {1, -8, 594, 16}, semibold, 10, true, false, ""},
        {"line_6", {-10, 0, 20, 361}, semibold, 10, true, false, ""},
        {"label_3", {6, 4, 31, 25}, semibold, 10, true, false, ""},
        {"label_4", {220, 4, 111, 21}, semibold, 10, false, false, "About"},
        {"line_7", {1, 23, 594, 16}, semibold, 10, true, false, ""},
    };
    // The widget name serves as both the row's tag and the name column.
    for (const Row &r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.name) << r.geometry << r.family << r.points << r.bold
                              << r.underline << r.text;
}

// Builds a fresh box for each row, so the box-wide checks (size 596x362, minimum equal to it,
// maximum 1500x1500, frameless, title) run once per widget row.
void TestAbtdlg::form()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    QFETCH(QString, text);

    Abtdlg box(nullptr);
    QCOMPARE(box.size(), QSize(596, 362));
    QCOMPARE(box.minimumSize(), QSize(596, 362));
    QCOMPARE(box.maximumSize(), QSize(1500, 1500));
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));

    // The temporary from qPrintable lives until the end of this full expression, which covers the
    // lookup.
    QWidget *w = child(box, qPrintable(name));
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->font().family(), family);
    QCOMPARE(w->font().pointSize(), points);
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(w->font().underline(), underline);
    // "*" rows hold text the box fills in from os-release or from the settings; systemInfo and
    // contacts check those.
    if (text != QLatin1String("*"))
        QCOMPARE(textOf(w), text);
}

// The rows spell out the expected choice: PRETTY_NAME of 7 or more characters is shown with
// VERSION_ID ("Linux 7" has 7), while a shorter one ("Alpine", 6) is replaced by NAME with
// VERSION. When VERSION is missing, the version shown is empty even though VERSION_ID was given.
void TestAbtdlg::systemInfo_data()
{
    QTest::addColumn<QString>("osRelease"); // contents; "-" for no file
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("version");

    QTest::newRow("a full file") << kDebian << "Debian GNU/Linux 12 (bookworm)" << "12";
    QTest::newRow("7 characters are enough")
        << "PRETTY_NAME=\"Linux 7\"\nVERSION_ID=7\nNAME=\"Fallback name\"\nVERSION=\"fallback\"\n" << "Linux 7" << "7";
    QTest::newRow("6 characters take the fallback pair")
        << "PRETTY_NAME=\"Alpine\"\nVERSION_ID=3.19\nNAME=\"Alpine Linux\"\nVERSION=\"3.19.1 edge\"\n"
        << "Alpine Linux" << "3.19.1 edge";
    QTest::newRow("fallback replaces a version that was given")
        << "PRETTY_NAME=\"Alpine\"\nVERSION_ID=3.19\nNAME=\"Alpine Linux\"\n" << "Alpine Linux" << "";
    QTest::newRow("no PRETTY_NAME") << "NAME=\"Some Linux\"\nVERSION=\"9\"\nVERSION_ID=9\n" << "Some Linux" << "9";
    QTest::newRow("no file at all") << "-" << "" << "";
}

void TestAbtdlg::systemInfo()
{
    QFETCH(QString, osRelease);
    QFETCH(QString, os);
    QFETCH(QString, version);

    // "-" points osReleaseFile at a path that is never written, so the box meets a missing file
    // and both labels are expected empty.
    osReleaseFile = osRelease == QLatin1String("-") ? tmp.filePath(QStringLiteral("missing")) : writeOsRelease(osRelease);
    Abtdlg box(nullptr);
    QCOMPARE(child<QLabel>(box, "OSLabel")->text(), os);
    QCOMPARE(child<QLabel>(box, "VersionLabel")->text(), version);
    // Constructing the box also sets helpFileUrlBase from the Path setting, with the doubled
    // slashes exactly as compared here.
    QCOMPARE(helpFileUrlBase, installDir + QStringLiteral("//help.chm//"));
}

// In every row except "markup in every value" the chat label is shown only when both a chat name
// and a chat link are set. That row holds values that would close the attribute or add an image if
// the box used them unescaped.
void TestAbtdlg::contacts_data()
{
    QTest::addColumn<bool>("withPath");
    QTest::addColumn<QString>("helpLink");
    QTest::addColumn<QString>("chatName");
    QTest::addColumn<QString>("chatLink");
    QTest::addColumn<bool>("chatShown");

    QTest::newRow("no contact settings") << true << "" << "" << "" << false;
    QTest::newRow("chat name only") << true << "" << "Live chat" << "" << false;
    QTest::newRow("chat link only") << true << "" << "" << "https://chat.example.com/" << false;
    QTest::newRow("chat name and link") << true << "contact.htm" << "Live chat" << "https://chat.example.com/" << true;
    // Values that try to add markup or leave the attribute show as text.
    QTest::newRow("markup in every value")
        << true << "x\"><img src=\"evil.png\"><b>" << "<b>Chat</b> & <img src=\"evil.png\">"
        << "https://chat.example.com/?a=1&b=\"><img src=evil.png>" << true;
    QTest::newRow("no install path") << false << "" << "" << "" << false;
}

// Only non-empty values are written, so an empty column means the key is absent from the file, not
// present and empty.
void TestAbtdlg::contacts()
{
    QFETCH(bool, withPath);
    QFETCH(QString, helpLink);
    QFETCH(QString, chatName);
    QFETCH(QString, chatLink);
    QFETCH(bool, chatShown);

    QMap<QString, QString> values;
    if (withPath)
        values.insert(QStringLiteral("Path"), installDir);
    if (!helpLink.isEmpty())
        values.insert(QStringLiteral("ViewSupportHelpLink"), helpLink);
    if (!chatName.isEmpty())
        values.insert(QStringLiteral("ChatName"), chatName);
    if (!chatLink.isEmpty())
        values.insert(QStringLiteral("ChatLink"), chatLink);
    setSettings(values);

    Abtdlg box(nullptr);
    // The contact keys are read from the product settings file.
    QCOMPARE(contactSettingsPath, settingsFile);

    // The support link is expected in every row, whatever the contact settings hold.
    auto *ticket = child<QLabel>(box, "TicketLabel");
    QVERIFY(ticket->isVisibleTo(&box));
    QVERIFY(ticket->openExternalLinks());
    const Rendered support = render(ticket->text());
    // HTML drops the leading blank of " Contact Support" when it is shown.
    QVERIFY(ticket->text().contains(QLatin1String("\"> Contact Support</a>")));
    QCOMPARE(support.text, QStringLiteral("Contact Support"));
    QCOMPARE(support.hrefs.value(0), Abtdlg::supportAddress());
    QVERIFY(!support.hasImage);
    QVERIFY(Abtdlg::supportAddress().startsWith(QLatin1String("https://")));
    const QString target = QStringLiteral("file://") + (withPath ? installDir : QString())
                           + QStringLiteral("//help.chm//") + helpLink;
    QVERIFY2(ticket->text().startsWith(QStringLiteral("<a href=\"") + target.toHtmlEscaped() + QStringLiteral("\">")),
             qPrintable(ticket->text()));

    auto *chat = child<QLabel>(box, "ChatLabel");
    QCOMPARE(chat->isVisibleTo(&box), chatShown);
    if (chatShown) {
        QVERIFY(chat->openExternalLinks());
        // Form expects the label's Segoe UI Semibold 10 while the chat is hidden; this font is
        // expected only once it is shown.
        QCOMPARE(chat->font().family(), QStringLiteral("Lucida Grande"));
        QCOMPARE(chat->font().pointSize(), 12);
        const Rendered shown = render(chat->text());
        QCOMPARE(shown.text, chatName);
        QCOMPARE(shown.hrefs.value(0), chatLink);
        QVERIFY(!shown.hasImage);
    }
}

// Each row is a sequence of clicks and keys and the exec() result. The last step is expected to
// end the box; Close gives 1 and Escape gives 0.
void TestAbtdlg::endings_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("result");

    QTest::newRow("Close") << QStringList{"Close"} << 1;
    QTest::newRow("Escape") << QStringList{"Escape"} << 0;
    QTest::newRow("Return does nothing") << QStringList{"Return", "Enter", "Close"} << 1;
    QTest::newRow("licence leaves the box open") << QStringList{"License", "Escape"} << 0;
}

// The steps run from a zero-delay timer, that is, inside the event loop exec() starts. openAfter
// records each step after which the box is still visible; it must equal every step but the last,
// so for {"Return", "Enter", "Close"} only Close ends it.
void TestAbtdlg::endings()
{
    QFETCH(QStringList, steps);
    QFETCH(int, result);

    // The opened URLs are read from catcher.urls after exec() returns.
    UrlCatcher catcher;
    Abtdlg box(nullptr);
    QStringList openAfter;
    QTimer::singleShot(0, &box, [&] {
        // -1 is no answer the box gives: the test fails instead of hanging.
        if (!QTest::qWaitForWindowActive(&box)) {
            box.done(-1);
            return;
        }
        for (const QString &step : steps) {
            if (step == QLatin1String("Close"))
                QTest::mouseClick(child<QAbstractButton>(box, "OKButton"), Qt::LeftButton);
            else if (step == QLatin1String("License"))
                QTest::mouseClick(child<QAbstractButton>(box, "LicenseButton"), Qt::LeftButton);
            else if (step == QLatin1String("Escape"))
                QTest::keyClick(&box, Qt::Key_Escape);
            else if (step == QLatin1String("Return"))
                QTest::keyClick(&box, Qt::Key_Return);
            else if (step == QLatin1String("Enter"))
                QTest::keyClick(&box, Qt::Key_Enter);
            // Lets the events the click or key posted run before visibility is read.
            QCoreApplication::processEvents();
            if (box.isVisible())
                openAfter.append(step);
        }
    });
    // Blocks until a step or the -1 fallback ends the box.
    QCOMPARE(box.exec(), result);
    QCOMPARE(openAfter, steps.mid(0, steps.size() - 1));

    // The licence step must open exactly one local file: the stub EULA in the install folder.
    // cleanPath collapses any doubled separators or dot segments in the opened path before
    // comparing.
    if (steps.contains(QLatin1String("License"))) {
        QCOMPARE(catcher.urls.size(), 1);
        QVERIFY(catcher.urls.first().isLocalFile());
        QCOMPARE(QDir::cleanPath(catcher.urls.first().toLocalFile()), installDir + QStringLiteral("/Eula.pdf"));
    } else {
        QVERIFY(catcher.urls.isEmpty());
    }
}

// box is a substring the message must contain. An empty one is contained in any text, including
// the empty text left when no box appears, so that check passes on its own in the "installed" row.
void TestAbtdlg::licence_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("viewer"); // whether the desktop can open it
    QTest::addColumn<QString>("box");  // what the box says; empty: none
    QTest::newRow("installed") << true << true << "";
    QTest::newRow("not installed") << false << true << "could not be found";
    QTest::newRow("no PDF viewer") << true << false << "no PDF viewer was found";
}

// For "not installed" the stub that init wrote is removed before the box is built.
void TestAbtdlg::licence()
{
    QFETCH(bool, installed);
    QFETCH(bool, viewer);
    QFETCH(QString, box);
    if (!installed)
        QVERIFY(QFile::remove(installDir + QStringLiteral("/Eula.pdf")));

    // Without a catcher the offscreen platform opens nothing, as a desktop
    // without a PDF viewer.
    std::unique_ptr<UrlCatcher> catcher;
    if (viewer)
        catcher = std::make_unique<UrlCatcher>();
    Abtdlg about(nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QString title, text;
    QWidget *over = nullptr;
    // Polls every 5 ms for a modal StopDialog, records its title, message and parent, then clicks
    // OK so the click below can finish.
    QTimer answer;
    connect(&answer, &QTimer::timeout, &about, [&] {
        auto *shown = qobject_cast<StopDialog *>(QApplication::activeModalWidget());
        if (!shown)
            return;
        title = shown->findChild<QLabel *>(QStringLiteral("Title_label"))->text();
        text = shown->message();
        over = shown->parentWidget();
        shown->findChild<QAbstractButton *>(QStringLiteral("OkBtn"))->click();
    });
    answer.start(5);
    // Either opens the EULA through the desktop or raises a message box, which the timer answers.
    QTest::mouseClick(child<QAbstractButton>(about, "LicenseButton"), Qt::LeftButton);

    // With a viewer, the EULA URL is expected to be opened only when no box is expected. When the
    // file is missing, nothing is opened.
    if (catcher)
        QCOMPARE(catcher->urls, box.isEmpty() ? QList<QUrl>{QUrl::fromLocalFile(installDir + QStringLiteral("/Eula.pdf"))}
                                              : QList<QUrl>{});
    // over is set only if a box was seen. When set, it must be the About box itself, so the
    // message comes up over it.
    QCOMPARE(over != nullptr, !box.isEmpty());
    QVERIFY2(text.contains(box), qPrintable(text));
    if (!box.isEmpty()) {
        QCOMPARE(title, QStringLiteral("User License"));
        QCOMPARE(over, &about);
        QVERIFY2(text.contains(QStringLiteral("Eula.pdf")), qPrintable(text));
    }
    // The box stays open, whatever became of the licence.
    QVERIFY(about.isVisible());
}

// Sizes and geometries are the scale-1.0 values times the factor, cut toward zero: 362 x 1.25 =
// 452.5 gives 452, and line_6's x of -10 x 1.25 = -12.5 gives -12. 1.0 keeps the 1500 maximum, so
// only scaled boxes have a fixed size.
void TestAbtdlg::scaled_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<QRect>("line6");
    QTest::addColumn<QRect>("ticket");
    QTest::addColumn<QSize>("pixmapSize");
    QTest::addColumn<QString>("pixmapStyle");

    QTest::newRow("1.0 is left alone") << 1.0f << QSize(596, 362) << false << QRect(-10, 0, 20, 361)
                                       << QRect(24, 252, 151, 22) << QSize(210, 330) << "";
    QTest::newRow("1.25") << 1.25f << QSize(745, 452) << true << QRect(-12, 0, 25, 451) << QRect(30, 315, 188, 27)
                          << QSize(262, 412) << "border-image:url(://Images//125 dpi//abtdlg.png);";
    QTest::newRow("2.0") << 2.0f << QSize(1192, 724) << true << QRect(-20, 0, 40, 722) << QRect(48, 504, 302, 44)
                         << QSize(420, 660) << "border-image:url(://Images//200 dpi//abtdlg.png);";
    // 105 dpi: scaled, but there is no picture set for it.
    QTest::newRow("1.09375") << 1.09375f << QSize(651, 395) << true << QRect(-10, 0, 21, 394)
                             << QRect(26, 275, 165, 24) << QSize(229, 360) << "";
    // Below 1 the picture keeps its minimum size.
    QTest::newRow("0.75") << 0.75f << QSize(447, 271) << true << QRect(-7, 0, 15, 270) << QRect(18, 189, 113, 16)
                          << QSize(210, 330) << "";
}

// Each row sets the global factor before construction, since the box reads dpiScale while building
// itself.
void TestAbtdlg::scaled()
{
    QFETCH(float, scale);
    QFETCH(QSize, size);
    QFETCH(bool, fixed);
    QFETCH(QRect, line6);
    QFETCH(QRect, ticket);
    QFETCH(QSize, pixmapSize);
    QFETCH(QString, pixmapStyle);

    dpiScale = scale;
    Abtdlg box(nullptr);
    QCOMPARE(box.size(), size);
    QCOMPARE(box.minimumSize() == box.maximumSize(), fixed);
    QCOMPARE(child(box, "line_6")->geometry(), line6);
    QCOMPARE(child(box, "TicketLabel")->geometry(), ticket);
    QCOMPARE(child(box, "LabelPixmap")->size(), pixmapSize);
    QCOMPARE(child(box, "LabelPixmap")->styleSheet(), pixmapStyle);
    // line_5 starts at y -8 in form; -8 x 1.25 is exactly -10.
    if (scale == 1.25f)
        QCOMPARE(child(box, "line_5")->y(), -10);
    if (!pixmapStyle.isEmpty()) {
        // The path as the style sheet names it, doubled slashes and all.
        const QString picture = pixmapStyle.mid(pixmapStyle.indexOf(QLatin1String("url(")) + 4).chopped(2);
        QVERIFY2(!QImage(picture).isNull(), qPrintable(picture + " is not among the resources"));
    }
    // Texts follow the factor as the geometries do: the title's 10 points
    // are drawn at the size the factor's resolution would give them, on
    // this 96 dpi screen too.
    QCOMPARE(QFontInfo(child(box, "label_4")->font()).pixelSize(), qRound(10 * 4.0 / 3.0 * scale));
}

// The box is placed at (50, 60) so any move is measured from a known position.
void TestAbtdlg::drag()
{
    Abtdlg box(nullptr);
    box.move(50, 60);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // A release with no press before it moves nothing.
    QMouseEvent stray(QEvent::MouseButtonRelease, QPointF(300, 40), QPointF(500, 200), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    // Sent straight to the box; it must leave the position unchanged.
    QApplication::sendEvent(&box, &stray);
    QCOMPARE(box.pos(), QPoint(50, 60));

    // Press on the picture (a plain label passes the press on), drag, release.
    QWidget *picture = child(box, "LabelPixmap");
    // LabelPixmap sits at (0, 32) in the box, so this press at (100, 100) on the picture is (100,
    // 132) in the box: the offset below.
    QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(100, 100));
    const QPoint offset(100, 132);
    const QPoint to(400, 300);
    QMouseEvent moveEvent(QEvent::MouseMove, QPointF(box.mapFromGlobal(to)), QPointF(to), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &moveEvent);
    // The grab point stays under the cursor: a move to (400, 300) puts the box at (300, 168).
    QCOMPARE(box.pos(), to - offset);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(box.mapFromGlobal(to)), QPointF(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &release);
    // Release ends the drag where the last move left it.
    QCOMPARE(box.pos(), to - offset);
}

// Draws the box at the screen's own resolution. At 120 dpi, for example, dpiScale becomes 1.25 and
// the box picks the 125 dpi picture set checked in scaled.
void TestAbtdlg::screenshot()
{
    PELLUMBRA_REQUIRE_SCREENSHOT_FOLDER();
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    dpiScale = static_cast<float>(dpi / 96.0);
    Abtdlg box(nullptr);
    QVERIFY(testsupport::saveScreenshot(&box, QStringLiteral("abtdlg")));
}

int main(int argc, char **argv)
{
    // Before the application exists, so that no settings object has read the
    // system configuration folders yet.
    QTemporaryDir config;
    // Without a folder of its own the run could read real system settings, so it stops with 1
    // before any test runs.
    if (!config.isValid())
        return 1;
    // Set before QApplication exists, so the first settings lookup already sees this folder.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    // config is declared in main and stays alive until qExec returns, so the settings file path
    // passed here stays valid for every test.
    TestAbtdlg test(config.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_abtdlg.moc"
