/*
 * Builds the wait box from its form, makes it a frameless top-level window and scales its fonts.
 * Only when dpiScale is not 1 does DPISetting pass the 406×126 base and the form's widgets to
 * applyDialogScale and load the 125 % picture.
 */
#include "waitdialog.h"

#include "ui_waitdialog.h"

#include "appstate.h"
#include "dialogscale.h"
#include "fontscale.h"

#include <QPixmap>

WaitDialog::WaitDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_WaitDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    fontscale::scaleFonts(this);
    // At factor 1 the form's own sizes and picture stay as drawn.
    if (dpiScale != 1.0f)
        DPISetting();
}

WaitDialog::~WaitDialog()
{
    delete ui;
}

void WaitDialog::DPISetting()
{
    applyDialogScale(this, 406, 126,
                     {ui->line, ui->line_2, ui->line_3, ui->line_4, ui->Image_label, ui->label});
    // The 125 % picture serves every scaled screen alike, set factor or not.
    ui->Image_label->setPixmap(QPixmap(QStringLiteral(":/Images/125 dpi/info.png")));
}
