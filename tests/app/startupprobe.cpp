// A Qt generic plugin that the start-up tests load into the real program.
//
// It writes one line to stdout for every top-level window the process shows
// ("SHOW <class> <width>x<height> dpr=<ratio> title=<title>"), a "BOX ..."
// line with the title, text and icon of a message box, a "DIALOG <class>
// labels=<texts>" line with the visible label texts of any other dialog (the
// program's own message box among them; line breaks in texts as "\n"),
// "HIGHDPI=<value>" once the application exists, and "QUIT" when the event
// loop is about to end. With STARTUPPROBE_ANSWER_BOX=1 it clicks a message
// box's OK (and the OK button, "OkBtn", of any other dialog that shows one)
// after reporting it; with STARTUPPROBE_FOLDER set it answers a folder
// dialog with that folder.
//
// Lines on stdin drive the program as a user would:
//   quit                 ends the main event loop as the program's own quit does
//   drop <path>          drops the file on the main window
//   click <objectName>   clicks that button
//   row <objectName> <n> clicks row n of that list
// Each command but quit reports "DONE <command>" (or "NOTFOUND <command>")
// once the program has handled it.

#include "probesupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>

namespace {

using probesupport::report;

template<typename T>
T *findNamed(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *match = top->findChild<T *>(name))
            return match;
    }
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
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [] { report(QStringLiteral("QUIT")); });
        new probesupport::StdinCommands(&Probe::run, this);
        report(QStringLiteral("HIGHDPI=") + QString::fromLocal8Bit(qgetenv("QT_ENABLE_HIGHDPI_SCALING")));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isWindow())
                reportWindow(w);
        }
        return false;
    }

private:
    void reportWindow(QWidget *w)
    {
        report(QStringLiteral("SHOW %1 %2x%3 dpr=%4 title=%5")
                   .arg(QString::fromLatin1(w->metaObject()->className()))
                   .arg(w->width())
                   .arg(w->height())
                   .arg(w->devicePixelRatioF())
                   .arg(w->windowTitle()));
        if (auto *box = qobject_cast<QMessageBox *>(w))
            QTimer::singleShot(0, this, [this, target = QPointer<QMessageBox>(box)] { reportBox(target); });
        else if (auto *files = qobject_cast<QFileDialog *>(w))
            QTimer::singleShot(0, this, [target = QPointer<QFileDialog>(files)] { answerFolderDialog(target); });
        else if (auto *dialog = qobject_cast<QDialog *>(w))
            QTimer::singleShot(0, this, [target = QPointer<QDialog>(dialog)] { reportDialog(target); });
    }

    static bool answering() { return qEnvironmentVariableIntValue("STARTUPPROBE_ANSWER_BOX") == 1; }

    // Runs once the box has finished showing, when it has added its default
    // button.
    void reportBox(QMessageBox *box)
    {
        if (!box)
            return;
        report(QStringLiteral("BOX title=%1|text=%2|icon=%3|buttons=%4|windowicon=%5")
                   .arg(box->windowTitle(), QString(box->text()).replace(QLatin1Char('\n'), QLatin1String("\\n")))
                   .arg(int(box->icon()))
                   .arg(box->buttons().size())
                   .arg(box->windowIcon().pixmap(16, 16).isNull() ? QStringLiteral("none") : QStringLiteral("set")));
        if (answering()) {
            QTimer::singleShot(100, this, [target = QPointer<QMessageBox>(box)] {
                if (target && target->button(QMessageBox::Ok))
                    target->button(QMessageBox::Ok)->click();
            });
        }
    }

    static void reportDialog(QDialog *dialog)
    {
        if (!dialog)
            return;
        QStringList texts;
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->isVisibleTo(dialog) && !label->text().isEmpty())
                texts.append(label->text().replace(QLatin1Char('\n'), QLatin1String("\\n")));
        }
        report(QStringLiteral("DIALOG %1 labels=%2")
                   .arg(QString::fromLatin1(dialog->metaObject()->className()), texts.join(QLatin1Char('|'))));
        auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("OkBtn"));
        if (answering() && ok && ok->isVisibleTo(dialog))
            QTimer::singleShot(100, ok, &QAbstractButton::click);
    }

    static void answerFolderDialog(QFileDialog *dialog)
    {
        const QString folder = qEnvironmentVariable("STARTUPPROBE_FOLDER");
        if (!dialog || folder.isEmpty())
            return;
        report(QStringLiteral("FOLDERDIALOG ") + folder);
        dialog->setDirectory(folder);
        // accept() is protected in QFileDialog; its slot is not.
        QMetaObject::invokeMethod(dialog, "accept");
    }

    static void run(const QString &command)
    {
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString rest = command.section(QLatin1Char(' '), 1);
        bool found = false;
        if (verb == QLatin1String("quit")) {
            // The program's own loop, not that of a box still up (before
            // the main loop runs, main itself may show one).
            if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1) {
                QTimer::singleShot(50, [command] { run(command); });
                return;
            }
            QCoreApplication::exit(0);
            // The loop just ended may have been a box's own, closed a moment
            // ago, which main showed before its loop: the quit is asked
            // again of whatever loop runs next, and is lost once none does.
            QTimer::singleShot(0, [command] { run(command); });
            return;
        } else if (verb == QLatin1String("drop")) {
            QWidget *window = nullptr;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (QLatin1String(top->metaObject()->className()) == QLatin1String("MainWindow"))
                    window = top;
            }
            if (window) {
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(rest)});
                QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &enter);
                QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &drop);
                found = true;
            }
        } else if (verb == QLatin1String("click")) {
            if (auto *button = findNamed<QAbstractButton>(rest)) {
                button->click();
                found = true;
            }
        } else if (verb == QLatin1String("row")) {
            auto *list = findNamed<QTreeWidget>(rest.section(QLatin1Char(' '), 0, 0));
            QTreeWidgetItem *item = list ? list->topLevelItem(rest.section(QLatin1Char(' '), 1).toInt()) : nullptr;
            if (item) {
                emit list->itemClicked(item, 0);
                found = true;
            }
        }
        report((found ? QStringLiteral("DONE ") : QStringLiteral("NOTFOUND ")) + command);
    }
};

} // namespace

class StartupProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "startupprobe.json")
public:
    QObject *create(const QString &, const QString &) override { return new Probe; }
};

#include "startupprobe.moc"
