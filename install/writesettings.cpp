// Writes the installation's values into a product settings file at install
// time: pellumbra_writesettings FILE PATH VERSION. The install step runs it on
// a copy of the installed file and then installs the copy.
//
// The file is written through QSettings so that any folder name (blanks,
// commas, quotes) reads back exactly as the program reads it. Other keys in
// an existing file, such as the contact links or an update server an
// administrator configured, are kept: a reinstall updates "Path" and
// "Version" and adds "UpdateLink" and "Update" only where they are missing.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: pellumbra_writesettings FILE PATH VERSION\n");
        return 2;
    }
    const QString file = args.at(1);
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        std::fprintf(stderr, "cannot create the folder of %s\n", qPrintable(file));
        return 1;
    }

    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        std::fprintf(stderr, "%s is not a readable settings file\n", qPrintable(file));
        return 1;
    }
    settings.setValue(QStringLiteral("Path"), args.at(2));
    settings.setValue(QStringLiteral("Version"), args.at(3));
    for (const auto &key : {QStringLiteral("UpdateLink"), QStringLiteral("Update")}) {
        if (!settings.contains(key))
            settings.setValue(key, QString());
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    return 0;
}
