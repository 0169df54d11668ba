#include "stopdialog.h"

#include "ui_stopdialog.h"

#include "appstate.h"
#include "dialogscale.h"
#include "fontscale.h"
#include "textfit.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>

namespace {

QString titleForKind(int kind)
{
    switch (kind) {
    case StopDialog::RepairComplete: return QStringLiteral("Repair Complete");
    case StopDialog::Exit: return QStringLiteral("Exit");
    case StopDialog::StopRepair: return QStringLiteral("Stop Repair");
    case StopDialog::SavingComplete: return QStringLiteral("Saving Complete");
    case StopDialog::SkippedFiles: return QStringLiteral("Skipped Files");
    case StopDialog::Abort: return QStringLiteral("Abort");
    case StopDialog::InvalidFiles: return QStringLiteral("Invalid Files");
    case StopDialog::Back: return QStringLiteral("Back");
    case StopDialog::SavingFailed: return QStringLiteral("Saving Failed");
    case StopDialog::WorkFolder: return QStringLiteral("Working Folder");
    case StopDialog::MissingComponent: return QStringLiteral("PDF Component");
    case StopDialog::RepairFailed: return StopDialog::tr("Repair Failed");
    case StopDialog::HelpNotOpened: return StopDialog::tr("Help");
    case StopDialog::LicenseNotOpened: return StopDialog::tr("User License");
    default: return QString();
    }
}

// Question and information pictures exist for 1.0 and the four set factors
// only; at any other factor the box shows no picture rather than one drawn
// for another size.
QPixmap boxPicture(const QString &name)
{
    if (dpiScale != 1.0f && pictureSetFolder().isEmpty())
        return QPixmap(QString());
    return QPixmap(setPicturePath(name));
}

} // namespace

StopDialog::StopDialog(QWidget *parent, bool yesNo, const QString &text, int kind)
    : StopDialog(parent, yesNo, text, kind, text.endsWith(savedSentence()))
{
}

StopDialog::StopDialog(QWidget *parent, bool yesNo, const QString &text, int kind, bool folderLink)
    : QDialog(parent)
    , ui(new Ui_StopDialog)
    , givenText(text)
    , dragOffset(0, 0)
    , dragging(false)
{
    build(yesNo, text, kind, folderLink);
}

StopDialog::~StopDialog()
{
    delete ui;
}

QString StopDialog::savedSentence()
{
    return QStringLiteral("Selected files saved successfully.");
}

void StopDialog::build(bool yesNo, const QString &text, int kind, bool folderLink)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Before the message is measured for wrapping.
    fontscale::scaleFonts(this);

    ui->NoBtn->setFocus(Qt::OtherFocusReason);
    ui->label_2->hide();
    ui->label_3->hide();

    connect(ui->yesBtn, &QPushButton::clicked, this, &StopDialog::OnYes);
    connect(ui->NoBtn, &QPushButton::clicked, this, &StopDialog::OnNo);
    connect(ui->OkBtn, &QPushButton::clicked, this, &StopDialog::OnOK);
    connect(ui->label_2, &QLabel::linkActivated, this, &StopDialog::OnLabelClick);

    if (yesNo) {
        ui->image_label->setPixmap(boxPicture(QStringLiteral("question.png")));
        ui->OkBtn->hide();
        ui->NoBtn->show();
        ui->yesBtn->show();
    } else {
        // Kinds 0 and 3 (repair and save complete) keep the form's tick
        // picture; a failed save or repair never shows it. An OK box never
        // offers Yes or No, whatever its kind.
        if (kind == SavingFailed || kind == RepairFailed)
            ui->image_label->setPixmap(boxPicture(QStringLiteral("failed.png")));
        else if (kind != RepairComplete && kind != SavingComplete)
            ui->image_label->setPixmap(boxPicture(QStringLiteral("info.png")));
        ui->OkBtn->show();
        ui->NoBtn->hide();
        ui->yesBtn->hide();
    }

    if (folderLink) {
        savedFolderLink = outputFolder;
        // The href is never followed (OnLabelClick opens savedFolderLink), so
        // the label only needs a link it can report; escaping keeps a folder
        // name with markup characters from breaking the label.
        ui->label_2->setText(QStringLiteral("<a href=\"") + savedFolderLink.toHtmlEscaped()
                             + QStringLiteral("\">Click here</a>"));
        ui->label_3->setText(QStringLiteral("to open containing folder."));
        ui->label_2->show();
        ui->label_3->show();
        ui->NoBtn->hide();
        ui->yesBtn->hide();
        ui->OkBtn->show();
    }

    ui->label->setText(text);

    ui->Title_label->setText(titleForKind(kind));
    if (kind == RepairComplete) {
        ui->NoBtn->hide();
        ui->yesBtn->hide();
    }

    if (dpiScale != 1.0f)
        DPISetting();
    FitMessage(folderLink);
}

