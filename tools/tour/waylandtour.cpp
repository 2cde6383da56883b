/*
 * Plays the test bed's tour on a private sway, with one action per row of the table that steps()
 * returns. The rows build on each other: startDesktop brings up the compositor and the harness's
 * connections, startProgram fills in window, openDialog fills in dialog, and later actions aim
 * their input and screen grabs at these two records. Effects are checked from outside the program,
 * through sway's IPC for windows and focus and by comparing grabs for the list.
 */
#include "waylandtour.h"

#include "screencopy.h"

#include <QImage>
#include <QThread>

#include <linux/input-event-codes.h>

// The base class is constructed before the members desktop and program, so its constructor can
// bind what it is given here but must not use it yet.
WaylandTour::WaylandTour(const Settings &settings)
    : AbstractTour(settings, desktop, program)
{
}

QString WaylandTour::heading() const
{
    return QStringLiteral("loadbed tour: the test bed on a private Wayland desktop, driven with real input");
}

QList<TourStep> WaylandTour::steps()
{
    // Whatever a step was doing, a compositor that has gone is the reason.
    const auto step = [this](bool (WaylandTour::*action)(QString *)) {
        // The wrapper holds this, so the table must not be used after the tour is gone. The
        // compositor is asked about only after a failure, since hasCompositorEnded() takes a full
        // second to say no.
        return [this, action](QString *detail) {
            const bool done = (this->*action)(detail);
            if (!done && desktop.isStarted() && hasCompositorEnded())
                *detail += QStringLiteral(" (the compositor has ended)");
            return done;
        };
    };
    return {
        {"start a private Wayland desktop (headless sway, virtual keyboard and pointer, a session bus)",
         step(&WaylandTour::startDesktop)},
        {"start the test bed on Qt's Wayland platform", step(&WaylandTour::startProgram)},
        {"release the button \"Show Dialog Box ...\" with a click", step(&WaylandTour::openDialog)},
        {"move the dialog to beside the window (sway's move position)", step(&WaylandTour::moveDialogAside)},
        {"scroll the list with the mouse wheel", step(&WaylandTour::scrollWithWheel)},
        {"scroll the list with the arrow keys", step(&WaylandTour::scrollWithKeys)},
        {"watch the GUI thread for a second with the dialog open", step(&WaylandTour::watchLoad)},
        {"save a screenshot of the window and the dialog (screencopy)", step(&WaylandTour::saveScreenshot)},
        {"close the dialog with Escape", step(&WaylandTour::closeDialog)},
        {"close the window as the compositor does (xdg_toplevel.close)", step(&WaylandTour::closeWindow)},
        {"stop the desktop", step(&WaylandTour::stopDesktop)},
    };
}

