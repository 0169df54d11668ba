// Draws docs/pictures.png: every picture of the resource library, set by set,
// and mock-ups of the main window's screens and of the dialogs built from
// the pictures with the style sheets the windows give them, so that a change
// of artwork can be judged in place before it is committed.
//
//   contactsheet <output.png>        (run with QT_QPA_PLATFORM=offscreen)

#include "pictureresources.h"

#include <QtCore/QDirIterator>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <cstdio>

namespace {

// The sets of pictures the last section shows, as folders under :/Images; the first entry, holding
// no characters, stands for :/Images itself and is captioned 1.0 there.
const char *const kSetFolders[] = {"", "125 dpi", "150 dpi", "175 dpi", "200 dpi"};

// Style for a button drawn wholly by pictures: `normal` serves the idle and pressed states and
// `hover` the hovered one, each with white text; %1 appears twice, so idle and pressed take the
// same picture.
QString pictureButtonStyle(const QString &normal, const QString &hover)
{
    return QStringLiteral("QPushButton{border:none;}\n"
                          "QPushButton{border-image: url(:/Images/%1);color:#ffffff}\n"
                          "QPushButton:pressed { border-image: url(:Images/%1);color:#ffffff}\n"
                          "QPushButton:hover { border-image: url(:Images/%2);color:#ffffff}")
        .arg(normal, hover);
}

// The scroll bar style of the windows' lists, for both orientations, built from the ScrollBar
// folder's pictures; each rule that names a picture gets the folder through %1.
QString scrollBarStyle()
{
    QString s;
    const QString dir = QStringLiteral(":/Images/ScrollBar/");
    // The 16-pixel margins at the groove's ends leave room for the arrow buttons, which the
    // sub-line and add-line rules place there; the 4-pixel border slices keep the picture's ends
    // from being stretched.
    s += QStringLiteral("QScrollBar:vertical{border-image:url(%1scrollbar_bg.png) 4 0 4 0 stretch stretch;"
                        "width:16px;margin:16px 0 16px 0;padding-top:-5px;padding-bottom:-5px;border-width:4px 0px 4px 0px;}")
             .arg(dir);
    s += QStringLiteral("QScrollBar::handle:vertical{border-image:url(%1scrollbar_body.png) 4 0 4 0 stretch stretch;"
                        "border-width:4px 0px 4px 0px;min-height:16px;}")
             .arg(dir);
    // The step controls draw no background of their own, so only the arrow pictures show in the
    // 16-pixel ends.
    s += QStringLiteral("QScrollBar::sub-line:vertical{border:none;background:none;height:16px;subcontrol-position:top;subcontrol-origin:margin;}"
                        "QScrollBar::add-line:vertical{border:none;background:none;height:16px;subcontrol-position:bottom;subcontrol-origin:margin;}");
    s += QStringLiteral("QScrollBar::up-arrow:vertical{background-image:url(%1scrollbar_upArrow.png);background-repeat:no-repeat;width:16px;height:16px;}"
                        "QScrollBar::down-arrow:vertical{background-image:url(%1scrollbar_downArrow.png);background-repeat:no-repeat;width:16px;height:16px;}")
             .arg(dir);
    s += QStringLiteral("QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}");
    // The horizontal bar repeats the vertical rules turned sideways, with 6-pixel end slices
    // instead of 4.
    s += QStringLiteral("QScrollBar:horizontal{border-image:url(%1scrollbar_h_bg.png) 0 6 0 6 stretch stretch;"
                        "height:16px;margin:0 16px 0 16px;padding-left:-6px;padding-right:-6px;border-width:0px 6px 0px 6px;}")
             .arg(dir);
    s += QStringLiteral("QScrollBar::handle:horizontal{border-image:url(%1scrollbar_h_body.png) 0 6 0 6 stretch stretch;"
                        "border-width:0px 6px 0px 6px;min-width:16px;}")
             .arg(dir);
    s += QStringLiteral("QScrollBar::sub-line:horizontal{border:none;background:none;width:16px;subcontrol-position:left;subcontrol-origin:margin;}"
                        "QScrollBar::add-line:horizontal{border:none;background:none;width:16px;subcontrol-position:right;subcontrol-origin:margin;}");
    s += QStringLiteral("QScrollBar::left-arrow:horizontal{background-image:url(%1scrollbar_h_leftArrow.png);background-repeat:no-repeat;width:16px;height:16px;}"
                        "QScrollBar::right-arrow:horizontal{background-image:url(%1scrollbar_h_rightArrow.png);background-repeat:no-repeat;width:16px;height:16px;}")
             .arg(dir);
    s += QStringLiteral("QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:none;}");
    return s;
}

// Header of the file lists: grey sections 20 pixels high with no border.
const char kListHeaderStyle[] =
    "QHeaderView::section{background-color: rgb(180,180,180);border: 0px;height: 20px; margin: 1px;background:rgb(180,180,180);bold}";

// One picture for each of the three check states; the file list's tristate Select all box shows
// the partial one.
const char kCheckBoxStyle[] =
    "QCheckBox::indicator:checked {image: url(:/Images/img_SelectCheckBox.png);}"
    "QCheckBox::indicator:unchecked {image: url(:/Images/img_UnSelectCheckBox.png);}"
    "QCheckBox::indicator:indeterminate {image: url(:/Images/img_PartiallyCheckBox.png);}";

// Makes a W as a child of `parent` at a fixed place and size; the parent owns it, so deleting the
// top widget in grab frees the whole mock-up.
template <typename W>
W *place(QWidget *parent, int x, int y, int w, int h)
{
    auto *widget = new W(parent);
    widget->setGeometry(x, y, w, h);
    return widget;
}

QPushButton *pictureButton(QWidget *parent, int x, int y, int w, int h, const QString &normal, const QString &hover)
{
    auto *b = place<QPushButton>(parent, x, y, w, h);
    b->setStyleSheet(pictureButtonStyle(normal, hover));
    return b;
}

// A button with text on a face picture stretched by border-image; without `whiteText` the text
// keeps the style's default colour.
QPushButton *textButton(QWidget *parent, QRect r, const QString &text, const QString &face, bool whiteText, int pointSize = 10)
{
    auto *b = place<QPushButton>(parent, r.x(), r.y(), r.width(), r.height());
    b->setText(text);
    QFont f = b->font();
    f.setPointSize(pointSize);
    b->setFont(f);
    b->setStyleSheet(QStringLiteral("QPushButton{border-image: url(:/Images/%1);%2}")
                         .arg(face, whiteText ? QStringLiteral("color:#ffffff") : QString()));
    return b;
}

// A label showing the picture at `path`: with `scaled` it is stretched to the rectangle, otherwise
// drawn at its own size and placed by `align`.
QLabel *pictureLabel(QWidget *parent, QRect r, const QString &path, bool scaled = false,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *l = place<QLabel>(parent, r.x(), r.y(), r.width(), r.height());
    l->setPixmap(QPixmap(path));
    l->setScaledContents(scaled);
    l->setAlignment(align);
    return l;
}

QLabel *textLabel(QWidget *parent, QRect r, const QString &text, int pointSize, bool bold = false)
{
    auto *l = place<QLabel>(parent, r.x(), r.y(), r.width(), r.height());
    l->setText(text);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    return l;
}

// The grey one-pixel border that the frameless dialogs draw with lines.
void dialogBorder(QWidget *dialog)
{
    // It covers the whole dialog, so it must come after the dialog's size is fixed; created last,
    // it lies above the other children, and its transparent background lets them show through.
    auto *f = place<QFrame>(dialog, 0, 0, dialog->width(), dialog->height());
    f->setStyleSheet(QStringLiteral("QFrame{border:1px solid rgb(194,194,194);background:transparent;}"));
}

// Builds what the main screens share: the 850 by 600 window, its background, close and minimize at
// the right of the title strip, the menu button and the panel of about, help and update buttons.
// The repair screen adds a back button at x 17, which moves the menu button to 44 and the panel
// from 45 to 70.
void windowChrome(QWidget *w, const QString &background, bool repairScreen)
{
    w->setFixedSize(850, 600);
    pictureLabel(w, QRect(0, 0, 850, 600), background);
    pictureButton(w, 810, 1, 40, 30, QStringLiteral("close-1.png"), QStringLiteral("close-2.png"));
    pictureButton(w, 770, 1, 40, 30, QStringLiteral("minimize-1.png"), QStringLiteral("minimize-2.png"));
    if (repairScreen)
        pictureButton(w, 17, 39, 20, 20, QStringLiteral("back-1.png"), QStringLiteral("back-2.png"));
    pictureButton(w, repairScreen ? 44 : 17, repairScreen ? 38 : 39, 20, 20, QStringLiteral("Menu.png"),
                  QStringLiteral("MenuRed.png"));
    auto *panel = place<QWidget>(w, repairScreen ? 70 : 45, 33, 211, 41);
    pictureButton(panel, 20, 7, 20, 20, QStringLiteral("about-1.png"), QStringLiteral("about-2.png"));
    pictureButton(panel, 50, 7, 20, 20, QStringLiteral("help-1.png"), QStringLiteral("help-2.png"));
    auto *update = pictureButton(panel, 90, 7, 20, 20, QStringLiteral("update-1.png"), QStringLiteral("update-2.png"));
    // The disabled rule is appended, so the normal, pressed and hover rules stay; update-3 shows
    // on the repair screen, where the button is disabled.
    update->setStyleSheet(update->styleSheet()
                          + QStringLiteral("\nQPushButton:disabled { border-image: url(:Images/update-3.png);color:#ffffff}"));
    update->setEnabled(!repairScreen);
    // A tall separator before the about button, a short one between help and update, and another
    // after update.
    pictureLabel(panel, QRect(10, 0, 16, 34), QStringLiteral(":/Images/Menu_Sep.png"));
    pictureLabel(panel, QRect(80, 7, 10, 19), QStringLiteral(":/Images/Menu_Sep.png"));
    pictureLabel(panel, QRect(120, 7, 10, 19), QStringLiteral(":/Images/Menu_Sep.png"));
}

// The empty main screen: a white sunken drop area 805 by 300 with the 140-pixel add button inside
// it, whose three pictures follow hover and press.
QWidget *homeScreen()
{
    auto *w = new QWidget;
    windowChrome(w, QStringLiteral(":/Images/interface -2.png"), false);
    auto *drop = place<QLabel>(w, 25, 220, 805, 300);
    drop->setFrameShape(QFrame::Box);
    drop->setFrameShadow(QFrame::Sunken);
    drop->setStyleSheet(QStringLiteral("\nbackground-color: rgb(255, 255, 255);"));
    auto *add = place<QPushButton>(w, 360, 280, 140, 140);
    add->setStyleSheet(QStringLiteral("QPushButton{border-image: url(:/Images/Add file 1.png);}\n"
                                      "QPushButton:hover {border-image: url(:Images/Add file 2.png);}\n"
                                      "QPushButton:pressed { border-image: url(:Images/Add file 3.png);}\n"
                                      "QPushButton { border: none; }"));
    return w;
}

// A flat list (no root decoration) in the given rectangle, with the grey header style followed by
// the scroll bar style in one sheet.
QTreeWidget *list(QWidget *parent, QRect r, const QStringList &headers)
{
    auto *t = place<QTreeWidget>(parent, r.x(), r.y(), r.width(), r.height());
    t->setHeaderLabels(headers);
    t->setRootIsDecorated(false);
    t->setAlternatingRowColors(true);
    t->setStyleSheet(QLatin1String(kListHeaderStyle) + scrollBarStyle());
    return t;
}

// The main screen with a file list of sample rows, an Add button below the list and a Repair
// button at the bottom right.
QWidget *fileListScreen()
{
    auto *w = new QWidget;
    windowChrome(w, QStringLiteral(":/Images/interface -2.png"), false);
    auto *all = place<QCheckBox>(w, 25, 230, 90, 18);
    all->setText(QStringLiteral("Select all"));
    // Partially checked, as the sample rows below are mixed: some checked, some not.
    all->setTristate(true);
    all->setCheckState(Qt::PartiallyChecked);
    all->setStyleSheet(QLatin1String(kCheckBoxStyle));
    auto *t = list(w, QRect(25, 250, 805, 250),
                   {QStringLiteral(" File Name"), QStringLiteral(" Path"), QStringLiteral(" Size (KB)"),
                    QStringLiteral(" Modified Date"), QStringLiteral(" Created Date")});
    t->setColumnWidth(0, 175);
    t->setColumnWidth(1, 330);
    const char *names[] = {"annual-report.pdf", "invoice-0417.pdf", "contract-draft.pdf", "scan-2023-11.pdf",
                           "thesis-final.pdf", "brochure.pdf", "minutes-march.pdf", "datasheet-rev-b.pdf",
                           "manual-en.pdf", "slides-kickoff.pdf", "receipt-8812.pdf", "poster-a1.pdf",
                           "budget-2024.pdf", "letter-of-intent.pdf", "floor-plan.pdf", "photo-book.pdf"};
    int i = 0;
    for (const char *n : names) {
        // The numbers vary with the row index i: the size is 120 + 37 * i kilobytes (row 3 gives
        // 231) and the times end in the digit i % 10, so row 10 repeats row 0's minute.
        auto *item = new QTreeWidgetItem(t, {QString::fromLatin1(n), QStringLiteral("/home/ana/Documents/Damaged files from the old laptop"),
                                             QString::number(120 + 37 * i), QStringLiteral("12/03/2024 10:4%1").arg(i % 10),
                                             QStringLiteral("02/01/2024 09:1%1").arg(i % 10)});
        // Rows with i % 5 == 3, that is rows 3, 8 and 13 of the sixteen, are left unchecked.
        item->setCheckState(0, i % 5 == 3 ? Qt::Unchecked : Qt::Checked);
        ++i;
    }
    // White face with dark text for Add, blue face with white text for Repair.
    textButton(w, QRect(25, 510, 88, 25), QStringLiteral("Add"), QStringLiteral("img_white.png"), false);
    textButton(w, QRect(735, 540, 96, 29), QStringLiteral("Repair"), QStringLiteral("img_blue.png"), true);
    return w;
}

// The repair screen in progress: a title and a notice, a list of files with their status, a
// preview at the right, a progress line and a Stop button where Repair stood.
QWidget *repairScreen()
{
    auto *w = new QWidget;
    windowChrome(w, QStringLiteral(":/Images/interface -1.png"), true);
    textLabel(w, QRect(20, 80, 301, 31), QStringLiteral("Repairing selected PDF files"), 10, true);
    textLabel(w, QRect(20, 100, 761, 31),
              QStringLiteral("This may take a while, depending on the number of files and their file size. "
                             "Please wait while the process is completed."),
              9);
    auto *all = place<QCheckBox>(w, 21, 133, 90, 18);
    all->setText(QStringLiteral("Select all"));
    all->setCheckState(Qt::Checked);
    all->setStyleSheet(QLatin1String(kCheckBoxStyle));
    auto *t = list(w, QRect(20, 150, 310, 351), {QStringLiteral("File Name"), QStringLiteral("Status")});
    t->setColumnWidth(0, 200);
    const char *rows[][2] = {{"annual-report.pdf", "Repaired"}, {"invoice-0417.pdf", "Junk File"},
                             {"contract-draft.pdf", "Repaired"}, {"scan-2023-11.pdf", "Repairing"},
                             {"thesis-final.pdf", "Queued"}, {"brochure.pdf", "Queued"}};
    for (const auto &r : rows) {
        auto *item = new QTreeWidgetItem(t, {QString::fromLatin1(r[0]), QString::fromLatin1(r[1])});
        // Only the Junk File row is unchecked; every status is centred in its column.
        item->setCheckState(0, qstrcmp(r[1], "Junk File") == 0 ? Qt::Unchecked : Qt::Checked);
        item->setTextAlignment(1, Qt::AlignCenter);
    }
    auto *preview = pictureLabel(w, QRect(330, 150, 501, 351), QStringLiteral("://Images//preview.png"), false,
                                 Qt::AlignCenter);
    preview->setFrameShape(QFrame::Box);
    textLabel(w, QRect(20, 500, 361, 31), QStringLiteral("Repairing file 3 of 6"), 10);
    auto *bar = place<QProgressBar>(w, 20, 545, 651, 20);
    // With a range of 0 to 1000, the value 430 fills 43 % of the bar; its text is hidden.
    bar->setRange(0, 1000);
    bar->setValue(430);
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral("QProgressBar::chunk {\tbackground-color: rgb(0, 140, 0);     width: 20px; }"));
    textButton(w, QRect(735, 540, 95, 30), QStringLiteral("Stop"), QStringLiteral("img_red.png"), true);
    return w;
}

