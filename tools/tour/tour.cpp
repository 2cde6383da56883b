#include "tour.h"

#include "commandline.h"
#include "interruption.h"
#include "tourstep.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <X11/keysym.h>

namespace {

using xdrive::Milliseconds;

const Milliseconds waitLimit(15000);

// Plain, so that the two windows stand out in the screenshot.
const uint32_t desktopColour = 0x4d5b69;

QString hex(xcb_window_t window)
{
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

} // namespace

const Tour::Step Tour::steps[] = {
    {"start a private desktop (Xvfb, openbox, a session bus)", &Tour::startDesktop},
    {"start the test bed", &Tour::startProgram},
    {"release the button \"Show Dialog Box ...\" with a click", &Tour::openDialog},
    {"drag the dialog by its title bar to beside the window", &Tour::moveDialogAside},
    {"scroll the list with the mouse wheel", &Tour::scrollWithWheel},
    {"scroll the list with the arrow keys", &Tour::scrollWithKeys},
    {"watch the GUI thread for a second with the dialog open", &Tour::watchLoad},
    {"save a screenshot of the window and the dialog", &Tour::saveScreenshot},
    {"close the dialog with Escape", &Tour::closeDialog},
    {"close the window as a window manager does (WM_DELETE_WINDOW)", &Tour::closeWindow},
    {"stop the desktop", &Tour::stopDesktop},
};

Tour::Tour(const Settings &settings)
    : settings(settings)
{
}

int Tour::run()
{
    printTourLine(QStringLiteral("loadbed tour: the test bed on a private desktop, driven with real input\n"));
    int number = 0;
    for (const Step &step : steps) {
        if (!take(++number, step)) {
            const int signalNumber = cli::interruptionSignal();
            return signalNumber ? cli::exitCodeForSignal(signalNumber) : cli::StepFailed;
        }
    }
    printTourLine(QStringLiteral("screenshot: %1\n").arg(screenshotPath));
    printTourLine(QStringLiteral("program exit status: %1\n").arg(program.exitCode()));
    return program.exitCode() == 0 ? cli::Done : cli::StepFailed;
}

bool Tour::take(int number, const Step &step)
{
    return takeTourStep(number, {step.title, [&](QString *detail) { return (this->*step.action)(detail); }},
                        [&] { return program.standardError(); });
}

void Tour::parkPointer()
{
    desktop.input().moveTo(desktop.display().screenRect().bottomRight());
}

bool Tour::startDesktop(QString *detail)
{
    if (!desktop.start(detail))
        return false;
    xdrive::Display &display = desktop.display();
    xcb_connection_t *c = display.connection();
    xcb_change_window_attributes(c, display.root(), XCB_CW_BACK_PIXEL, &desktopColour);
    xcb_clear_area(c, 0, display.root(), 0, 0, 0, 0);
    display.sync();
    *detail = QStringLiteral("display %1").arg(desktop.displayName());
    return true;
}

bool Tour::startProgram(QString *detail)
{
    if (!program.start(settings.program, settings.programArguments, desktop.environment(), detail))
        return false;
    cli::setProgramUnderTest(program.pid());
    xdrive::Display &display = desktop.display();
    window = display.waitForWindowOf(program.pid(), waitLimit);
    if (!program.isRunning()) {
        *detail = QStringLiteral("the program ended at start with %1").arg(program.describeExit());
        return false;
    }
    if (window == XCB_WINDOW_NONE) {
        *detail = QStringLiteral("no window of the program appeared within %1 ms").arg(waitLimit.count());
        return false;
    }
    if (xdrive::grabSettled(display, display.geometryOnRoot(window), waitLimit).isNull()) {
        *detail = QStringLiteral("the window was never painted");
        return false;
    }
    *detail = QStringLiteral("%1, pid %2, window %3").arg(settings.program).arg(program.pid()).arg(hex(window));
    return true;
}

bool Tour::openDialog(QString *detail)
{
    xdrive::Display &display = desktop.display();
    const QPoint button = display.geometryOnRoot(window).center();
    if (!display.waitUntil([&] { return display.isTopmostAt(window, button); }, waitLimit)) {
        *detail = QStringLiteral("something covers the button");
        return false;
    }
    desktop.input().click(button);
    dialog = display.waitForWindowOf(program.pid(), waitLimit, window);
    if (dialog == XCB_WINDOW_NONE || !display.waitForFocus(dialog, waitLimit)) {
        *detail = QStringLiteral("no dialog took the keyboard focus within %1 ms").arg(waitLimit.count());
        return false;
    }
    *detail = QStringLiteral("dialog %1 is open").arg(hex(dialog));
    return true;
}

// The manager puts the dialog over the middle of the screen, on top of the
// window; a user would drag it aside to see both.
bool Tour::moveDialogAside(QString *detail)
{
    xdrive::Display &display = desktop.display();
    xdrive::Input &input = desktop.input();
    const QRect windowFrame = display.frameGeometryOnRoot(window);
    const QRect dialogFrame = display.frameGeometryOnRoot(dialog);
    const QRect dialogClient = display.geometryOnRoot(dialog);
    const int titleBar = dialogClient.top() - dialogFrame.top();
    if (titleBar <= 0) {
        *detail = QStringLiteral("the dialog has no title bar to drag");
        return false;
    }
    const QRect screen = display.screenRect();
    const int gap = 24;
    QPoint target(windowFrame.right() + 1 + gap, windowFrame.top());
    if (target.x() + dialogFrame.width() > screen.width())
        target.setX(windowFrame.left() - gap - dialogFrame.width());
    const QPoint grip(dialogFrame.center().x(), dialogFrame.top() + titleBar / 2);
    const QPoint offset = target - dialogFrame.topLeft();

    input.moveTo(grip);
    input.pressButton(1);
    const int moves = 20;
    for (int i = 1; i <= moves; ++i) {
        QThread::msleep(10);
        input.moveTo(grip + offset * i / moves);
    }
    input.releaseButton(1);

    // openbox moves the frame while it still holds the pointer, to where the
    // pointer is when it gets to it; until it has handled the release, the
    // pointer stays where the drag ended, and the wheel would go to openbox.
    const bool apart = display.waitUntil(
        [&] {
            return !display.isPointerGrabbed()
                && !display.frameGeometryOnRoot(dialog).intersects(display.frameGeometryOnRoot(window));
        },
        waitLimit);
    parkPointer();  // no hover in the screenshot
    if (!apart) {
        *detail = QStringLiteral("the dialog still covers the window");
        return false;
    }
    return true;
}

bool Tour::listChangesAfter(const std::function<void()> &input, QString *detail, const char *what)
{
    xdrive::Display &display = desktop.display();
    const QRect area = display.geometryOnRoot(dialog);
    const QImage before = xdrive::grabSettled(display, area, waitLimit);
    input();
    const bool changed = display.waitUntil(
        [&] {
            const QImage now = xdrive::grabSettled(display, area, waitLimit);
            return !now.isNull() && now != before;
        },
        waitLimit);
    if (!changed)
        *detail = QStringLiteral("the list did not move on %1").arg(QLatin1String(what));
    return changed;
}

// The pointer goes over the list before the first picture and stays there
// until the list has moved: its hover highlight is then in both pictures,
// and the wheel's events come with the pointer where they were sent.
bool Tour::scrollWithWheel(QString *detail)
{
    const QPoint overList = desktop.display().geometryOnRoot(dialog).center();
    desktop.input().moveTo(overList);
    const bool scrolled = listChangesAfter([&] { desktop.input().wheel(overList, 5); }, detail, "the wheel");
    parkPointer();
    return scrolled;
}

bool Tour::scrollWithKeys(QString *detail)
{
    const int presses = 40;
    if (!listChangesAfter(
            [&] {
                for (int i = 0; i < presses; ++i)
                    desktop.input().tapKey(XK_Down);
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
    xdrive::Display &display = desktop.display();
    const int margin = 16;
    const QRect area = display.frameGeometryOnRoot(window)
                           .united(display.frameGeometryOnRoot(dialog))
                           .adjusted(-margin, -margin, margin, margin);
    const QImage image = xdrive::grabSettled(display, area, waitLimit);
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
    xdrive::Display &display = desktop.display();
    desktop.input().tapKey(XK_Escape);
    if (!display.waitUntil([&] { return !display.isViewable(dialog); }, waitLimit)) {
        *detail = QStringLiteral("the dialog is still open");
        return false;
    }
    if (!display.isViewable(window)) {
        *detail = QStringLiteral("the window went away with the dialog");
        return false;
    }
    return true;
}

bool Tour::closeWindow(QString *detail)
{
    desktop.display().requestClose(window);
    if (!program.waitForExit(waitLimit)) {
        *detail = QStringLiteral("the program did not end within %1 ms").arg(waitLimit.count());
        return false;
    }
    cli::setProgramUnderTest(-1);
    if (program.exitStatus() != QProcess::NormalExit) {
        *detail = QStringLiteral("the program crashed");
        return false;
    }
    *detail = QStringLiteral("the program ended with status %1").arg(program.exitCode());
    return true;
}

// What a program starts for itself, such as a session bus of its own, is
// not stopped by anyone when it ends; the desktop finds it by its mark.
bool Tour::stopDesktop(QString *detail)
{
    const QStringList left = desktop.stop();
    if (!left.isEmpty()) {
        *detail = QStringLiteral("left running, now stopped: %1").arg(left.join(QLatin1String(", ")));
        return false;
    }
    *detail = QStringLiteral("nothing left running");
    return true;
}