// A compositor killed under a step closes its sockets a moment before its
// parent can see that it has ended.
bool WaylandTour::hasCompositorEnded()
{
    const auto deadline = std::chrono::steady_clock::now() + xdrive::Milliseconds(1000);
    while (desktop.compositor().isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool WaylandTour::parkPointer()
{
    // bottomRight() of a QRect is its last pixel, not one past it: (1279, 719) for 1280x720 at the
    // origin, so the pointer stays on the output.
    return desktop.virtualInput().moveTo(desktop.outputRect().bottomRight());
}

bool WaylandTour::refreshGeometry(QString *detail)
{
    // Windows are matched by id. One that is not in the list keeps its old record, and only an
    // empty list makes the refresh fail.
    const QList<wdrive::SwayWindow> windows = desktop.compositorIpc().windowsOf(program.pid(), detail);
    for (const wdrive::SwayWindow &each : windows) {
        if (each.id == window.id)
            window = each;
        else if (each.id == dialog.id)
            dialog = each;
    }
    return !windows.isEmpty();
}

bool WaylandTour::startDesktop(QString *detail)
{
    if (!desktop.start(detail))
        return false;
    *detail = QStringLiteral("sway pid %1, socket %2, output %3x%4")
                  .arg(desktop.compositor().pid())
                  .arg(desktop.compositor().waylandSocket())
                  .arg(desktop.outputRect().width())
                  .arg(desktop.outputRect().height());
    return true;
}

bool WaylandTour::startProgram(QString *detail)
{
    if (!launchProgram(detail))
        return false;
    // In short waits, so that a program or compositor that ends is seen at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    do {
        window = desktop.compositorIpc().waitForWindowOf(program.pid(), xdrive::Milliseconds(100));
    } while (window.id < 0 && program.isRunning() && desktop.compositor().isRunning()
             && std::chrono::steady_clock::now() < deadline);
    // The two early ends are tested before the missing window, so that the detail names the cause.
    // A program that mapped a window and then quit fails here too.
    if (!program.isRunning()) {
        *detail = QStringLiteral("the program ended at start with %1").arg(program.describeExit());
        return false;
    }
    if (!desktop.compositor().isRunning()) {
        *detail = QStringLiteral("the compositor ended");
        return false;
    }
    if (window.id < 0) {
        *detail = QStringLiteral("no window of the program was mapped within %1 ms").arg(waitLimit.count());
        return false;
    }
    if (wdrive::grabSettled(desktop.connection(), window.geometry, waitLimit).isNull()) {
        *detail = QStringLiteral("the window was never painted");
        return false;
    }
    *detail = QStringLiteral("%1, pid %2, window %3 (app id %4)")
                  .arg(settings.program)
                  .arg(program.pid())
                  .arg(window.id)
                  .arg(window.appId);
    return true;
}

bool WaylandTour::openDialog(QString *detail)
{
    if (!desktop.virtualInput().click(window.geometry.center(), BTN_LEFT)) {
        *detail = desktop.virtualInput().lastError();
        return false;
    }
    dialog = desktop.compositorIpc().waitForWindowOf(program.pid(), waitLimit, window.id);
    // Being mapped is not enough: the arrow keys and Escape of later steps go to whatever has the
    // keyboard focus.
    if (dialog.id < 0 || !desktop.compositorIpc().waitForFocus(dialog.id, waitLimit)) {
        *detail = QStringLiteral("no dialog took the keyboard focus within %1 ms").arg(waitLimit.count());
        return false;
    }
    *detail = QStringLiteral("dialog %1 is open").arg(dialog.id);
    return true;
}

// sway puts the floating dialog over the middle of the output, on top of
// the window; it has no title bar to drag here, so the tour moves it as a
// user's key binding would.
bool WaylandTour::moveDialogAside(QString *detail)
{
    const int gap = 24;
    // right() is the last column inside the window, hence the + 1. For a window at x 400, 400
    // wide, the target is 799 + 1 + 24 = 824. A dialog 300 wide then ends at 1124, which fits an
    // output of 1280; on one of 1024 it goes to the left, at 400 - 24 - 300 = 76.
    QPoint target(window.geometry.right() + 1 + gap, window.geometry.top());
    if (target.x() + dialog.geometry.width() > desktop.outputRect().width())
        target.setX(window.geometry.left() - gap - dialog.geometry.width());
    // The refresh has to follow the move: the overlap test below, the wheel's position and the
    // later grabs all read the dialog's new place from the record.
    if (!desktop.compositorIpc().moveWindow(dialog.id, target, detail) || !parkPointer()
        || !refreshGeometry(detail))
        return false;
    if (dialog.geometry.intersects(window.geometry)) {
        *detail = QStringLiteral("the dialog still covers the window");
        return false;
    }
    return true;
}

bool WaylandTour::listChangesAfter(const std::function<bool()> &input, QString *detail, const char *what)
{
    // Taken before the input is sent, or the change to look for could already be in it.
    const QImage before = wdrive::grabSettled(desktop.connection(), dialog.geometry, waitLimit);
    if (!input()) {
        *detail = desktop.virtualInput().lastError();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const QImage now = wdrive::grabSettled(desktop.connection(), dialog.geometry, waitLimit);
        if (!now.isNull() && now != before)
            return true;
    }
    *detail = QStringLiteral("the list did not move on %1").arg(QLatin1String(what));
    return false;
}

// The pointer stays over the list until it has moved. Qt 6.11 drops the
// wheel's steps when the busy program reads the pointer's entry, the steps
// and its leaving all at once (6.4 and 6.8 take them); a user's pointer
// stays where the wheel turns.
bool WaylandTour::scrollWithWheel(QString *detail)
{
    const bool scrolled = listChangesAfter(
        [&] { return desktop.virtualInput().wheel(dialog.geometry.center(), -5); }, detail, "the wheel");
    // parkPointer() stands first so that the pointer leaves the list even when the scrolling
    // failed.
    return parkPointer() && scrolled;
}

bool WaylandTour::scrollWithKeys(QString *detail)
{
    const int presses = 40;
    const bool moved = listChangesAfter(
        [&] {
            for (int i = 0; i < presses; ++i) {
                if (!desktop.virtualInput().tapKey(KEY_DOWN))
                    return false;
            }
            return true;
        },
        detail, "Down");
    // On failure the detail already holds the reason from listChangesAfter() and must not be
    // overwritten.
    if (moved)
        *detail = QStringLiteral("Down %1 times").arg(presses);
    return moved;
}

bool WaylandTour::saveScreenshot(QString *detail)
{
    const int margin = 16;
    // The rectangle around both windows, widened by the margin and cut to the output: a left edge
    // at 10 becomes -6 and then 0.
    const QRect area =
        window.geometry.united(dialog.geometry).adjusted(-margin, -margin, margin, margin) & desktop.outputRect();
    return writeScreenshot(wdrive::grabSettled(desktop.connection(), area, waitLimit), detail);
}

bool WaylandTour::closeDialog(QString *detail)
{
    if (!desktop.virtualInput().tapKey(KEY_ESC)) {
        *detail = desktop.virtualInput().lastError();
        return false;
    }
    if (!desktop.compositorIpc().waitForUnmap(dialog.id, waitLimit)) {
        *detail = QStringLiteral("the dialog is still open");
        return false;
    }
    // The main window must survive Escape, since closeWindow still has to close it.
    if (desktop.compositorIpc().windowsOf(program.pid()).size() != 1) {
        *detail = QStringLiteral("the window went away with the dialog");
        return false;
    }
    return true;
}

bool WaylandTour::closeWindow(QString *detail)
{
    return desktop.compositorIpc().requestClose(window.id, detail) && waitForProgramEnd(detail);
}