void StopDialog::FitMessage(bool folderLink)
{
    QLabel *message = ui->label;
    message->setText(textfit::wrapToWidth(message->text(), message->font(), message->width()));
    const QRect area = message->geometry();
    const int textHeight = message->sizeHint().height();
    int needed = textHeight;

    if (folderLink) {
        // The label centres the text in its area; the link goes right under
        // it, and where that leaves too little room the two are centred
        // together.
        QLabel *link = ui->label_2;
        QLabel *after = ui->label_3;
        int top = area.y() + (area.height() - textHeight) / 2;
        if (top + textHeight + link->height() > area.y() + area.height()) {
            top = area.y() + qMax(0, (area.height() - textHeight - link->height()) / 2);
            message->setGeometry(area.x(), top, area.width(), textHeight);
        }
        const int linkTop = top + textHeight;
        const int step = after->y() - link->y();
        link->setGeometry(link->x(), linkTop, link->sizeHint().width(), link->height());
        // One blank between the link and the words after it, whatever the
        // scale and the font make of the link's width.
        const int blank = after->fontMetrics().horizontalAdvance(QLatin1Char(' '));
        after->setGeometry(link->x() + link->width() + blank, linkTop + step,
                           qMax(after->width(), after->sizeHint().width()), after->height());
        needed = linkTop + link->height() - area.y();
    } else if (needed > area.height()) {
        message->resize(area.width(), needed);
    }
    if (needed > area.height())
        GrowBox(needed - area.height());
}

void StopDialog::GrowBox(int pixels)
{
    ui->widget->resize(ui->widget->width(), ui->widget->height() + pixels);
    for (QWidget *w : {static_cast<QWidget *>(ui->OkBtn), static_cast<QWidget *>(ui->yesBtn),
                       static_cast<QWidget *>(ui->NoBtn), static_cast<QWidget *>(ui->line_2)})
        w->move(w->x(), w->y() + pixels);
    for (QWidget *w : {ui->line_3, ui->line_4})
        w->resize(w->width(), w->height() + pixels);
    const int height = this->height() + pixels;
    if (minimumHeight() == maximumHeight())
        setFixedHeight(height);
    else
        setMinimumHeight(height);
    resize(width(), height);
}

void StopDialog::DPISetting()
{
    applyDialogScale(this, 502, 192,
                     {ui->OkBtn, ui->yesBtn, ui->NoBtn, ui->Title_label, ui->icon_label,
                      ui->line, ui->line_2, ui->line_3, ui->line_4, ui->image_label,
                      ui->label, ui->label_3, ui->label_2, ui->widget});
    if (!pictureSetFolder().isEmpty())
        ui->icon_label->setPixmap(QPixmap(setPicturePath(QStringLiteral("redpdf.png"))));
}

void StopDialog::OnYes()
{
    setResult(1);
    accept();
}

void StopDialog::OnNo()
{
    setResult(0);
    reject();
}

void StopDialog::OnOK()
{
    accept();
}

void StopDialog::OnLabelClick(const QString &)
{
    // A local path made into a URL by Qt, so that a folder name holding "#"
    // or "?" still names that folder.
    QDesktopServices::openUrl(QUrl::fromLocalFile(savedFolderLink));
    ui->OkBtn->setFocus(Qt::OtherFocusReason);
}

void StopDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void StopDialog::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag that began on the box moves it: a press taken by the link
    // label must not make the box jump to a stale offset.
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset);
        event->accept();
    }
}

void StopDialog::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        move(pos() + event->position().toPoint() - dragOffset);
        dragOffset = event->position().toPoint();
        dragging = false;
    }
}
