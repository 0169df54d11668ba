#pragma once

// How a file-list row names its file: column 0 holds the name, column 1 the
// folder in native form, and the two joined with the native separator give
// back the path the row was made from. The repair run queues that path, so
// the split and the join must name the same file. A file in the root folder
// gets the root itself ("/") as its folder, as a file in the root of a drive
// gets the drive.

#include <QDir>
#include <QString>

namespace filelist {

// The part of `path` behind its last "/".
inline QString rowName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The part of `path` before its last "/", in native form.
inline QString rowFolder(const QString &path)
{
    const qsizetype last = path.lastIndexOf(QLatin1Char('/'));
    if (last < 0)
        return QString();
    if (last == 0)
        return QDir::toNativeSeparators(QStringLiteral("/"));
    return QDir::toNativeSeparators(path.left(last));
}

// Column 1 + separator + column 0; no doubled separator after the root.
inline QString sourcePath(const QString &folder, const QString &name)
{
    const QChar separator = QDir::separator();
    if (folder.endsWith(separator))
        return folder + name;
    return folder + separator + name;
}

} // namespace filelist
