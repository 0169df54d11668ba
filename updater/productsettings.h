#pragma once

#include <QString>

namespace updater {

// A value of the product's settings, which the installation writes and the
// program only reads. A missing value reads as an empty string.
QString readProductSetting(const QString &name);

} // namespace updater
