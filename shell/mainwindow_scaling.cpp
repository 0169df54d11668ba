#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"
#include "dialogscale.h"

#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>

namespace {

// A picture of a scaled set as the style sheets name it; the resource lookup
// cleans the doubled slashes.
QString setUrl(const QString &set, const char *picture)
{
    return QStringLiteral("url(://Images//") + set + QStringLiteral("//") + QLatin1String(picture)
           + QStringLiteral(".png)");
}

// The seven small picture buttons of the title bar and the menu panel.
QString titleButtonStyle(const QString &set, const char *normal, const char *hover,
                         const char *disabled, bool whiteText)
{
    const QString colour = whiteText ? QStringLiteral("color:#ffffff") : QString();
    QString style = QStringLiteral("QPushButton{border:none;}")
                    + QStringLiteral("QPushButton{border-image: ") + setUrl(set, normal) + QLatin1Char(';') + colour + QLatin1Char('}')
                    + QStringLiteral("QPushButton:pressed { border-image: ") + setUrl(set, normal) + QLatin1Char(';') + colour + QLatin1Char('}')
                    + QStringLiteral("QPushButton:hover { border-image: ") + setUrl(set, hover) + QLatin1Char(';') + colour + QLatin1Char('}');
    if (disabled)
        style += QStringLiteral("QPushButton:disabled { border-image: ") + setUrl(set, disabled) + QLatin1Char(';') + colour + QLatin1Char('}');
    return style;
}

} // namespace

void MainWindow::ScaleWidgetsForDPI()
{
    const int width = scaledPixels(850);
    const int height = scaledPixels(600);
    resize(width, height);
    ui->interfaceImg->resize(width, height);

    QWidget *const widgets[] = {
        ui->closeBtn, ui->minimizeBtn, ui->MenuButton, ui->BackBtn, ui->widget_2,
        ui->DragDropLbl, ui->Addfilebtn, ui->selectBtn, ui->RepairBtn, ui->SaveBtn,
        ui->updateBtn, ui->AboutBtn, ui->helpBtn_2, ui->label, ui->label_2, ui->label_3,
        ui->SelectAllChkbox, ui->SelectAllChkbox_2, ui->treeWidget, ui->treeWidget_2,
        ui->PrvimageLbl, ui->PrevTxtLbl, ui->PrevTxtLbl_2, ui->PrvsBtn, ui->NxtBtn,
        ui->progressBar, ui->stopBtn, ui->FilecountLbl, ui->widget, ui->SerialLbl,
    };
    for (QWidget *w : widgets)
        scaleWidgetGeometry(w);
}

void MainWindow::SetStyle125()
{
    // The 1.25 set's title buttons keep the style's own text colour.
    ApplyPictureSet(QStringLiteral("125 dpi"), 20, false);
}

void MainWindow::SetStyle150()
{
    ApplyPictureSet(QStringLiteral("150 dpi"), 24, true);
}

void MainWindow::SetStyle175()
{
    ApplyPictureSet(QStringLiteral("175 dpi"), 28, true);
}

void MainWindow::SetStyle200()
{
    ApplyPictureSet(QStringLiteral("200 dpi"), 32, true);
}

void MainWindow::ApplyPictureSet(const QString &set, int indicator, bool whiteText)
{
    ui->closeBtn->setStyleSheet(titleButtonStyle(set, "close-1", "close-2", nullptr, whiteText));
    ui->minimizeBtn->setStyleSheet(titleButtonStyle(set, "minimize-1", "minimize-2", nullptr, whiteText));
    ui->BackBtn->setStyleSheet(titleButtonStyle(set, "back-1", "back-2", nullptr, whiteText));
    ui->MenuButton->setStyleSheet(titleButtonStyle(set, "Menu", "MenuRed", nullptr, whiteText));
    ui->AboutBtn->setStyleSheet(titleButtonStyle(set, "about-1", "about-2", nullptr, whiteText));
    ui->updateBtn->setStyleSheet(titleButtonStyle(set, "update-1", "update-2", "update-3", whiteText));
    ui->helpBtn_2->setStyleSheet(titleButtonStyle(set, "help-1", "help-2", nullptr, whiteText));

    ui->Addfilebtn->setStyleSheet(
        QStringLiteral("QPushButton{border:none;}")
        + QStringLiteral("QPushButton{background-image: ") + setUrl(set, "Add file 1") + QStringLiteral(";}")
        + QStringLiteral("QPushButton:pressed { background-image: ") + setUrl(set, "Add file 3") + QStringLiteral(";}")
        + QStringLiteral("QPushButton:hover { background-image: ") + setUrl(set, "Add file 2") + QStringLiteral(";}"));

    const QString white = QStringLiteral("QPushButton{border-image: ") + setUrl(set, "img_white") + QStringLiteral(";}")
                          + QStringLiteral("QPushButton:pressed { border-image: ") + setUrl(set, "img_white") + QStringLiteral(";}");
    ui->selectBtn->setStyleSheet(QStringLiteral("QPushButton{border:none;}") + white);
    ui->PrvsBtn->setStyleSheet(white);
    ui->NxtBtn->setStyleSheet(white);

    const QString blue = QStringLiteral("QPushButton{border-image: ") + setUrl(set, "img_blue") + QStringLiteral(";color:#ffffff}")
                         + QStringLiteral("QPushButton:pressed { border-image: ") + setUrl(set, "img_blue") + QStringLiteral(";color:#ffffff}");
    const QString greyDisabled = QStringLiteral("QPushButton:disabled { border-image: ") + setUrl(set, "img_grey")
                                 + (whiteText ? QStringLiteral(";color:#ffffff}") : QStringLiteral(";}"));
    ui->RepairBtn->setStyleSheet(QStringLiteral("QPushButton{border:none;}") + blue + greyDisabled);
    ui->SaveBtn->setStyleSheet(blue + QStringLiteral("QPushButton:disabled { border-image: ") + setUrl(set, "img_grey")
                               + QStringLiteral(";}"));
    ui->stopBtn->setStyleSheet(
        QStringLiteral("QPushButton{border-image: ") + setUrl(set, "img_red") + QStringLiteral(";color:#ffffff}")
        + QStringLiteral("QPushButton:pressed { border-image: ") + setUrl(set, "img_red") + QStringLiteral(";color:#ffffff}"));

    const QString checkBoxes =
        QStringLiteral("QCheckBox::indicator:checked {image: ") + setUrl(set, "img_SelectCheckBox") + QStringLiteral(";}")
        + QStringLiteral("QCheckBox::indicator:unchecked {image: ") + setUrl(set, "img_UnSelectCheckBox") + QStringLiteral(";}")
        + QStringLiteral("QCheckBox::indicator:indeterminate {image: ") + setUrl(set, "img_PartiallyCheckBox") + QStringLiteral(";}");
    ui->SelectAllChkbox->setStyleSheet(checkBoxes);
    ui->SelectAllChkbox_2->setStyleSheet(checkBoxes);

    const QString size = QString::number(indicator);
    SetListStyleSheet(
        QStringLiteral("QHeaderView::section{background-color: rgb(180,180,180);border: 0px;height: 30px; "
                       "margin: 1px;background:rgb(180,180,180);bold}")
        + QStringLiteral("QTreeView::indicator:checked {image: ") + setUrl(set, "img_SelectCheckBox") + QStringLiteral(";}")
        + QStringLiteral("QTreeView::indicator:unchecked {image: ") + setUrl(set, "img_UnSelectCheckBox") + QStringLiteral(";}")
        + QStringLiteral("QTreeView::indicator {width: ") + size + QStringLiteral("px;height: ") + size + QStringLiteral("px;}"));

    const QString folder = QStringLiteral(":/Images/") + set + QLatin1Char('/');
    ui->interfaceImg->setPixmap(QPixmap(folder + QStringLiteral("interface -2.png")));
    const QPixmap separator(folder + QStringLiteral("Menu_Sep.png"));
    ui->label->setPixmap(separator);
    ui->label_2->setPixmap(separator);
    ui->label_3->setPixmap(separator);
}

