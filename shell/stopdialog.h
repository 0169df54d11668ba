#pragma once

// The shell's one message and question box.
//
// A caller builds it on the stack with the main window as parent, runs exec()
// and reads the result: 1 for Yes or OK, 0 for No or Escape. `yesNo` true
// gives a question box (Yes and No, focus on No), false an OK box. `kind`
// picks the title; a kind without a title leaves it empty. The text is shown
// as given, leading blanks and line breaks included.
//
// The saved-files message ("... Selected files saved successfully.") also
// offers a "Click here" link that opens `outputFolder`, remembered in
// `savedFolderLink`. A caller that words its own message about a save run
// asks for the link explicitly with the five-argument constructor, so it can
// leave it out when nothing reached the folder.
//
// A message wider than the box wraps within it, and a message taller than the
// box's band makes the box taller; the link always sits right under the text.
//
// The box is frameless and is moved by dragging it with the left button.

#include <QDialog>
#include <QPoint>
#include <QString>

class Ui_StopDialog;

class StopDialog : public QDialog
{
    Q_OBJECT

public:
    StopDialog(QWidget *parent, bool yesNo, const QString &text, int kind);
    StopDialog(QWidget *parent, bool yesNo, const QString &text, int kind, bool folderLink);
    ~StopDialog() override;

    // The message kinds the callers use, by the title they give.
    enum Kind {
        RepairComplete = 0,
        Exit = 1,
        StopRepair = 2,
        SavingComplete = 3,
        SkippedFiles = 4,
        Abort = 6,
        InvalidFiles = 7,
        Back = 10,
        // A save run that left one or more copies unwritten.
        SavingFailed = 11,
        // The working folder cannot be used.
        WorkFolder = 12,
        // The PDF component (the kit's worker) is missing or broken.
        MissingComponent = 13,
        // A repair run that repaired no file.
        RepairFailed = 14,
        // The help or the licence could not be found or opened.
        HelpNotOpened = 15,
        LicenseNotOpened = 16
    };

    // The sentence that ends the saved-files message and brings the link.
    static QString savedSentence();

    // The message as the caller gave it; the box shows it wrapped.
    QString message() const { return givenText; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void OnYes();
    void OnNo();
    void OnOK();
    void OnLabelClick(const QString &link);

private:
    void build(bool yesNo, const QString &text, int kind, bool folderLink);
    void DPISetting();
    // Wraps the message to the band's width, puts the link under it and
    // makes the box taller where the text needs it.
    void FitMessage(bool folderLink);
    void GrowBox(int pixels);

    Ui_StopDialog *ui;
    QString givenText;
    QPoint dragOffset;
    bool dragging;
};
