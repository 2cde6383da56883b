// A program that waits in a nested loop as Qt and applications do while
// they wait for a reply or for a window to be mapped (a blocking D-Bus call
// with QDBus::BlockWithGui runs QEventLoop::exec(ExcludeUserInputEvents |
// WaitForMoreEvents)): on the first mouse press it waits for half a second,
// either calling QCoreApplication::processEvents() until then ("loop") or
// in QEventLoop::exec() that a single-shot timer ends ("exec"), with the
// flags of its command line (names of QEventLoop::ProcessEventsFlag joined
// by '|'), while a 5 ms timer runs and a queued call posts itself again
// each time it runs. The clicks behind that press are queued when the wait
// starts: the program holds its GUI thread until SIGUSR1 while they are
// sent. What it saw goes to standard error, one line each:
//
//   nestedloop: holding                        the GUI thread waits for SIGUSR1
//   nestedloop: press N                        each mouse press, counted from 1
//   nestedloop: waited MS ms: timer N, queued calls N, presses N
//                                              after the wait; presses while it ran

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QRasterWindow>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <pthread.h>

namespace {

constexpr int waitMs = 500;
constexpr int timerIntervalMs = 5;

void report(const QString &line)
{
    std::fprintf(stderr, "nestedloop: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// The flags that the wait is tried with, by name.
bool parseFlags(const QString &names, QEventLoop::ProcessEventsFlags *flags)
{
    static const QHash<QString, QEventLoop::ProcessEventsFlag> known{
        {QStringLiteral("ExcludeUserInputEvents"), QEventLoop::ExcludeUserInputEvents},
        {QStringLiteral("ExcludeSocketNotifiers"), QEventLoop::ExcludeSocketNotifiers},
        {QStringLiteral("WaitForMoreEvents"), QEventLoop::WaitForMoreEvents},
    };
    for (const QString &name : names.split(QLatin1Char('|'))) {
        if (!known.contains(name))
            return false;
        *flags |= known.value(name);
    }
    return true;
}

sigset_t releaseSignal()
{
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    return release;
}

// Counts the passes of a loop that deliver posted events: each run posts
// the next while it is armed.
class QueuedCalls : public QObject
{
    Q_OBJECT

public:
    void start()
    {
        armed = true;
        post();
    }
    void stop() { armed = false; }
    int runs() const { return count; }

private:
    void run()
    {
        ++count;
        if (armed)
            post();
    }
    void post() { QMetaObject::invokeMethod(this, [this] { run(); }, Qt::QueuedConnection); }

    bool armed = false;
    int count = 0;
};

enum class Wait { Loop, Exec };

class Window : public QRasterWindow
{
    Q_OBJECT

public:
    Window(Wait way, QEventLoop::ProcessEventsFlags flags)
        : way(way)
        , waitFlags(flags)
    {
    }

protected:
    // Once the window is on the screen, the GUI thread stops taking events
    // until SIGUSR1, so that the input sent meanwhile is all queued when
    // the first press is delivered.
    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        if (!isExposed() || held)
            return;
        held = true;
        QTimer::singleShot(0, this, [] {
            report(QStringLiteral("holding"));
            const sigset_t release = releaseSignal();
            int received = 0;
            sigwait(&release, &received);
            // The X reader thread reads what came while the GUI thread slept;
            // what it has not read yet is held back by the wait all the same.
            QThread::msleep(200);
        });
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), Qt::white);
    }

    void mousePressEvent(QMouseEvent *) override
    {
        ++presses;
        report(QStringLiteral("press %1").arg(presses));
        if (presses == 1)
            waitInNestedLoop();
    }

private:
    void waitInNestedLoop()
    {
        int firings = 0;
        QTimer timer;
        timer.setInterval(timerIntervalMs);
        QObject::connect(&timer, &QTimer::timeout, [&firings] { ++firings; });
        QueuedCalls calls;
        const int pressesBefore = presses;

        QElapsedTimer clock;
        clock.start();
        timer.start();
        calls.start();
        if (way == Wait::Exec) {
            QEventLoop loop;
            QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
            loop.exec(waitFlags);
        } else {
            while (clock.elapsed() < waitMs)
                QCoreApplication::processEvents(waitFlags);
        }
        calls.stop();
        timer.stop();
        report(QStringLiteral("waited %1 ms: timer %2, queued calls %3, presses %4")
                   .arg(clock.elapsed())
                   .arg(firings)
                   .arg(calls.runs())
                   .arg(presses - pressesBefore));
    }

    const Wait way;
    const QEventLoop::ProcessEventsFlags waitFlags;
    bool held = false;
    int presses = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before Qt starts any thread, so that every thread inherits it
    // and only the GUI thread's sigwait takes it.
    const sigset_t release = releaseSignal();
    pthread_sigmask(SIG_BLOCK, &release, nullptr);

    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QEventLoop::ProcessEventsFlags flags;
    const QString way = arguments.value(1);
    if (arguments.size() != 3 || (way != QLatin1String("loop") && way != QLatin1String("exec"))
        || !parseFlags(arguments.at(2), &flags)) {
        std::fprintf(stderr,
                     "usage: %s loop|exec FLAG[|FLAG...] (ExcludeUserInputEvents, ExcludeSocketNotifiers, "
                     "WaitForMoreEvents)\n",
                     argv[0]);
        return 2;
    }

    Window window(way == QLatin1String("exec") ? Wait::Exec : Wait::Loop, flags);
    window.resize(200, 200);
    window.show();
    return QGuiApplication::exec();
}

#include "nestedloop.moc"
