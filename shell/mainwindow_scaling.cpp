#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "appstate.h"
#include "dialogscale.h"

#include <QHeaderView>
#include <QPixmap>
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
    ApplyPictureSet(QStringLiteral("125 dpi"), 200, 20, false);
}

void MainWindow::SetStyle150()
{
    ApplyPictureSet(QStringLiteral("150 dpi"), 220, 24, true);
}

void MainWindow::SetStyle175()
{
    // No column width here: the file list keeps the constructor's 175.
    ApplyPictureSet(QStringLiteral("175 dpi"), 0, 28, true);
}

void MainWindow::SetStyle200()
{
    ApplyPictureSet(QStringLiteral("200 dpi"), 250, 32, true);
}

void MainWindow::ApplyPictureSet(const QString &set, int column0, int indicator, bool whiteText)
{
    if (column0 > 0)
        ui->treeWidget->setColumnWidth(0, column0);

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

    // The file list's columns keep their widths unless a heading needs more;
    // the last one stretches. A heading is drawn in its item's font, filled
    // in from the list's; the style's margins around it are what the section
    // has beyond its label.
    QHeaderView *header = ui->treeWidget->header();
    const QTreeWidgetItem *headings = ui->treeWidget->headerItem();
    // The columns the form leaves at the default width were drawn for 96 dpi
    // like every other width: they take the scale, so that a date still fits
    // where the window has grown.
    for (int i = 1; i + 1 < header->count(); ++i)
        ui->treeWidget->setColumnWidth(i, scaledPixels(ui->treeWidget->columnWidth(i)));
    for (int i = 0; i + 1 < header->count(); ++i) {
        QStyleOptionHeader option;
        option.initFrom(header);
        option.section = i;
        option.text = headings->text(i);
        option.rect = QRect(0, 0, header->sectionSize(i), header->height());
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const QFontMetrics metrics(headings->font(i).resolve(header->font()));
        const int heading = metrics.horizontalAdvance(option.text) + option.rect.width() - label.width();
        if (ui->treeWidget->columnWidth(i) < heading)
            ui->treeWidget->setColumnWidth(i, heading);
    }
}
