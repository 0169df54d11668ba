#pragma once

class QCheckBox;
class QTreeWidget;

// Sets a list's select-all box from the ticks of its rows: unticked when no
// row is ticked (also for an empty list), ticked when every row is, partly
// ticked otherwise. Returns how many rows are unticked.
int syncSelectAll(QTreeWidget *list, QCheckBox *selectAll);
