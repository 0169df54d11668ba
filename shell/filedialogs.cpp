/*
 * Runs the toolkit's own file and folder dialogs modally. Each is first sized for dpiScale by
 * scaleDialog, which resizes the window and then, when the toolkit's widgets "splitter" and
 * "treeView" exist, the folder pane and the list columns.
 */
#include "filedialogs.h"

#include "dialogscale.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

#include <iterator>

namespace filedialogs {

namespace {

// Drawn for 96 dpi: room for the folder pane and for a name of some 35
// characters beside its size, type and date, each whole.
constexpr int kWidth = 720;
constexpr int kHeight = 460;
constexpr int kFolderPane = 110;
// Widths of the list's first four columns: name, size, type and date.
constexpr int kColumns[] = {260, 80, 90, 150};

} // namespace

void scaleDialog(QFileDialog *dialog)
{
    dialog->resize(scaledPixels(kWidth), scaledPixels(kHeight));
    if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"))) {
        const int pane = scaledPixels(kFolderPane);
        // At 1.5 the pane gets 165 of 1080 pixels, leaving 915 for the list. qMax keeps the list
        // side at least 1 pixel.
        splitter->setSizes({pane, qMax(1, dialog->width() - pane)});
    }
    if (auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = view->header();
        // Bounded by both counts: extra widths go unused, and extra sections keep their own width.
        for (int i = 0; i < header->count() && i < int(std::size(kColumns)); ++i)
            header->resizeSection(i, scaledPixels(kColumns[i]));
    }
}

QStringList askForFiles(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filter)
{
    QFileDialog dialog(parent, caption, startFolder, filter);
    // The widgets scaleDialog looks for belong to the toolkit's dialog, so this option is set
    // before it runs.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    scaleDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString askForFolder(QWidget *parent, const QString &caption, const QString &startFolder)
{
    QFileDialog dialog(parent, caption, startFolder);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    scaleDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty string when nothing was selected.
    return dialog.selectedFiles().value(0);
}

} // namespace filedialogs
