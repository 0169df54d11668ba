#pragma once

// The small frameless box the page preview shows while a page renders on the
// GUI thread. It has no buttons and takes no input; the preview creates it,
// shows it modal, lets it paint once, and deletes it after the render.

#include <QDialog>

class Ui_WaitDialog;

class WaitDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitDialog(QWidget *parent);
    ~WaitDialog() override;

private:
    void DPISetting();

    Ui_WaitDialog *ui;
};
