#pragma once

// The update offer: names the newer version the check found and offers Next
// (download and install it, QDownloadApp) or Cancel (drop the version file).
// It reads the updater state and the "Update" setting and writes nothing.

#include "ui_showupdate.h"

#include <QDialog>

class QShowUpdate : public QDialog, public Ui::ShowUpdateAvail
{
    Q_OBJECT

public:
    explicit QShowUpdate(QWidget *parent);
    ~QShowUpdate() override;

    // Writes the offer's text for the kind of update found.
    void FillUpdateText();
    // Puts the "Visit Update Page" link of the "Update" setting into label_4.
    void SetUpdatePageLink();
    // Centres the dialog on the desktop, 50 pixels above the middle.
    void CenterOnDesktop();
    // Scales the dialog and its widgets by dpiScale.
    void DPISetting();

private slots:
    void DownloadApp();
    void CancelDownload();
};

namespace updater {

// Moves `dialog` so that it sits centred on the whole desktop, 50 pixels
// higher than the middle, each half truncated.
void centerOnDesktop(QWidget *dialog);

} // namespace updater
