#pragma once

// The About box: product name, edition and version, the operating system's
// name and version, a "Contact Support" link, an optional chat link, a button
// that opens the installed licence document and a Close button.
//
// Everything shown is read while the box is built: the system's version from
// its os-release file, the installation folder ("Path") from the product
// settings, and "ViewSupportHelpLink", "ChatName" and "ChatLink" from the
// contact settings. The box writes nothing. It is frameless and is moved by
// dragging it with the left button; Close and Escape end it, Return does not.

#include <QDialog>
#include <QPoint>
#include <QString>

class Ui_Abtdlg;

// Installation folder + "//help.chm//", set anew by every About box; the
// support link's outer target starts from it.
extern QString helpFileUrlBase;

// Settings file holding the contact keys, read in the native format. When
// empty the box fills it with the product settings' file, so the contact keys
// live beside "Path".
extern QString contactSettingsPath;

// os-release file the box reads; empty means the system's own.
extern QString osReleaseFile;

class Abtdlg : public QDialog
{
    Q_OBJECT

public:
    explicit Abtdlg(QWidget *parent);
    ~Abtdlg() override;

    // The address of the maker's support page (a build setting).
    static QString supportAddress();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void OpenLicense();
    void OnOK();

private:
    void FillSystemInfo();
    void ReadContacts();
    void ShowSupportHelpLink();
    void ShowChatLink();
    void DPISetting();

    Ui_Abtdlg *ui;
    bool dragging;
    QPoint dragOffset;
};
