/*
 * Shows the offer of the update the check found, reading the shared update state and changing
 * nothing but the version file on Cancel. The constructor builds the form, connects Next to
 * DownloadApp and Cancel to CancelDownload, then writes the offer text from minorUpdateFound and
 * majorUpdateFound before centring the dialog and, when dpiScale is not 1, scaling it. Next hides
 * this dialog and runs a download dialog created as its child; Cancel deletes the version file
 * when the update folder passes the private check, then hides.
 */
#include "qshowupdate.h"

#include "dialogscale.h"
#include "platform.h"
#include "productsettings.h"
#include "qdownloadapp.h"
#include "updatestate.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>

namespace updater {

// With a 1920 by 1080 desktop and a 491 by 366 dialog, x = (1920 - 491) / 2 = 714 after truncation
// and y = (1080 - 366) / 2 - 50 = 307.
void centerOnDesktop(QWidget *dialog)
{
    // Without a primary screen the dialog is left where it is.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    dialog->move((desktop.width() - dialog->width()) / 2,
                 (desktop.height() - dialog->height()) / 2 - 50);
}

} // namespace updater

namespace {

// QTextEdit::append as plain text: the versions come from the server, and
// append would take a text that looks like markup as markup.
void appendPlain(QTextEdit *edit, const QString &text)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    // A new block starts only after existing text, so the first line has no empty line above it.
    if (!edit->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
}

} // namespace

QShowUpdate::QShowUpdate(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    // With CustomizeWindowHint and only the title hint, the title bar has no close button, so the
    // offer is left through Next or Cancel.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    connect(UpdateButton, SIGNAL(clicked()), this, SLOT(DownloadApp()));
    connect(CancelButton, SIGNAL(clicked()), this, SLOT(CancelDownload()));
    FillUpdateText();
    CenterOnDesktop();
    if (dpiScale != 1.0f)
        DPISetting();
}

QShowUpdate::~QShowUpdate() = default;

// A minor update alone names updateVersion; any major update names majorVersion and sets the page
// link; with neither flag set nothing is written.
void QShowUpdate::FillUpdateText()
{
    if (minorUpdateFound && !majorUpdateFound) {
        appendPlain(textEdit, tr("A new update ") + updateVersion + tr(" is available. Click Update to proceed further.")
                                  + QLatin1Char('\n'));
    } else if (majorUpdateFound && minorUpdateFound) {
        appendPlain(textEdit, tr("A new update ") + majorVersion + tr(" is available. Click Next to proceed further."));
        SetUpdatePageLink();
        label_4->hide();
    } else if (majorUpdateFound) {
        label_4->hide();
        appendPlain(textEdit, tr("A new update ") + majorVersion + tr(" is available. Click Next to proceed further."));
        SetUpdatePageLink();
    }
}

void QShowUpdate::SetUpdatePageLink()
{
    const QFont font(QStringLiteral("Arial"), 9);
    const QString page = updater::readProductSetting(QStringLiteral("Update"));
    // Without a configured page the label is hidden and keeps the form's font.
    if (page.isEmpty()) {
        label_4->hide();
        return;
    }
    // Escaped so that a quote in the setting cannot end the attribute.
    label_4->setText(QStringLiteral("<a href=\"") + page.toHtmlEscaped() + QStringLiteral("\">")
                     + tr("Visit Update Page") + QStringLiteral("</a>"));
    // Clicks open the address with the desktop's handler instead of only signalling it.
    label_4->setOpenExternalLinks(true);
    label_4->setFont(font);
}

void QShowUpdate::CenterOnDesktop()
{
    updater::centerOnDesktop(this);
}

void QShowUpdate::DPISetting()
{
    applyDialogScale(this, 491, 366, {label, label_4, label_2, UpdateButton, CancelButton, textEdit});
}

void QShowUpdate::DownloadApp()
{
    QDownloadApp *download = new QDownloadApp(this);
    // Hidden before exec, so only the download window is on screen while it runs.
    hide();
    download->exec();
}

void QShowUpdate::CancelDownload()
{
    // Only inside our own folder: a link planted in its place is not followed.
    if (platform::isPrivateFolder(updater::updateFolderPath()) && QFile::exists(updateInfoPath))
        QFile::remove(updateInfoPath);
    // The dialog hides whether or not the file was removed.
    hide();
}
