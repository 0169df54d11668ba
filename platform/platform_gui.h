#pragma once

// The part of the platform seam that needs the desktop (QtGui); the engine
// links only the QtCore part (platform.h).

#include <QByteArray>
#include <QString>

namespace platform {

// The stand-in for the compiled help's topics: the page of the plain HTML
// help, relative to the documents' folder, that shows the topic `context`
// (1 the file list, 2 the repair screen, as the help project maps them; any
// other the contents). A stock desktop has no viewer for the compiled help,
// and none that would take a topic with it.
QString helpTopicPage(int context);

// Opens the file at `path` with the desktop's handler for its type (a help
// page in the user's web browser, the licence in the PDF viewer). Returns
// false when it is not there or when the desktop has no handler to start.
bool openDocument(const QString &path);

// Whether a native window message is the taskbar's request for the window's
// menu. X11 and Wayland send no such message, so on Linux it never is.
bool isWindowMenuRequest(const QByteArray &eventType, void *message);

} // namespace platform
