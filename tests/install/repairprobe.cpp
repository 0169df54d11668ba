// A Qt generic plugin that the installation test loads into the installed
// program, to run a repair the way a user does: drop a file on the main
// window and press Repair.
//
// Commands, one per line on stdin:
//   repair PATH   drops PATH on the main window and clicks Repair
//   quit          ends the event loop
// Lines on stdout:
//   READY                          the main window is up
//   BOX <title>|<text>             a message box came up; OK (or Yes) is clicked
//   ROW <file>|<status>            each row of the results list, when the
//                                  box that ends the run comes up ("Repair
//                                  Complete" or "Repair Failed"); none when
//                                  Repair started no run
//   MAPPED <path>                  a file the process maps whose name tells of
//                                  MuPDF or qpdf, reported with the rows
//   ROWS-DONE
// The program itself carries no test code.

#include "probesupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>

namespace {

using probesupport::report;

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("MainWindow"))
            return w;
    return nullptr;
}

class Probe : public QObject
{
    Q_OBJECT
public:
    // No parent: the application deletes the objects its generic plugins make.
    Probe()
    {
        QCoreApplication::instance()->installEventFilter(this);
        new probesupport::StdinCommands([this](const QString &line) { run(line); }, this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (w->inherits("MainWindow") && !readySaid) {
            readySaid = true;
            report(QStringLiteral("READY"));
        } else if (w->inherits("StopDialog")) {
            QTimer::singleShot(0, this, [this, box = QPointer<QWidget>(w)] { answerBox(box); });
        }
        return false;
    }

private:
    void answerBox(QWidget *box)
    {
        if (!box)
            return;
        const auto *title = box->findChild<QLabel *>(QStringLiteral("Title_label"));
        const auto *text = box->findChild<QLabel *>(QStringLiteral("label"));
        const QString titleText = title ? title->text() : QString();
        report(QStringLiteral("BOX %1|%2").arg(titleText, text ? text->text().simplified() : QString()));
        if (titleText == QLatin1String("Repair Complete") || titleText == QLatin1String("Repair Failed"))
            reportResults();
        for (const char *name : {"OkBtn", "yesBtn"}) {
            auto *button = box->findChild<QAbstractButton *>(QLatin1String(name));
            if (button && button->isVisible()) {
                button->click();
                return;
            }
        }
    }

    void reportResults()
    {
        QWidget *window = mainWindow();
        auto *list = window ? window->findChild<QTreeWidget *>(QStringLiteral("treeWidget_2")) : nullptr;
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            report(QStringLiteral("ROW %1|%2").arg(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1)));
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (maps.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : maps.readAll().split('\n')) {
                const QByteArray lower = line.toLower();
                if (lower.contains("mupdf") || lower.contains("qpdf") || lower.contains("pellumbra-kit"))
                    report(QStringLiteral("MAPPED ") + QString::fromLocal8Bit(line.simplified()));
            }
        }
        report(QStringLiteral("ROWS-DONE"));
    }

    void repair(const QString &path)
    {
        QWidget *window = mainWindow();
        if (!window) {
            report(QStringLiteral("ERROR no main window"));
            return;
        }
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        auto *repairButton = window->findChild<QAbstractButton *>(QStringLiteral("RepairBtn"));
        if (!repairButton || !repairButton->isEnabled()) {
            report(QStringLiteral("ERROR Repair is not enabled"));
            return;
        }
        repairButton->click();
        // A run that did not start (its box is answered inside the click)
        // has no rows and no box of its end.
        auto *list = window->findChild<QTreeWidget *>(QStringLiteral("treeWidget_2"));
        if (list && list->topLevelItemCount() == 0)
            reportResults();
    }

    void run(const QString &line)
    {
        if (line == QLatin1String("quit"))
            QCoreApplication::exit(0);
        else if (line.startsWith(QLatin1String("repair ")))
            repair(line.mid(7));
    }

    bool readySaid = false;
};

} // namespace

class RepairProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "repairprobe.json")
public:
    QObject *create(const QString &, const QString &) override { return new Probe; }
};

#include "repairprobe.moc"
