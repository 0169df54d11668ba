#include "platform_gui.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

bool openHelpFile(const QString &path, int context)
{
    Q_UNUSED(context);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool isWindowMenuRequest(const QByteArray &eventType, void *message)
{
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    return false;
}

} // namespace platform
