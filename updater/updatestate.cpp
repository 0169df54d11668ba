#include "updatestate.h"

#include <QDir>

QString updateInfoPath;
QString installerPath;
QString installerName;
QString installedVersion;
QString updateVersion;
QString majorVersion;
bool minorUpdateFound = false;
bool majorUpdateFound = false;

namespace updater {

QString updateFolderPath()
{
    return QDir::tempPath() + QStringLiteral("/Korvane");
}

} // namespace updater
