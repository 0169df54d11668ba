#pragma once

// Paths in the two lists. A path wider than its cell gives way in the middle:
// the start of the folder stays, and the part after the last separator (the
// file name in the results list, the innermost folder in the file list)
// stays whole, since that is what tells the rows apart. Only a name that
// alone is wider than the cell loses its own middle. The full path stays in
// the item; only what is drawn is shortened.

#include <QStyledItemDelegate>

class QFontMetrics;

class PathElideDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // `path` as drawn in `width` pixels of `metrics`' font.
    static QString elidedPath(const QString &path, const QFontMetrics &metrics, int width);

    // The text drawn for `index` in the cell that `option` describes (its
    // rect, font and view).
    QString displayedText(const QStyleOptionViewItem &option, const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
