/*
 * Defines the update state the dialogs share and builds the paths of the per-user update folder
 * under the system's temporary folder.
 */
#include "updatestate.h"

#include "platform.h"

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

namespace {

QString updateFolderName()
{
    return platform::userFolderName(QStringLiteral("Korvane"));
}

} // namespace

QString updateFolderPath()
{
    return QDir::tempPath() + QLatin1Char('/') + updateFolderName();
}

QString doubledUpdatePath(const QString &name)
{
    return QDir::tempPath() + QStringLiteral("//") + updateFolderName() + QStringLiteral("//") + name;
}

QString offeredVersion()
{
    // A major release wins even when a minor update was also found.
    return majorUpdateFound ? majorVersion : updateVersion;
}

} // namespace updater
