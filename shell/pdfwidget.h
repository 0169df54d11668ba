#pragma once

// Placeholder of the form's document viewer slot. It hosts nothing and is
// never shown; the preview draws pages itself.

#include <QWidget>

class PdfWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PdfWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
        : QWidget(parent, flags)
    {
    }
};
