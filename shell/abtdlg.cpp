#include "abtdlg.h"

#include "ui_abtdlg.h"

#include "appstate.h"
#include "dialogscale.h"
#include "documents.h"
#include "fontscale.h"
#include "platform.h"
#include "stopdialog.h"
#include "textfit.h"

#include <QFont>
#include <QMouseEvent>
#include <QSettings>

#ifndef PELLUMBRA_SUPPORT_URL
#error "PELLUMBRA_SUPPORT_URL (the support page's address) is set by the build"
#endif

QString helpFileUrlBase;
QString contactSettingsPath;
QString osReleaseFile;

namespace {

// The product's settings, the counterpart of its registry key; never written.
QString productSetting(const QString &key)
{
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                             QStringLiteral("Korvane Data Recovery"), QStringLiteral("Pellumbra"));
    return settings.value(key).toString();
}

QString contactSetting(const QString &key)
{
    if (contactSettingsPath.isEmpty()) {
        contactSettingsPath = QSettings(QSettings::NativeFormat, QSettings::SystemScope,
                                        QStringLiteral("Korvane Data Recovery"), QStringLiteral("Pellumbra"))
                                  .fileName();
    }
    const QSettings settings(contactSettingsPath, QSettings::NativeFormat);
    return settings.value(key).toString();
}

// <a href="address">text</a>. Both parts come from settings a user can edit,
// so they are escaped: a value can neither end the attribute nor add markup.
QString anchor(const QString &address, const QString &text)
{
    return QStringLiteral("<a href=\"") + address.toHtmlEscaped() + QStringLiteral("\">")
           + text.toHtmlEscaped() + QStringLiteral("</a>");
}

} // namespace

Abtdlg::Abtdlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_Abtdlg)
    , dragging(false)
    , dragOffset(0, 0)
{
    ui->setupUi(this);
    // The box's style sheet stops Qt from handing the box's font down to its
    // widgets. Hand it down here, parents first, so that what a widget's own
    // font leaves open (all of it for most, the family and weight of the chat
    // label) comes from the box's font.
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        QFont font = w->font().resolve(w->parentWidget()->font());
        font.setResolveMask(QFont::AllPropertiesResolved);
        w->setFont(font);
    }
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    FillSystemInfo();
    ReadContacts();
    // The chat link's font is set above; all are in place to be converted
    // before the labels are measured below.
    fontscale::scaleFonts(this);
    if (dpiScale != 1.0f)
        DPISetting();
    // The system's name and the chat link come from outside and can be
    // longer than the form's labels.
    for (QLabel *label : {ui->OSLabel, ui->VersionLabel, ui->ChatLabel})
        textfit::growLabelToFit(label);
}

Abtdlg::~Abtdlg()
{
    delete ui;
}

QString Abtdlg::supportAddress()
{
    return QStringLiteral(PELLUMBRA_SUPPORT_URL);
}

void Abtdlg::FillSystemInfo()
{
    const QString file = osReleaseFile.isEmpty() ? platform::osReleasePath() : osReleaseFile;
    platform::OsVersion os = platform::readOsVersion(file);
    // A name this short is no product name; the fallback pair replaces both
    // values, even a version the first pair did give.
    if (os.name.size() < 7)
        os = platform::readOsVersionFallback(file);
    ui->OSLabel->setText(os.name);
    ui->VersionLabel->setText(os.version);

    helpFileUrlBase = productSetting(QStringLiteral("Path")) + QStringLiteral("//help.chm//");
}

void Abtdlg::ReadContacts()
{
    ShowSupportHelpLink();
    ShowChatLink();
    connect(ui->LicenseButton, &QPushButton::clicked, this, &Abtdlg::OpenLicense);
    connect(ui->OKButton, &QPushButton::clicked, this, &Abtdlg::OnOK);
}

void Abtdlg::ShowSupportHelpLink()
{
    const QString target = QStringLiteral("file://") + helpFileUrlBase
                           + contactSetting(QStringLiteral("ViewSupportHelpLink"));
    const QString support = anchor(supportAddress(), QStringLiteral(" Contact Support"));
    // The visible link is the inner one, to the support page; the outer target
    // carries no text of its own. Only the outer address comes from settings,
    // so only it is escaped here.
    ui->TicketLabel->setText(QStringLiteral("<a href=\"") + target.toHtmlEscaped() + QStringLiteral("\">")
                             + support + QStringLiteral("</a>"));
    ui->TicketLabel->setOpenExternalLinks(true);
    ui->TicketLabel->setVisible(true);
}

void Abtdlg::ShowChatLink()
{
    const QString name = contactSetting(QStringLiteral("ChatName"));
    const QString link = contactSetting(QStringLiteral("ChatLink"));
    ui->ChatLabel->setText(anchor(link, name));
    if (!name.isEmpty() && !link.isEmpty()) {
        ui->ChatLabel->setOpenExternalLinks(true);
        QFont font = this->font();
        font.setFamilies({QStringLiteral("Lucida Grande")});
        font.setPointSize(12);
        ui->ChatLabel->setFont(font);
        ui->ChatLabel->show();
    } else {
        ui->ChatLabel->hide();
    }
}

void Abtdlg::OpenLicense()
{
    // The box stays open, with a message over it when the licence cannot be.
    documents::open(this, QStringLiteral("Eula.pdf"), tr("The licence"), tr("PDF viewer"), StopDialog::LicenseNotOpened);
}

void Abtdlg::OnOK()
{
    accept();
}

void Abtdlg::DPISetting()
{
    applyDialogScale(this, 596, 362,
                     {ui->line, ui->line_2, ui->line_3, ui->line_4, ui->line_5, ui->line_6, ui->line_7,
                      ui->LabelPixmap, ui->frame, ui->ChatLabel, ui->LicenseButton, ui->OKButton,
                      ui->OSLabel, ui->TicketLabel, ui->VersionLabel, ui->label_23, ui->label_24,
                      ui->label_25, ui->label_26, ui->label_28, ui->label_29, ui->label_30,
                      ui->label_8, ui->label_9, ui->label_3, ui->label_4});
    const QString set = pictureSetFolder();
    if (!set.isEmpty()) {
        ui->LabelPixmap->setStyleSheet(QStringLiteral("border-image:url(://Images//") + set
                                       + QStringLiteral("//abtdlg.png);"));
    }
}

void Abtdlg::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void Abtdlg::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag that began on the box moves it (see StopDialog).
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset);
        event->accept();
    }
}

void Abtdlg::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        move(pos() + event->position().toPoint() - dragOffset);
        dragOffset = event->position().toPoint();
        dragging = false;
    }
}
