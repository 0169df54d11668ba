#include "pathelide.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QStyle>

QString PathElideDelegate::elidedPath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const qsizetype last = path.lastIndexOf(QDir::separator());
    if (last <= 0)
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    const QString tail = path.mid(last);
    const QString ellipsis(QChar(0x2026));
    if (metrics.horizontalAdvance(ellipsis + tail) > width)
        return metrics.elidedText(tail.mid(1), Qt::ElideMiddle, width);
    // As much of the folder's start as leaves room for the tail.
    return metrics.elidedText(path.left(last), Qt::ElideRight, width - metrics.horizontalAdvance(tail)) + tail;
}

QString PathElideDelegate::displayedText(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem shown(option);
    initStyleOption(&shown, index);
    return shown.text;
}

void PathElideDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Size hints are asked without a cell: they measure the whole path.
    if (option->rect.width() <= 0 || option->text.isEmpty())
        return;
    const QWidget *view = option->widget;
    const QStyle *style = view ? view->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, option, view);
    // The style keeps this margin on either side of an item's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    option->text = elidedPath(option->text, option->fontMetrics, text.width() - 2 * margin);
}
