#include "platform_gui.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

QString helpTopicPage(int context)
{
    // The [ALIAS] section of install/help/pellumbra.hhp.
    if (context == 2)
        return QStringLiteral("help/repairing.html");
    return QStringLiteral("help/index.html");
}

bool openDocument(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // xdg-open, where the desktop has it; false when no launcher is found.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool isWindowMenuRequest(const QByteArray &eventType, void *message)
{
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    return false;
}

} // namespace platform
