#include "tour.h"

#include <QImage>
#include <QThread>

#include <X11/keysym.h>

namespace {

// Plain, so that the two windows stand out in the screenshot.
const uint32_t desktopColour = 0x4d5b69;

QString hex(xcb_window_t window)
{
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

} // namespace

Tour::Tour(const Settings &settings)
    : AbstractTour(settings, desktop, program)
{
}

QString Tour::heading() const
{
    return QStringLiteral("loadbed tour: the test bed on a private desktop, driven with real input");
}

QList<TourStep> Tour::steps()
{
    const auto step = [this](bool (Tour::*action)(QString *)) {
        return [this, action](QString *detail) { return (this->*action)(detail); };
    };
    return {
        {"start a private desktop (Xvfb, openbox, a session bus)", step(&Tour::startDesktop)},
        {"start the test bed", step(&Tour::startProgram)},
        {"release the button \"Show Dialog Box ...\" with a click", step(&Tour::openDialog)},
        {"drag the dialog by its title bar to beside the window", step(&Tour::moveDialogAside)},
        {"scroll the list with the mouse wheel", step(&Tour::scrollWithWheel)},
        {"scroll the list with the arrow keys", step(&Tour::scrollWithKeys)},
        {"watch the GUI thread for a second with the dialog open", step(&Tour::watchLoad)},
        {"save a screenshot of the window and the dialog", step(&Tour::saveScreenshot)},
        {"close the dialog with Escape", step(&Tour::closeDialog)},
        {"close the window as a window manager does (WM_DELETE_WINDOW)", step(&Tour::closeWindow)},
        {"stop the desktop", step(&Tour::stopDesktop)},
    };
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
    if (!launchProgram(detail))
        return false;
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

bool Tour::saveScreenshot(QString *detail)
{
    xdrive::Display &display = desktop.display();
    const int margin = 16;
    const QRect area = display.frameGeometryOnRoot(window)
                           .united(display.frameGeometryOnRoot(dialog))
                           .adjusted(-margin, -margin, margin, margin);
    return writeScreenshot(xdrive::grabSettled(display, area, waitLimit), detail);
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
    return waitForProgramEnd(detail);
}
