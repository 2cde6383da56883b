/*
 * Turns each step into an input sent through inputSender, followed by polling the driver until the
 * screen shows the effect. A wait can fail by time-out or because the program ended or the tool
 * was interrupted, and the helpers at the top sort out which and leave it in error. mainWindow has
 * to be set, by waitForWindow() or by the caller, before the other steps run, since a dialog is
 * simply a shown window of the program other than mainWindow. openedDialog is rewritten by each
 * foundDialog(), also in the middle of a wait.
 */
#include "testbedactions.h"

#include "interruption.h"
#include "program.h"

#include <QImage>
#include <QProcess>
#include <QThread>

#include <chrono>

namespace testbed {

namespace {

// How long one look at the desktop may take inside a wait that also
// watches the program.
constexpr drive::Milliseconds glance(20);

} // namespace

// driver and program are kept as references, so both must outlive this object.
TestBedActions::TestBedActions(drive::DesktopDriver &driver, const drive::Program &program, Milliseconds patience)
    : driver(driver),
      program(program),
      patience(patience),
      inputSender([](const QString &, const std::function<bool()> &send) { return send(); })
{
}

// The result is false in every case, so a caller can record the error and return in one statement.
// A reason already in why is not repeated: "the program crashed on the close of its window" stays
// as it is. An empty reason counts as contained, so nothing is added then either.
bool TestBedActions::fail(const QString &why)
{
    error = why;
    const QString stop = reasonToStop();
    if (!why.contains(stop))
        error += QStringLiteral(" (%1)").arg(stop);
    return false;
}

// A wait's false does not tell why it ended. With no reason to stop, it ran out of time: a
// patience of 15000 gives "the button stayed covered within 15000 ms". Otherwise the time and
// detail are dropped, and fail() adds the reason in brackets.
bool TestBedActions::failWaiting(const QString &what, const QString &detail)
{
    if (reasonToStop().isEmpty())
        return fail(QStringLiteral("%1 within %2 ms%3").arg(what).arg(patience.count()).arg(detail));
    return fail(what);
}

bool TestBedActions::stopped()
{
    // fail() returns false, so its negation makes this true after the reason has been stored in
    // error.
    const QString stop = reasonToStop();
    return !stop.isEmpty() && !fail(stop);
}

QString TestBedActions::programEnd() const
{
    // The exit code means something only after a normal exit, so a crash is told apart first.
    if (program.isRunning())
        return QString();
    return program.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("the program crashed")
        : QStringLiteral("the program has ended with status %1").arg(program.exitCode());
}

QString TestBedActions::reasonToStop() const
{
    // An interruption is named ahead of the program's end when both hold.
    if (const int signalNumber = cli::interruptionSignal())
        return QStringLiteral("interrupted by signal %1").arg(signalNumber);
    return programEnd();
}

// The condition is tested before the clock and the reasons to stop, so one that already holds
// succeeds even with no patience left. Time is checked only between calls: a condition that blocks
// delays both the deadline and the notice of the program's end, hence the short glance in the
// conditions that wait themselves.
bool TestBedActions::waitUntil(const std::function<bool()> &condition)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (!reasonToStop().isEmpty() || Clock::now() >= deadline)
            return false;
        QThread::msleep(5);
    }
    return true;
}

bool TestBedActions::sent(const QString &what, const std::function<bool()> &send)
{
    return inputSender(what, send) || fail(QStringLiteral("the desktop took no %1: %2").arg(what, driver.lastError()));
}

// sway lists a window before the program has painted it at the size it was
// given; a click there right after the start is lost now and then.
bool TestBedActions::waitForWindow()
{
    // The wait also ends when the display server has gone, with mainWindow still noWindow; the
    // check after it turns that into a failure of its own.
    if (!waitUntil([this] {
            mainWindow = driver.waitForWindowShown(program.pid(), glance);
            return mainWindow != drive::noWindow || !driver.isServerRunning();
        })) {
        return failWaiting(QStringLiteral("no window of the program was shown"));
    }
    if (mainWindow == drive::noWindow)
        return fail(QStringLiteral("%1 has ended").arg(driver.serverName()));
    if (driver.grabSettled(driver.windowGeometry(mainWindow), patience).isNull())
        return fail(QStringLiteral("the window was never painted"));
    return true;
}

QPoint TestBedActions::buttonPosition()
{
    return driver.windowGeometry(mainWindow).center();
}

// Takes the first such window listed, whether or not it has the keyboard, and leaves openedDialog
// alone.
drive::WindowId TestBedActions::shownDialog()
{
    for (const drive::WindowId shown : driver.shownWindowsOf(program.pid())) {
        if (shown != mainWindow)
            return shown;
    }
    return drive::noWindow;
}

drive::WindowId TestBedActions::frontDialog()
{
    drive::WindowId front = drive::noWindow;
    for (const drive::WindowId shown : driver.shownWindowsOf(program.pid())) {
        // The first dialog listed is the fallback, and an active one replaces it: of A and B with
        // B active, B is returned; with neither active, A.
        if (shown != mainWindow && (front == drive::noWindow || driver.isWindowActive(shown)))
            front = shown;
    }
    return front;
}