// A message dialog 502 by 192: a title strip with the small picture and the bold title, a grey
// band from y 30 to 151 with the large picture and the text, and buttons below. A question gets
// Yes and No; otherwise a single OK stands where No would.
QWidget *messageBox(const QString &picture, const QString &title, const QString &text, bool question)
{
    auto *d = new QWidget;
    d->setFixedSize(502, 192);
    d->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    auto *band = place<QWidget>(d, 0, 30, 501, 121);
    band->setStyleSheet(QStringLiteral("background-color: rgb(240, 240, 240);"));
    textLabel(band, QRect(112, 1, 381, 81), text, 10);
    pictureLabel(band, QRect(20, 10, 81, 81), picture, true);
    pictureLabel(d, QRect(5, -1, 40, 31), QStringLiteral(":/Images/redpdf.png"), false, Qt::AlignCenter);
    textLabel(d, QRect(205, 4, 200, 21), title, 10, true);
    const QString c2 = QStringLiteral("c2.png");
    if (question) {
        textButton(d, QRect(320, 156, 75, 23), QStringLiteral("Yes"), c2, false);
        textButton(d, QRect(404, 156, 75, 23), QStringLiteral("No"), c2, false);
    } else {
        textButton(d, QRect(404, 156, 75, 23), QStringLiteral("OK"), c2, false);
    }
    dialogBorder(d);
    return d;
}

