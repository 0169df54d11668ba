#include "textfit.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

namespace textfit {

namespace {

// Breaks `body` into lines of at most `room` pixels, as QTextLayout sees them.
QStringList breakLines(const QString &body, const QFont &font, qreal room)
{
    QTextLayout layout(body, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        // A break at a blank leaves the blank at the end of the line.
        QString text = body.mid(line.textStart(), line.textLength());
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        lines << text;
    }
    layout.endLayout();
    return lines;
}

// The width an unwrapped label gives a line: its bounding box rounds the
// sum of fractional advances up, where horizontalAdvance() rounds it to the
// nearest pixel, so the advance alone can be a pixel short.
int labelWidth(const QFontMetrics &metrics, const QString &line)
{
    const QRect room(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return qMax(metrics.horizontalAdvance(line), metrics.boundingRect(room, Qt::AlignLeft, line).width());
}

QString wrapParagraph(const QString &paragraph, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    if (labelWidth(metrics, paragraph) <= width)
        return paragraph;
    qsizetype blanks = 0;
    while (blanks < paragraph.size() && paragraph.at(blanks) == QLatin1Char(' '))
        ++blanks;
    const QString indent = paragraph.left(blanks);
    const QString body = paragraph.mid(blanks);
    // Never narrower than a few characters, however deep the indent.
    const int least = metrics.averageCharWidth() * 8;
    int room = qMax(width - metrics.horizontalAdvance(indent), least);

    // The layout measures in fractions of a pixel, the label in whole ones,
    // so a line can come out a pixel wider than the label's room; such a
    // paragraph is broken again a little narrower.
    QStringList lines;
    for (int attempt = 0; attempt < 8; ++attempt) {
        lines = breakLines(body, font, room);
        const bool fits = std::all_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return labelWidth(metrics, indent + line) <= width;
        });
        if (fits || room <= least)
            break;
        room = qMax(room - 1, least);
    }
    for (QString &line : lines)
        line.prepend(indent);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString wrapToWidth(const QString &text, const QFont &font, int width)
{
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (QString &paragraph : paragraphs)
        paragraph = wrapParagraph(paragraph, font, width);
    return paragraphs.join(QLatin1Char('\n'));
}

bool growLabelToFit(QLabel *label)
{
    const QSize need = label->sizeHint();
    QRect r = label->geometry();
    if (need.width() <= r.width() && need.height() <= r.height())
        return true;
    // The text keeps its place: a left-aligned label grows to the right, a
    // centred one about its centre, and so on.
    const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    const int growX = qMax(0, need.width() - r.width());
    const int growY = qMax(0, need.height() - r.height());
    if (align & Qt::AlignRight)
        r.setLeft(r.left() - growX);
    else if (align & Qt::AlignHCenter)
        r.adjust(-growX / 2, 0, growX - growX / 2, 0);
    else
        r.setRight(r.right() + growX);
    if (align & Qt::AlignBottom)
        r.setTop(r.top() - growY);
    else if (align & Qt::AlignTop)
        r.setBottom(r.bottom() + growY);
    else
        r.adjust(0, -growY / 2, 0, growY - growY / 2);

    bool inside = true;
    if (QWidget *parent = label->parentWidget()) {
        const QRect room = parent->rect();
        if (r.right() > room.right())
            r.moveRight(room.right());
        if (r.left() < room.left())
            r.moveLeft(room.left());
        if (r.bottom() > room.bottom())
            r.moveBottom(room.bottom());
        if (r.top() < room.top())
            r.moveTop(room.top());
        inside = room.contains(r);
    }
    label->setGeometry(r);
    return inside;
}

} // namespace textfit
