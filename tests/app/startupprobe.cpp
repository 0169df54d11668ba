// A Qt generic plugin that the start-up tests load into the real program.
//
// It writes one line to stdout for every top-level window the process shows
// ("SHOW <class> <width>x<height> dpr=<ratio> title=<title>"), a "BOX ..."
// line with the title, text and icon of a message box, "HIGHDPI=<value>" once
// the application exists, and "QUIT" when the event loop is about to end.
// With STARTUPPROBE_ANSWER_BOX=1 it clicks a message box's OK after
// reporting it. A line "quit" on stdin ends the event loop as the program's
// own quit command does.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Probe : public QObject
{
    Q_OBJECT
public:
    // No parent: the application deletes the objects its generic plugins make.
    Probe()
        : stdinNotifier(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [] { report(QStringLiteral("QUIT")); });
        connect(&stdinNotifier, &QSocketNotifier::activated, this, &Probe::readCommand);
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
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box)
            QTimer::singleShot(0, this, [this, target = QPointer<QMessageBox>(box)] { reportBox(target); });
    }

    // Runs once the box has finished showing, when it has added its default
    // button.
    void reportBox(QMessageBox *box)
    {
        if (!box)
            return;
        report(QStringLiteral("BOX title=%1|text=%2|icon=%3|buttons=%4|windowicon=%5")
                   .arg(box->windowTitle(), box->text())
                   .arg(int(box->icon()))
                   .arg(box->buttons().size())
                   .arg(box->windowIcon().pixmap(16, 16).isNull() ? QStringLiteral("none") : QStringLiteral("set")));
        if (qEnvironmentVariableIntValue("STARTUPPROBE_ANSWER_BOX") == 1) {
            QTimer::singleShot(100, this, [target = QPointer<QMessageBox>(box)] {
                if (target && target->button(QMessageBox::Ok))
                    target->button(QMessageBox::Ok)->click();
            });
        }
    }

    void readCommand()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            stdinNotifier.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, int(n)).contains("quit"))
            QCoreApplication::exit(0);
    }

    QSocketNotifier stdinNotifier;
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
