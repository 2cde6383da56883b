#include "tour.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <cstdio>

#include <X11/keysym.h>

namespace {

using xdrive::Milliseconds;

const Milliseconds waitLimit(15000);


// Plain, so that the two windows stand out in the screenshot.
const uint32_t desktopColour = 0x4d5b69;

void print(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

QString hex(xcb_window_t window)
{
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

} // namespace

Tour::Tour(const Settings &settings)
    : settings(settings)
{
}

int Tour::run()
{
    print(QStringLiteral("loadbed tour: the test bed on a private X server, driven with real input\n"));
    const bool done = step(QStringLiteral("start a private X server (Xvfb)"),
                           [this](QString *detail) { return startServer(detail); })
        && step(QStringLiteral("start the window manager (openbox)"),
                [this](QString *detail) { return startWindowManager(detail); })
        && step(QStringLiteral("start the test bed"), [this](QString *detail) { return startProgram(detail); })
        && step(QStringLiteral("release the button \"Show Dialog Box ...\" with a click"),
                [this](QString *detail) { return openDialog(detail); })
        && step(QStringLiteral("drag the dialog by its title bar to beside the window"),
                [this](QString *detail) { return moveDialogAside(detail); })
        && step(QStringLiteral("scroll the list with the mouse wheel"),
                [this](QString *detail) { return scrollWithWheel(detail); })
        && step(QStringLiteral("scroll the list with the arrow keys"),
                [this](QString *detail) { return scrollWithKeys(detail); })
        && step(QStringLiteral("watch the GUI thread for a second with the dialog open"),
                [this](QString *detail) { return watchLoad(detail); })
        && step(QStringLiteral("save a screenshot of the window and the dialog"),
                [this](QString *detail) { return saveScreenshot(detail); })
        && step(QStringLiteral("close the dialog with Escape"), [this](QString *detail) { return closeDialog(detail); })
        && step(QStringLiteral("close the window as a window manager does (WM_DELETE_WINDOW)"),
                [this](QString *detail) { return closeWindow(detail); });
    if (!done)
        return 1;
    print(QStringLiteral("screenshot: %1\n").arg(screenshotPath));
    print(QStringLiteral("program exit status: %1\n").arg(program.exitCode()));
    return program.exitCode() == 0 ? 0 : 1;
}

bool Tour::step(const QString &title, const std::function<bool(QString *detail)> &action)
{
    ++stepNumber;
    print(QStringLiteral("%1. %2 ... ").arg(stepNumber, 2).arg(title));
    QString detail;
    if (action(&detail)) {
        print((detail.isEmpty() ? QStringLiteral("ok") : detail) + QLatin1Char('\n'));
        return true;
    }
    print(QStringLiteral("FAILED\n"));
    std::fprintf(stderr, "loadbed-tour: step %d failed (%s): %s\n", stepNumber, qPrintable(title),
                 qPrintable(detail));
    const QString output = programErrorOutput();
    if (!output.isEmpty())
        std::fprintf(stderr, "loadbed-tour: the program's standard error:\n%s\n", qPrintable(output));
    return false;
}

bool Tour::startServer(QString *detail)
{
    if (!server.start(detail))
        return false;
    display = xdrive::Display::open(server.displayName(), detail);
    if (!display)
        return false;
    xcb_connection_t *c = display->connection();
    xcb_change_window_attributes(c, display->root(), XCB_CW_BACK_PIXEL, &desktopColour);
    xcb_clear_area(c, 0, display->root(), 0, 0, 0, 0);
    display->sync();
    *detail = QStringLiteral("display %1").arg(server.displayName());
    return true;
}

bool Tour::startWindowManager(QString *detail)
{
    return manager.start(server.displayName(), detail);
}

bool Tour::startProgram(QString *detail)
{
    if (!program.start(settings.program, settings.programArguments, server.displayName(), detail))
        return false;
    QList<xcb_window_t> windows;
    const bool mapped = display->waitUntil(
        [&] {
            windows = display->clientWindowsOf(program.pid());
            return (windows.size() == 1 && display->isViewable(windows.constFirst())) || !program.isRunning();
        },
        waitLimit);
    if (!program.isRunning()) {
        *detail = QStringLiteral("the program ended at start with status %1").arg(program.exitCode());
        return false;
    }
    if (!mapped) {
        *detail = QStringLiteral("no window of the program appeared within %1 ms").arg(waitLimit.count());
        return false;
    }
    window = windows.constFirst();
    if (display->grabSettled(display->geometryOnRoot(window), waitLimit).isNull()) {
        *detail = QStringLiteral("the window was never painted");
        return false;
    }
    *detail = QStringLiteral("%1, pid %2, window %3").arg(settings.program).arg(program.pid()).arg(hex(window));
    return true;
}

bool Tour::openDialog(QString *detail)
{
    const QPoint button = display->geometryOnRoot(window).center();
    if (!display->waitUntil([&] { return display->isTopmostAt(window, button); }, waitLimit)) {
        *detail = QStringLiteral("something covers the button");
        return false;
    }
    display->click(button);
    QList<xcb_window_t> windows;
    const bool open = display->waitUntil(
        [&] {
            windows = display->clientWindowsOf(program.pid());
            windows.removeAll(window);
            return windows.size() == 1 && display->isViewable(windows.constFirst())
                && display->inputFocus() == windows.constFirst();
        },
        waitLimit);
    if (!open) {
        *detail = QStringLiteral("no dialog took the keyboard focus within %1 ms").arg(waitLimit.count());
        return false;
    }
    dialog = windows.constFirst();
    *detail = QStringLiteral("dialog %1 is open").arg(hex(dialog));
    return true;
}

// The manager puts the dialog over the middle of the screen, on top of the
// window; a user would drag it aside to see both.
bool Tour::moveDialogAside(QString *detail)
{
    const QRect windowFrame = display->frameGeometryOnRoot(window);
    const QRect dialogFrame = display->frameGeometryOnRoot(dialog);
    const QRect dialogClient = display->geometryOnRoot(dialog);
    const int titleBar = dialogClient.top() - dialogFrame.top();
    if (titleBar <= 0) {
        *detail = QStringLiteral("the dialog has no title bar to drag");
        return false;
    }
    const QRect screen = display->grab().rect();
    const int gap = 24;
    QPoint target(windowFrame.right() + 1 + gap, windowFrame.top());
    if (target.x() + dialogFrame.width() > screen.width())
        target.setX(windowFrame.left() - gap - dialogFrame.width());
    const QPoint grip(dialogFrame.center().x(), dialogFrame.top() + titleBar / 2);
    const QPoint offset = target - dialogFrame.topLeft();

    display->moveTo(grip);
    display->pressButton(1);
    const int moves = 20;
    for (int i = 1; i <= moves; ++i) {
        QThread::msleep(10);
        display->moveTo(grip + offset * i / moves);
    }
    display->releaseButton(1);
    display->moveTo(QPoint(screen.width() - 1, screen.height() - 1));  // no hover in the screenshot

    // openbox moves the frame while it still holds the pointer; until it has
    // handled the release, the wheel would go to openbox instead of the list.
    const bool apart = display->waitUntil(
        [&] {
            return !display->isPointerGrabbed()
                && !display->frameGeometryOnRoot(dialog).intersects(display->frameGeometryOnRoot(window));
        },
        waitLimit);
    if (!apart) {
        *detail = QStringLiteral("the dialog still covers the window");
        return false;
    }
    return true;
}

bool Tour::listChangesAfter(const std::function<void()> &input, QString *detail, const char *what)
{
    const QRect area = display->geometryOnRoot(dialog);
    const QImage before = display->grabSettled(area, waitLimit);
    input();
    const bool changed = display->waitUntil(
        [&] {
            const QImage now = display->grabSettled(area, waitLimit);
            return !now.isNull() && now != before;
        },
        waitLimit);
    if (!changed)
        *detail = QStringLiteral("the list did not move on %1").arg(QLatin1String(what));
    return changed;
}

bool Tour::scrollWithWheel(QString *detail)
{
    const QPoint overList = display->geometryOnRoot(dialog).center();
    const QRect screen = display->grab().rect();
    return listChangesAfter(
        [&] {
            display->wheel(overList, 5);
            display->moveTo(QPoint(screen.width() - 1, screen.height() - 1));
        },
        detail, "the wheel");
}

bool Tour::scrollWithKeys(QString *detail)
{
    const int presses = 40;
    if (!listChangesAfter(
            [&] {
                for (int i = 0; i < presses; ++i)
                    display->tapKey(XK_Down);
            },
            detail, "Down"))
        return false;
    *detail = QStringLiteral("Down %1 times").arg(presses);
    return true;
}

// Each 10 ms sleep of the load timer makes the GUI thread give up the
// processor once: the count of voluntary context switches shows the load.
bool Tour::watchLoad(QString *detail)
{
    Milliseconds measured(0);
    const long long switches = program.voluntaryContextSwitchesOver(Milliseconds(1000), &measured);
    if (switches < 0) {
        *detail = QStringLiteral("the program is gone");
        return false;
    }
    const double seconds = double(measured.count()) / 1000.0;
    *detail = QStringLiteral("it gave up the processor %1 times in %2 s (%3 a second): the load timer's sleeps")
                  .arg(switches)
                  .arg(seconds, 0, 'f', 2)
                  .arg(double(switches) / seconds, 0, 'f', 0);
    return true;
}

bool Tour::saveScreenshot(QString *detail)
{
    const int margin = 16;
    const QRect area = display->frameGeometryOnRoot(window)
                           .united(display->frameGeometryOnRoot(dialog))
                           .adjusted(-margin, -margin, margin, margin);
    const QImage image = display->grabSettled(area, waitLimit);
    if (image.isNull()) {
        *detail = QStringLiteral("the screen did not come to rest");
        return false;
    }
    QDir directory(settings.outputDirectory);
    if (!directory.mkpath(QStringLiteral("."))) {
        *detail = QStringLiteral("cannot create %1").arg(settings.outputDirectory);
        return false;
    }
    screenshotPath = QFileInfo(directory, QStringLiteral("window-and-dialog.png")).absoluteFilePath();
    if (!image.save(screenshotPath, "PNG")) {
        *detail = QStringLiteral("cannot write %1").arg(screenshotPath);
        return false;
    }
    *detail = screenshotPath;
    return true;
}

bool Tour::closeDialog(QString *detail)
{
    display->tapKey(XK_Escape);
    if (!display->waitUntil([&] { return !display->isViewable(dialog); }, waitLimit)) {
        *detail = QStringLiteral("the dialog is still open");
        return false;
    }
    if (!display->isViewable(window)) {
        *detail = QStringLiteral("the window went away with the dialog");
        return false;
    }
    return true;
}

bool Tour::closeWindow(QString *detail)
{
    display->requestClose(window);
    if (!program.waitForExit(waitLimit)) {
        *detail = QStringLiteral("the program did not end within %1 ms").arg(waitLimit.count());
        return false;
    }
    if (program.exitStatus() != QProcess::NormalExit) {
        *detail = QStringLiteral("the program crashed");
        return false;
    }
    *detail = QStringLiteral("the program ended with status %1").arg(program.exitCode());
    return true;
}

QString Tour::programErrorOutput()
{
    return QString::fromLocal8Bit(program.standardError()).trimmed();
}
