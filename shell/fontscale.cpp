#include "fontscale.h"

#include "appstate.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace fontscale {

namespace {

int screenDpi(const QWidget *widget)
{
    if (widget)
        return widget->logicalDpiY();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

void scaleOwnFont(QWidget *w)
{
    // Only a font set on the widget itself: an inherited one has followed
    // its parent already.
    if (!w->testAttribute(Qt::WA_SetFont) || w->font().pointSizeF() <= 0 || !needed(w))
        return;
    w->setFont(scaled(w->font()));
}

// Converts each widget's own font as the widget is first polished, which is
// before it is first shown.
class PolishWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType())
            scaleOwnFont(static_cast<QWidget *>(watched));
        return false;
    }
};

} // namespace

bool needed(const QWidget *widget)
{
    return std::abs(96.0 * double(dpiScale) - screenDpi(widget)) > 0.01;
}

QFont scaled(const QFont &font)
{
    if (font.pointSizeF() <= 0)
        return font;
    QFont result(font);
    result.setPixelSize(qMax(1, qRound(font.pointSizeF() * 96.0 * double(dpiScale) / 72.0)));
    return result;
}

void scaleFonts(QWidget *root)
{
    if (!root)
        return;
    scaleOwnFont(root);
    // Direct children, in order, each with its own children: parents first,
    // so that what a child inherits is already converted.
    for (QObject *child : root->children()) {
        if (child->isWidgetType())
            scaleFonts(static_cast<QWidget *>(child));
    }
}

void followEverywhere()
{
    if (!needed())
        return;
    const QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        QApplication::setFont(scaled(font));
    static const char name[] = "pellumbra-font-scale";
    if (!qApp->findChild<QObject *>(QLatin1String(name), Qt::FindDirectChildrenOnly)) {
        auto *watch = new PolishWatch(qApp);
        watch->setObjectName(QLatin1String(name));
        qApp->installEventFilter(watch);
    }
}

} // namespace fontscale