// The dialog shown while the program works: the info picture beside the waiting text, with the
// same border as the message boxes.
QWidget *waitBox()
{
    auto *d = new QWidget;
    d->setFixedSize(406, 126);
    d->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    textLabel(d, QRect(120, 0, 261, 101), QStringLiteral("Please wait for a while..."), 10);
    pictureLabel(d, QRect(20, 0, 91, 101), QStringLiteral(":/Images/info.png"));
    dialogBorder(d);
    return d;
}

// The about dialog: a tall picture at the left, a title strip with a grey rule under it, and at
// the right fixed sample values for the product, its version and the operating system, with the
// licence and Close buttons.
QWidget *aboutBox()
{
    auto *d = new QWidget;
    d->setFixedSize(596, 362);
    d->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    pictureLabel(d, QRect(0, 32, 210, 330), QStringLiteral(":/Images/abtdlg.png"), true);
    pictureLabel(d, QRect(6, 4, 31, 25), QStringLiteral(":/Images/redpdf.png"));
    auto *title = textLabel(d, QRect(220, 4, 111, 21), QStringLiteral("About"), 10);
    title->setAlignment(Qt::AlignCenter);
    auto *rule = place<QFrame>(d, 1, 31, 594, 1);
    rule->setStyleSheet(QStringLiteral("background-color: rgb(170,170,170);"));
    auto *frame = place<QWidget>(d, 210, 32, 385, 331);
    textLabel(frame, QRect(20, 9, 220, 21), QStringLiteral("Pellumbra"), 10, true);
    textLabel(frame, QRect(24, 67, 141, 16), QStringLiteral("Product Information"), 10, true);
    textLabel(frame, QRect(24, 86, 101, 16), QStringLiteral("Edition : "), 9);
    textLabel(frame, QRect(120, 86, 201, 20), QStringLiteral("Standard"), 10);
    textLabel(frame, QRect(24, 107, 111, 16), QStringLiteral("Version : "), 9);
    textLabel(frame, QRect(116, 106, 131, 20), QStringLiteral(" 3.0.0.0"), 10);
    textLabel(frame, QRect(24, 152, 191, 21), QStringLiteral("System Information"), 10, true);
    textLabel(frame, QRect(24, 181, 81, 16), QStringLiteral("O. S. :"), 9);
    textLabel(frame, QRect(120, 179, 231, 20), QStringLiteral("Debian GNU/Linux 12 (bookworm)"), 10);
    textLabel(frame, QRect(24, 200, 71, 21), QStringLiteral("Version :"), 9);
    textLabel(frame, QRect(120, 200, 201, 20), QStringLiteral("12"), 10);
    textButton(frame, QRect(24, 292, 158, 28), QStringLiteral("View User License"), QStringLiteral("eula1.png"), false);
    textButton(frame, QRect(210, 292, 82, 27), QStringLiteral("Close"), QStringLiteral("c2.png"), false);
    dialogBorder(d);
    return d;
}

