#include "productsettings.h"

#include <QSettings>

namespace updater {

QString readProductSetting(const QString &name)
{
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                       QStringLiteral("Korvane Data Recovery"), QStringLiteral("Pellumbra"));
    return settings.value(name).toString();
}

} // namespace updater