void MainWindow::FitTexts()
{
    // The page counter was drawn for short documents: make room for the
    // longest it shows and move the page buttons apart by as much.
    QLabel *counter = ui->SerialLbl;
    const int need = counter->fontMetrics().horizontalAdvance(QStringLiteral("150000 / 150000"))
                     + counter->fontMetrics().averageCharWidth();
    const int grow = need - counter->width();
    if (grow > 0) {
        const int left = grow / 2;
        counter->setGeometry(counter->x() - left, counter->y(), need, counter->height());
        ui->PrvsBtn->move(ui->PrvsBtn->x() - left, ui->PrvsBtn->y());
        ui->NxtBtn->move(ui->NxtBtn->x() + grow - left, ui->NxtBtn->y());
    }

    FitFileListColumns();
}

void MainWindow::FitFileListColumns()
{
    QTreeWidget *list = ui->treeWidget;
    QHeaderView *header = list->header();
    // Measured with the style sheet of the picture set, as drawn.
    list->ensurePolished();
    const QTreeWidgetItem *headings = list->headerItem();
    const QAbstractItemModel *model = list->model();
    const int rows = list->topLevelItemCount();

    // What column i needs to show its heading and every cell whole. A
    // heading is drawn in its item's font, filled in from the list's; the
    // style's margins around it are what the section has beyond its label.
    auto need = [&](int i) {
        QStyleOptionHeader option;
        option.initFrom(header);
        option.section = i;
        option.text = headings->text(i);
        option.rect = QRect(0, 0, header->sectionSize(i), header->height());
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const QFontMetrics metrics(headings->font(i).resolve(header->font()));
        int width = metrics.horizontalAdvance(option.text) + option.rect.width() - label.width();
        for (int row = 0; row < rows; ++row)
            width = qMax(width, list->sizeHintForIndex(model->index(row, i)).width());
        return width;
    };

    // Widths drawn for 96 dpi, taking the scale as every other width does.
    // A name column of 440 holds a name of some 60 characters whole; a longer
    // one gives way in the middle (PathElideDelegate) and its row's tooltip
    // has it all. The size and the dates are as wide as they need, so they
    // are never cut; the folder takes what room is left, at least 100.
    const int name = qBound(scaledPixels(175), need(0), scaledPixels(440));
    const int size = qMax(scaledPixels(80), need(2));
    const int modified = qMax(scaledPixels(160), need(3));
    const int created = qMax(scaledPixels(160), need(4));
    const int least = scaledPixels(100);

    // The last column stretches over whatever room the others leave, and
    // shrinks with it: a room smaller than the date would cut the date. So
    // either the columns fit with the date whole, even beside a vertical
    // scroll bar, or the others fill the view and the date keeps its width
    // past the edge, for the horizontal scroll bar to bring into view.
    const int view = list->contentsRect().width();
    const int bar = list->verticalScrollBar()->sizeHint().width();
    int path = view - bar - name - size - modified - created;
    if (path < least)
        path = qMax(least, view - name - size - modified);
    const int widths[] = {name, path, size, modified, created};
    for (int i = 0; i < header->count(); ++i)
        list->setColumnWidth(i, widths[i]);
}
