#pragma once

// The installed documents the program opens: the licence ("Eula.pdf") and
// the pages of the help ("help/..."), which the installation puts in
// share/pellumbra.
//
// They are looked for first in the installation folder the product settings
// name ("Path"), then in the folder at the same place relative to the running
// program as in an installation, which the build tree mirrors (the rule that
// finds the PDF kit's worker): a program started from the build tree, with no
// settings at all, finds the documents built beside it.

#include <QString>
#include <QStringList>

class QWidget;

namespace documents {

// The folders looked in, in order, without duplicates; the settings' folder
// only when it names one.
QStringList folders();

// The first existing file `relative` under one of folders(); empty when
// there is none.
QString find(const QString &relative);

// Opens the document `relative` with the desktop's handler for its type.
// When it is not found, or nothing on the desktop opens it, says so in a
// box of kind `kind` (StopDialog) over `parent`: `what` names the document
// ("The help"), `handler` what opens it ("web browser"). Returns whether
// the desktop took it.
bool open(QWidget *parent, const QString &relative, const QString &what, const QString &handler, int kind);

} // namespace documents
