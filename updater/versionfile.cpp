/*
 * Reads the server's version file line by line, takes versions and installer names apart, and
 * refuses names unfit for a local path or an address.
 */
#include "versionfile.h"

#include <QIODevice>
#include <QTextStream>

namespace updater {

QStringList readVersionLines(QIODevice *device)
{
    QStringList lines;
    QTextStream in(device);
    // The limit is checked before each read, so an eleventh line is never read.
    while (!in.atEnd() && lines.size() < kMaxVersionLines)
        lines.append(in.readLine().trimmed());
    return lines;
}

int versionDigit(const QString &version, int position)
{
    if (position < 0 || position >= version.size())
        return 0;
    const QChar c = version.at(position);
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        return 0;
    return c.unicode() - '0';
}

QString installerNameOf(const QString &line)
{
    qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        blank = 0;
    return line.right(line.size() - blank - 1);
}

bool isPlainFileName(const QString &name)
{
    // Longer names cannot be created on the usual Linux file systems.
    if (name.isEmpty() || name.toUtf8().size() > 255)
        return false;
    // Any "..", even inside a name such as "a..b", is refused.
    if (name.contains(QLatin1String("..")) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return false;
    }
    return name != QLatin1String(".");
}

} // namespace updater
