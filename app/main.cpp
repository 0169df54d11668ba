// Pellumbra: repairs damaged PDF files.
//
// Only one copy runs at a time. The main window is built first (which also
// makes the working folder and tidies the installer's leftover), and only then
// is the single-instance guard taken; a refused copy shows a box and ends
// without ever showing its window. The copy that holds the guard empties the
// working folder of what a copy before it left there when it was killed or
// closed by the system.

#include "appstate.h"
#include "fontsubstitutes.h"
#include "mainwindow.h"
#include "singleinstance.h"
#include "stopdialog.h"

#ifdef PELLUMBRA_HAVE_PICTURES
#include "pictureresources.h"
#endif

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>

#ifdef PELLUMBRA_HAVE_PICTURES
namespace {
// The pictures are there before main runs and go at process exit.
struct PictureRegistration
{
    PictureRegistration() { registerPictureResources(); }
    ~PictureRegistration() { unregisterPictureResources(); }
} pictureRegistration;
} // namespace
#endif

namespace {

// The boxes main shows itself, all alike but for their picture and text.
void fillBox(QMessageBox &box, QMessageBox::Icon icon, const QString &text)
{
    box.setWindowIcon(QIcon(QStringLiteral(":/Images/pdflogo.png")));
    box.setWindowTitle(QStringLiteral("Pellumbra"));
    box.setIcon(icon);
    // Folder names are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
}

// The temporary folder as the user named it: Qt gives an empty path for a
// TMPDIR that names nothing.
QString namedTemporaryFolder()
{
    const QString named = qEnvironmentVariable("TMPDIR");
    return QDir::toNativeSeparators(named.isEmpty() ? QStringLiteral("/tmp") : named);
}

QString guardUnavailableText(const SingleInstanceGuard &guard)
{
    if (!guard.unusableFolder().isEmpty()) {
        return QCoreApplication::translate(
                   "main", "Pellumbra cannot make sure that only one copy of it runs: the folder\n%1\nis a link, a "
                           "file or a folder of another user. Remove it if it is yours, or start Pellumbra with "
                           "XDG_RUNTIME_DIR set to a folder of your own.")
            .arg(QDir::toNativeSeparators(guard.unusableFolder()));
    }
    return QCoreApplication::translate("main", "Pellumbra cannot make sure that only one copy of it runs: %1")
        .arg(guard.errorString());
}

} // namespace

int main(int argc, char *argv[])
{
    // Every geometry is drawn for 96 dpi and multiplied by the program's own
    // factor; Qt's scaling on top would apply it twice.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    QApplication app(argc, argv);
    installFontSubstitutes();
    MainWindow window;

    // Without a temporary folder there is nowhere to keep repaired copies or
    // an update: nothing is made, and the user is told which folder it is.
    if (!temporaryFolderUsable()) {
        QMessageBox box;
        fillBox(box, QMessageBox::Warning,
                QCoreApplication::translate("main", "Pellumbra cannot use the temporary folder\n%1\nIt does not exist "
                                                    "or cannot be written to. Start Pellumbra with TMPDIR set to a "
                                                    "folder of your own.")
                    .arg(namedTemporaryFolder()));
        box.exec();
        return 1;
    }

    SingleInstanceGuard guard;
    const SingleInstanceGuard::Outcome guarded = guard.take();
    if (guarded == SingleInstanceGuard::Outcome::HeldElsewhere) {
        QMessageBox box;
        fillBox(box, QMessageBox::Information, QStringLiteral("An instance of Pellumbra already running."));
        // The box's result, QMessageBox::Ok however it is closed. The system
        // keeps only the low 8 bits of an exit status.
        return box.exec();
    }

    // No other copy of this user's can be using the working folder: what is
    // in it was left by one that was killed or closed by the system, whose
    // results are gone with it.
    if (guarded == SingleInstanceGuard::Outcome::Taken)
        clearWorkFolder();

    window.show();
    if (guarded == SingleInstanceGuard::Outcome::Unavailable) {
        // The start goes on: nothing another user put in the way may stop it.
        QMessageBox box(&window);
        fillBox(box, QMessageBox::Warning, guardUnavailableText(guard));
        box.exec();
    }
    if (!workFolderSafe) {
        // Someone else's folder, a link or a file stands where the
        // repaired copies would wait: nothing is written there, and
        // every repair ends "Failed" until it is gone. The user may not
        // be able to remove it, but can always choose another
        // temporary folder.
        QString folder = workFolderPath();
        folder.chop(1);
        StopDialog box(&window, false,
                       QStringLiteral("  Pellumbra cannot use its working folder\n  %1\n"
                                      "  It is a link, a file or a folder of another user. Remove it if it is "
                                      "yours, or start Pellumbra with TMPDIR set to a folder of your own.")
                           .arg(QDir::toNativeSeparators(folder)),
                       StopDialog::WorkFolder);
        box.exec();
    }
    return app.exec();
}
