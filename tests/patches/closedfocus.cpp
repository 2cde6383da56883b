// A program with two windows, "first" and "second", for the compositor to
// activate and close while the GUI thread is busy: a press on the second
// window holds the GUI thread for the milliseconds of the command line
// (default 200), as a busy handler does. The press comes with the
// keyboard's enter that the click gave the window, whose round trip Qt
// has sent by then; a close that the compositor sends meanwhile is read
// with that round trip's answer, after it, and Qt 6.4's Wayland client then
// takes the closed window, whose platform window is gone, for the focus
// window. Once it does, the program asks for the first window's
// activation, as a widget that takes the focus by a click does
// (QWidgetPrivate::setFocus_sys()), and ends. What it saw goes to standard
// error, one line each:
//
//   closedfocus: focus on WINDOW              the focus window changed
//   closedfocus: press on WINDOW              a press; on the second, the GUI
//                                             thread is held from now
//   closedfocus: focus on a closed window     the state: the request follows
//   closedfocus: activated through it         the request returned
//   closedfocus: closed first                 the close was handled before the
//                                             activation: no such state this run

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

void report(const QString &line)
{
    std::fprintf(stderr, "closedfocus: %s\n", qPrintable(line));
    std::fflush(stderr);
}

class PlainWindow : public QRasterWindow
{
    Q_OBJECT

public:
    PlainWindow(const QString &title, int pressBlockMs)
        : pressBlockMs(pressBlockMs)
    {
        setTitle(title);
        resize(320, 240);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), Qt::darkCyan);
    }

    void mousePressEvent(QMouseEvent *) override
    {
        report(QStringLiteral("press on ") + title());
        if (pressBlockMs > 0)
            QThread::msleep(static_cast<unsigned long>(pressBlockMs));
    }

private:
    const int pressBlockMs;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int blockMs = arguments.size() > 1 ? arguments.at(1).toInt() : 200;
    if (blockMs <= 0)
        return 2;

    PlainWindow first(QStringLiteral("first"), 0);
    PlainWindow second(QStringLiteral("second"), blockMs);
    bool reached = false;
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, &application, [&](QWindow *window) {
        report(QStringLiteral("focus on ") + (window ? window->title() : QStringLiteral("none")));
        if (window == nullptr || window->handle() != nullptr)
            return;
        reached = true;
        report(QStringLiteral("focus on a closed window"));
        QTimer::singleShot(0, &first, [&first] {
            first.requestActivate();
            report(QStringLiteral("activated through it"));
            QCoreApplication::exit(0);
        });
    });
    // An activation queued before the close is handled in the same pass;
    // a block later it would have been.
    QObject::connect(&second, &QWindow::visibleChanged, &second, [&](bool visible) {
        if (visible)
            return;
        QTimer::singleShot(blockMs, &application, [&reached] {
            if (reached)
                return;
            report(QStringLiteral("closed first"));
            QCoreApplication::exit(1);
        });
    });
    first.show();
    second.show();
    return application.exec();
}

#include "closedfocus.moc"
