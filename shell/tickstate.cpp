/*
 * Only rows exactly Unchecked in column 0 are counted, so a partly ticked row counts as ticked;
 * the count then picks one of the box's three states.
 */
#include "tickstate.h"

#include <QCheckBox>
#include <QTreeWidget>

int syncSelectAll(QTreeWidget *list, QCheckBox *selectAll)
{
    const int rows = list->topLevelItemCount();
    int unticked = 0;
    for (int i = 0; i < rows; ++i) {
        if (list->topLevelItem(i)->checkState(0) == Qt::Unchecked)
            ++unticked;
    }
    // This is tested before the zero case so that an empty list (0 of 0) ends unticked.
    if (unticked == rows)
        selectAll->setCheckState(Qt::Unchecked);
    else if (unticked == 0)
        selectAll->setCheckState(Qt::Checked);
    else
        selectAll->setCheckState(Qt::PartiallyChecked);
    return unticked;
}
