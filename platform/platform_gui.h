#pragma once

// The part of the platform seam that needs the desktop (QtGui); the engine
// links only the QtCore part (platform.h).

#include <QByteArray>
#include <QString>

namespace platform {

// Opens the installed help file with the desktop's handler for its type.
// `context` names the topic to show; no Linux viewer takes a topic with the
// file, so it is dropped. A file that is not there opens nothing, as the
// Windows help viewer showed nothing for it. Returns whether the desktop took
// the file.
bool openHelpFile(const QString &path, int context);

// Whether a native window message is the taskbar's request for the window's
// menu. X11 and Wayland send no such message, so on Linux it never is.
bool isWindowMenuRequest(const QByteArray &eventType, void *message);

} // namespace platform