// Title-strip controls are white pictures; the sheet draws them on red instead of the checkerboard
// so that they show.
bool isTitleControl(const QString &name)
{
    return name.startsWith(QLatin1String("close-")) || name.startsWith(QLatin1String("minimize-"));
}

// Renders a widget off screen and then deletes it with its children. WA_DontShowOnScreen lets
// show() lay it out and apply its style sheets without a window appearing, and pending events are
// handled before the grab so the laid-out widget is what is drawn.
QImage grab(QWidget *w)
{
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QCoreApplication::processEvents();
    const QImage image = w->grab().toImage();
    delete w;
    return image;
}

// The sheet being drawn: a tall image, a painter open on it from construction, and y, the top of
// the next free row; each drawing step moves y down by what it used, and main crops the image at
// the final y.
struct Sheet {
    QImage image;
    QPainter painter;
    int y = 0;
    explicit Sheet(int width, int height) : image(width, height, QImage::Format_ARGB32_Premultiplied)
    {
        image.fill(QColor(0xEC, 0xEE, 0xF0));
        painter.begin(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    }

    // A heading takes 68 pixels: 28 of space, then 40 holding the text, whose baseline lies 22
    // into them.
    void heading(const QString &text)
    {
        y += 28;
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(22);
        f.setBold(true);
        painter.setFont(f);
        painter.setPen(QColor(0x3C, 0x40, 0x43));
        painter.drawText(24, y + 22, text);
        y += 40;
    }

    // Grey text placed by its baseline, not its top: callers put the baseline below what it
    // labels, for instance 15 pixels under a catalogue picture.
    void caption(int x, int baseline, const QString &text, int px = 11)
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(px);
        painter.setFont(f);
        painter.setPen(QColor(0x5F, 0x63, 0x68));
        painter.drawText(x, baseline, text);
    }