bool TestBedActions::foundDialog()
{
    openedDialog = frontDialog();
    return openedDialog != drive::noWindow;
}

bool TestBedActions::openDialog()
{
    if (stopped())
        return false;
    // One already open is the one wanted, wherever the keyboard has gone
    // since.
    if (foundDialog())
        return true;
    // foundDialog() runs first in each round, so afterwards openedDialog tells which condition
    // ended the wait: noWindow means the button was reachable and still has to be clicked.
    if (!waitForButtonOr([this] { return foundDialog(); }))
        return false;
    if (openedDialog == drive::noWindow) {
        const QPoint button = buttonPosition();
        const QString what = QStringLiteral("click at %1,%2").arg(button.x()).arg(button.y());
        if (!sent(what, [this, button] { return driver.click(button); })
            || !waitForDialogShown(QStringLiteral("a click on the button"))) {
            return false;
        }
    }
    return waitForKeyboard();
}

bool TestBedActions::waitForButton()
{
    return !stopped() && waitForButtonOr([] { return false; });
}

// The window manager takes the frame of a dialog just closed down only
// after the dialog has gone, late on a loaded machine: a click on the
// frame opens nothing, so a click waits until it reaches the button.
bool TestBedActions::waitForButtonOr(const std::function<bool()> &instead)
{
    const QPoint button = buttonPosition();
    if (!waitUntil(
            [this, button, &instead] { return instead() || driver.waitForReachable(mainWindow, button, glance); })) {
        return failWaiting(QStringLiteral("the button stayed covered"));
    }
    return true;
}

bool TestBedActions::waitForDialog(const QString &input)
{
    return !stopped() && waitForDialogShown(input) && waitForKeyboard();
}

bool TestBedActions::waitForDialogShown(const QString &input)
{
    if (!waitUntil([this] { return foundDialog(); })) {
        return failWaiting(QStringLiteral("the dialog did not open on %1").arg(input),
                           QStringLiteral("; windows: ") + driver.describeWindowsOf(program.pid()));
    }
    return true;
}

bool TestBedActions::waitForKeyboard()
{
    // The dialog is looked up again in each round, so that openedDialog names the window that
    // really has the keyboard if the front one changes meanwhile.
    if (!waitUntil([this] { return foundDialog() && driver.isWindowActive(openedDialog); })) {
        return failWaiting(QStringLiteral("the dialog did not take the keyboard"),
                           driver.isWindowActive(mainWindow)
                               ? QStringLiteral("; the window kept it")
                               : QStringLiteral("; windows: ") + driver.describeWindowsOf(program.pid()));
    }
    return true;
}

bool TestBedActions::closeDialogWithEscape()
{
    if (stopped())
        return false;
    // The dialog is noted before the key is sent, because afterwards frontDialog() could find none
    // or a different one.
    const drive::WindowId closing = frontDialog();
    if (closing == drive::noWindow)
        return fail(QStringLiteral("no dialog is open to close"));
    return sent(QStringLiteral("key Escape"), [this] { return driver.keyTap(drive::Key::Escape); })
        && waitForDialogClosed(closing, QStringLiteral("Escape"));
}

bool TestBedActions::waitForDialogClosed(drive::WindowId closing, const QString &input)
{
    // Only this window is watched, so another dialog still shown does not hold up the wait.
    if (!waitUntil([this, closing] { return !driver.isWindowShown(closing); }))
        return failWaiting(QStringLiteral("the dialog did not close on %1").arg(input));
    if (!driver.isWindowShown(mainWindow))
        return fail(QStringLiteral("the window went away with the dialog"));
    return true;
}

bool TestBedActions::requestClose(drive::WindowId window)
{
    QString refusal;
    const QString whose = window == mainWindow ? QStringLiteral("the window") : QStringLiteral("the dialog");
    // A failed send is forgiven when the window is no longer shown, as the wish is then fulfilled.
    // The lambda writes to the local refusal, so a sender has to call it before returning, not
    // later.
    if (inputSender(QStringLiteral("close request to ") + whose,
                    [this, window, &refusal] { return driver.requestClose(window, &refusal); })
        || !driver.isWindowShown(window)) {
        return true;
    }
    return fail(QStringLiteral("no close request reached %1: %2").arg(whose, refusal));
}

bool TestBedActions::closeWindow()
{
    if (!requestClose(mainWindow))
        return false;
    if (!waitUntil([this] { return !program.isRunning(); }))
        return failWaiting(QStringLiteral("the program did not end on the close of its window"));
    // A nonzero exit status passes here; only a crash fails.
    if (program.exitStatus() != QProcess::NormalExit)
        return fail(programEnd() + QStringLiteral(" on the close of its window"));
    return true;
}

bool TestBedActions::waitForAnswer()
{
    if (stopped())
        return false;
    if (!driver.waitForAnswer(program.pid(), mainWindow, patience))
        return failWaiting(QStringLiteral("the program stopped answering: no reply to a ping"));
    return true;
}

} // namespace testbed
