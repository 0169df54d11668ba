// A Qt generic plugin that the end-to-end run loads into the program
// (QT_PLUGIN_PATH, QT_QPA_GENERIC_PLUGINS=e2elayoutprobe). It only watches:
// whenever a widget of the main window is shown, moved or resized, it looks
// at every visible widget of that window and writes one line to stdout for
// each that reaches outside the window,
//   OUTSIDE <objectName> <x>,<y> <width>x<height> in <window width>x<window height>
// once per place. A scroll area's contents may be larger than its view,
// which clips them; they are not counted. "LAYOUTPROBE" on its first line
// says it is there.

#include "probesupport.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace {

class LayoutProbe : public QObject
{
    Q_OBJECT
public:
    LayoutProbe()
    {
        QCoreApplication::instance()->installEventFilter(this);
        check.setSingleShot(true);
        check.setInterval(0);
        connect(&check, &QTimer::timeout, this, [this] { look(); });
        probesupport::report(QStringLiteral("LAYOUTPROBE"));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType()) {
            // Looked at once the events of this turn have settled.
            if (auto *window = qobject_cast<QMainWindow *>(static_cast<QWidget *>(watched)->window())) {
                main = window;
                check.start();
            }
        }
        return false;
    }

private:
    void look()
    {
        if (!main || !main->isVisible())
            return;
        const QRect room = main->rect();
        for (QWidget *w : main->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(main))
                continue;
            bool scrolled = false;
            for (QWidget *p = w->parentWidget(); p && p != main; p = p->parentWidget()) {
                auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget());
                scrolled = scrolled || (area && area->viewport() == p);
            }
            const QRect r(w->mapTo(main.data(), QPoint(0, 0)), w->size());
            if (scrolled || room.contains(r))
                continue;
            const QString line = QStringLiteral("OUTSIDE %1 %2,%3 %4x%5 in %6x%7")
                                     .arg(w->objectName())
                                     .arg(r.x())
                                     .arg(r.y())
                                     .arg(r.width())
                                     .arg(r.height())
                                     .arg(room.width())
                                     .arg(room.height());
            if (!reported.contains(line)) {
                reported.insert(line);
                probesupport::report(line);
            }
        }
    }

    QPointer<QMainWindow> main;
    QTimer check;
    QSet<QString> reported;
};

} // namespace

class LayoutProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "layoutprobe.json")
public:
    QObject *create(const QString &, const QString &) override { return new LayoutProbe; }
};

#include "layoutprobe.moc"