    // A picture on a checkerboard, so that its transparent parts show; the
    // white title-strip controls on the strip's red.
    void tile(int x, int yy, const QImage &pic, QSize shown, bool onRed = false)
    {
        // The picture is drawn into r, so a `shown` size that differs from its own scales it.
        const QRect r(x, yy, shown.width(), shown.height());
        if (onRed) {
            painter.fillRect(r, QColor(0xD3, 0x2F, 0x2F));
            painter.drawImage(r, pic);
            return;
        }
        // Six-pixel squares alternate by the parity of their column plus row inside r: the square
        // at offset (6, 0) has 1 + 0, odd, and is the darker grey. The clip keeps the last
        // squares, which start inside r but may reach past it, from spilling over.
        painter.save();
        painter.setClipRect(r);
        for (int cy = r.top(); cy <= r.bottom(); cy += 6)
            for (int cx = r.left(); cx <= r.right(); cx += 6)
                painter.fillRect(cx, cy, 6, 6, ((cx - r.left()) / 6 + (cy - r.top()) / 6) % 2 ? QColor(0xD8, 0xDB, 0xDF)
                                                                                                : QColor(0xF7, 0xF8, 0xF9));
        painter.restore();
        painter.drawImage(r, pic);
    }
};

} // namespace

// Exits with 2 on a wrong number of arguments and 1 when the picture cannot be written; the only
// argument is the output path.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: contactsheet <output.png>\n");
        return 2;
    }
    // The pictures must be registered before any :/Images path is read, which each mock-up and the
    // catalogue do.
    registerPictureResources();
    // Mock-up text without a size of its own is set in DejaVu Sans at 9 points.
    QFont appFont(QStringLiteral("DejaVu Sans"));
    appFont.setPointSize(9);
    QApplication::setFont(appFont);

    // Each mock-up is built, rendered and deleted before the next is built; only the images stay.
    const QImage home = grab(homeScreen());
    const QImage files = grab(fileListScreen());
    const QImage repair = grab(repairScreen());
    const QImage ask = grab(messageBox(QStringLiteral(":/Images/question.png"), QStringLiteral("Exit Application"),
                                       QStringLiteral("Are you sure you want to exit?"), true));
    const QImage done = grab(messageBox(QStringLiteral(":/Images/Mark.png"), QStringLiteral("Repair Complete"),
                                        QStringLiteral("     Repair process completed."), false));
    const QImage info = grab(messageBox(QStringLiteral(":/Images/info.png"), QStringLiteral("Invalid File"),
                                        QStringLiteral("\"empty.pdf\" is not a valid PDF file for repairing\nprocess."),
                                        false));
    const QImage wait = grab(waitBox());
    const QImage about = grab(aboutBox());

    // The 1.0 set, every file under :/Images outside the scaled folders.
    QStringList baseNames;
    QDirIterator it(QStringLiteral(":/Images"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // rel is the path below :/Images/, so the ScrollBar folder's pictures keep their
        // "ScrollBar/" prefix, and those in a " dpi" folder are left out.
        const QString rel = path.mid(QStringLiteral(":/Images/").size());
        if (!rel.contains(QLatin1String(" dpi/")))
            baseNames << rel;
    }
    // Case-insensitive, so upper-case names do not all sort before lower-case ones.
    std::sort(baseNames.begin(), baseNames.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // Pictures of up to 140 pixels are shown at their size; larger ones shrunk.
    QStringList smallNames;
    for (const QString &n : baseNames) {
        const QImage img(QStringLiteral(":/Images/") + n);
        // The ScrollBar pictures are left out of the per-set section even when small.
        if (img.width() <= 140 && img.height() <= 140 && !n.startsWith(QLatin1String("ScrollBar/")))
            smallNames << n;
    }

    // Two 850-pixel screens side by side with 24-pixel margins: 1772 pixels.
    const int width = 24 + 850 + 24 + 850 + 24;
    Sheet s(width, 9000); // cropped to what was drawn
    s.heading(QStringLiteral("Pellumbra pictures: the screens at 96 dpi"));
    s.painter.drawImage(24, s.y, home);
    s.painter.drawImage(24 + 850 + 24, s.y, files);
    // Each row of screens is 600 high with 24 below it: home and file list first, then the repair
    // screen with the dialogs beside it, then the about box.
    s.y += 600 + 24;
    s.painter.drawImage(24, s.y, repair);
    {
        // The dialogs are stacked in a column 208 pixels apart (192 of box and 16 of gap), with
        // the wait box to the right of the question box.
        int x = 24 + 850 + 24, yy = s.y;
        s.painter.drawImage(x, yy, ask);
        s.painter.drawImage(x + 502 + 20, yy, wait);
        yy += 192 + 16;
        s.painter.drawImage(x, yy, info);
        yy += 192 + 16;
        s.painter.drawImage(x, yy, done);
    }
    s.y += 600 + 24;
    s.painter.drawImage(24, s.y, about);
    // The two notes sit to the right of the about box, 24 pixels from it.
    s.caption(24 + 596 + 24, s.y + 16, QStringLiteral("Mock-ups: the pictures with the style sheets the windows give them;"), 13);
    s.caption(24 + 596 + 24, s.y + 36, QStringLiteral("fonts are the system's, not the program's."), 13);
    s.y += 362;

    // Catalogue of the 1.0 set.
    s.heading(QStringLiteral("The 1.0 set (:/Images) with its ScrollBar folder"));
    {
        // Pictures flow left to right in cells and wrap to a new row when a cell would pass the
        // right margin.
        int x = 24, rowH = 0;
        for (const QString &n : baseNames) {
            const QImage img(QStringLiteral(":/Images/") + n);
            QSize shown = img.size();
            // Pictures over 260 by 200 are fitted inside that box keeping their proportions: an
            // 850 by 600 background shows as 260 by 183, and its label says shrunk.
            if (shown.width() > 260 || shown.height() > 200)
                shown.scale(260, 200, Qt::KeepAspectRatio);
            QString label = n.section(u'/', -1) + QStringLiteral("  %1x%2").arg(img.width()).arg(img.height());
            if (shown != img.size())
                label += QStringLiteral(" (shrunk)");
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(11);
            // A cell is as wide as the wider of the picture and its label, plus 22 pixels of gap.
            const int cellW = qMax(shown.width(), QFontMetrics(f).horizontalAdvance(label)) + 22;
            if (x + cellW > width - 24) {
                x = 24;
                // The next row starts below the tallest picture of this one plus 36 pixels for the
                // captions.
                s.y += rowH + 36;
                rowH = 0;
            }
            s.tile(x, s.y, img, shown, isTitleControl(n));
            s.caption(x, s.y + shown.height() + 15, label);
            rowH = qMax(rowH, shown.height());
            x += cellW;
        }
        s.y += rowH + 30;
    }

    // The small pictures in every set, at their real pixel sizes.
    s.heading(QStringLiteral("Small pictures in every set, real size"));
    // One group of rows per set, captioned at x 24; pictures start at x 150 to leave room for the
    // caption, and each set follows the order of the 1.0 set's names.
    for (const char *folder : kSetFolders) {
        int x = 150, rowH = 0;
        const QString prefix = *folder ? QStringLiteral(":/Images/%1/").arg(QLatin1String(folder)) : QStringLiteral(":/Images/");
        s.caption(24, s.y + 20, *folder ? QString::fromLatin1(folder) : QStringLiteral("1.0"), 14);
        for (const QString &n : smallNames) {
            const QImage img(prefix + n);
            if (img.isNull())
                continue; // base-only picture
            // Rows wrap 10 pixels below their tallest picture; pictures stand 10 pixels apart.
            if (x + img.width() > width - 24) {
                x = 150;
                s.y += rowH + 10;
                rowH = 0;
            }
            s.tile(x, s.y, img, img.size(), isTitleControl(n));
            x += img.width() + 10;
            rowH = qMax(rowH, img.height());
        }
        s.y += rowH + 24;
    }
    // The painter must end before the image is copied.
    s.painter.end();

    // Cropped to the drawn height plus a 24-pixel margin; RGB32 drops the alpha channel, which the
    // opaque ground fills anyway.
    const QImage out = s.image.copy(0, 0, width, s.y + 24).convertToFormat(QImage::Format_RGB32);
    if (!out.save(app.arguments().at(1), "PNG")) {
        std::fprintf(stderr, "contactsheet: cannot write %s\n", qPrintable(app.arguments().at(1)));
        return 1;
    }
    unregisterPictureResources();
    return 0;
}
