/*
 * Looks for an installed document in the installation folder from the product settings, then
 * beside the program, and hands the first match to the desktop. folders() builds that search list,
 * find() walks it, and open() chains the two. When open() fails, it shows a StopDialog that either
 * lists every path tried or names the file that nothing would open.
 */
#include "documents.h"

#include "platform.h"
#include "platform_gui.h"
#include "stopdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#ifndef PELLUMBRA_DOCS_RELPATH
#error "PELLUMBRA_DOCS_RELPATH (the documents' folder relative to the program) is set by the build"
#endif

namespace documents {

namespace {

// Free functions have no QObject::tr, so the messages are translated under the context
// "documents".
QString tr(const char *text)
{
    return QCoreApplication::translate("documents", text);
}

} // namespace

QStringList folders()
{
    QStringList found;
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                             QStringLiteral("Korvane Data Recovery"), QStringLiteral("Pellumbra"));
    const QString installed = settings.value(QStringLiteral("Path")).toString();
    if (!installed.isEmpty())
        found << QDir::cleanPath(installed);
    const QString program = platform::programFolder();
    if (!program.isEmpty()) {
        // Both entries are cleaned, so the check below counts a folder only once, even if one
        // spelling has doubled separators or "..".
        const QString beside = QDir::cleanPath(program + QStringLiteral("/" PELLUMBRA_DOCS_RELPATH));
        if (!found.contains(beside))
            found << beside;
    }
    return found;
}

QString find(const QString &relative)
{
    for (const QString &folder : folders()) {
        const QString path = folder + QLatin1Char('/') + relative;
        // A folder with the document's name is not a match.
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

bool open(QWidget *parent, const QString &relative, const QString &what, const QString &handler, int kind)
{
    const QString path = find(relative);
    // A path that was found but that the desktop refused falls through to the "no handler"
    // message.
    if (!path.isEmpty() && platform::openDocument(path))
        return true;
    QString text;
    if (path.isEmpty()) {
        QStringList places;
        // folders() runs again here, so the list names the same places find() looked in, one per
        // line.
        for (const QString &folder : folders())
            places << QDir::toNativeSeparators(folder + QLatin1Char('/') + relative);
        text = tr("  %1 could not be found. It was looked for at:\n  %2\n  Please install Pellumbra again.")
                   .arg(what, places.join(QStringLiteral("\n  ")));
    } else {
        text = tr("  %1 could not be opened, since no %2 was found to open\n  %3")
                   .arg(what, handler, QDir::toNativeSeparators(path));
    }
    StopDialog box(parent, false, text, kind);
    // The box is modal, so open() returns only after it is closed.
    box.exec();
    return false;
}

} // namespace documents
