#pragma once

// The file dialog of the Add buttons and the folder dialog of the Save
// button.
//
// They are the toolkit's own dialogs, not the desktop's, so that they follow
// the display scale like every other window of the program (dialogscale.h):
// each opens at a size drawn for 96 dpi times dpiScale, with the columns of
// its file list scaled alike. The toolkit would otherwise open them at the
// size and with the column widths it last saved, whatever the scale, and at
// 192 dpi show six rows with the sizes cut to "88..".

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace filedialogs {

// Gives `dialog` the scaled size, folder-pane width and column widths.
// Call after the dialog is made (it restores the widths it saved then) and
// before it is shown.
void scaleDialog(QFileDialog *dialog);

// The paths of the existing files chosen, with "/" separators; empty when
// the dialog is cancelled.
QStringList askForFiles(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filter);

// The folder chosen, empty when the dialog is cancelled.
QString askForFolder(QWidget *parent, const QString &caption, const QString &startFolder);

} // namespace filedialogs
