#pragma once
#include <QObject>
class PdfRepair : public QObject
{
    Q_OBJECT
public:
    PdfRepair();
};
