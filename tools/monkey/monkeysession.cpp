/*
 * Steers one running program through a desktop's input and checks after each event that the
 * program still answers. attach() comes first, as it starts the clock and finds the main window;
 * play() then takes one event at a time, and finish() ends the program after its last checks,
 * while learnBlockedClose() is a short trial that ends it too. Input passes through timedInput(),
 * which paces it in a replay and logs it. Each step returns false on failure, and fail() keeps the
 * first reason for the caller to read.
 */
#include "monkeysession.h"

#include "abstractdesktop.h"
#include "eventlog.h"
#include "program.h"
#include "replaypacer.h"

#include <QHash>
#include <QList>
#include <QThread>

#include <algorithm>

#include <X11/keysym.h>

namespace monkey {

namespace {

// After event 25 the list holds events 6 to 25.
constexpr int recentLimit = 20;
// Clicks "beside" the windows keep this far from their client areas, so
// that they land on the desktop and not on a frame or a title bar.
constexpr int frameMargin = 40;

// The plan names its keys by their X keysyms, the same on every desktop.
const QHash<std::uint32_t, drive::Key> &namedKeys()
{
    // Built at the first call and kept, so iterators into it stay valid for tapKey(). A keysym
    // missing here is typed as a letter.
    static const QHash<std::uint32_t, drive::Key> keys{
        {XK_space, drive::Key::Space},   {XK_Return, drive::Key::Return},      {XK_Up, drive::Key::Up},
        {XK_Down, drive::Key::Down},     {XK_Left, drive::Key::Left},          {XK_Right, drive::Key::Right},
        {XK_Page_Up, drive::Key::PageUp}, {XK_Page_Down, drive::Key::PageDown}, {XK_Home, drive::Key::Home},
        {XK_End, drive::Key::End},       {XK_Escape, drive::Key::Escape},
    };
    return keys;
}

} // namespace

Session::Session(drive::AbstractDesktop &desktop, drive::Program &program, Milliseconds patience)
    : desktop(desktop)
    , driver(desktop.driver())
    , program(program)
    , patience(patience)
    , actions(driver, program, patience)
{
    // Input that the actions send by themselves, such as that for opening a dialog, is paced and
    // logged like the rest. The lambda holds this, so a Session must stay where it was built.
    actions.setInputSender(
        [this](const QString &what, const std::function<bool()> &send) { return timedInput(what, send); });
}

bool Session::attach()
{
    // Started before the wait for the window, so the times in the log include the program's start.
    sinceAttach.start();
    if (!actions.waitForWindow())
        return fail(actions.lastError());
    mainWindow = actions.window();
    return answers();
}

bool Session::answers()
{
    // Asked before the program, because a program can fall silent when a part of its desktop has
    // ended, and that part is then the reason to report.
    const QString ended = desktop.partThatEnded();
    if (!ended.isEmpty())
        return fail(ended);
    if (!actions.waitForAnswer())
        return fail(actions.lastError());
    // The next inputs are timed from this moment, so that a replay can keep the same distance from
    // the program's answer rather than from the start.
    lastAnswerMs = nowMs();
    if (log && !eventsOver)
        log->writeAnswer(currentEvent, lastAnswerMs);
    return true;
}

bool Session::fail(const QString &why)
{
    // The first failure stands; those that follow from it are dropped. The result is false in each
    // case, so callers can write "return fail(...)".
    if (!failureText.isEmpty())
        return false;
    failureText = why;
    // What the program did follows from a desktop that lost a part.
    const QString ended = desktop.partThatEndedWithin(drive::Milliseconds(1000));
    if (!ended.isEmpty() && ended != why) {
        failureText += QStringLiteral(" (%1)").arg(ended);
    } else if (!failureText.contains(actions.programEnd())) {
        // Skipped when the reason already tells how the program ended. An empty text counts as
        // contained, so no empty brackets are added.
        failureText += QStringLiteral(" (%1)").arg(actions.programEnd());
    }
    return false;
}

void Session::note(const QString &what)
{
    // Adds to the line of the current event, as in "#12 at 3.204 s: ... [answered 40 ms after]".
    // Before the first event there is no line, and the note is dropped.
    if (!recent.isEmpty())
        recent.last() += QStringLiteral(" [") + what + QLatin1Char(']');
}

bool Session::waitUntil(const std::function<bool()> &condition)
{
    using Clock = std::chrono::steady_clock;
    // The condition is tested before the deadline, so it is tried at least once even with no
    // patience. Callers also stop waiting when the program has ended, and therefore check
    // afterwards which of the two happened.
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(5);
    }
    return true;
}

bool Session::sent(bool done)
{
    return done || fail(QStringLiteral("the desktop took no input: ") + driver.lastError());
}

double Session::nowMs() const
{
    return double(sinceAttach.nsecsElapsed()) / 1e6;
}

bool Session::timedInput(const QString &what, const std::function<bool()> &send)
{
    // The closing checks of finish() belong to no event, so they are neither held back nor logged.
    if (eventsOver)
        return send();
    // Inputs are numbered from 0 within their event; event and index together tell the pacer which
    // recorded input this is.
    const int index = inputsOfEvent++;
    if (pacer)
        pacer->waitUntilDue(currentEvent, index, lastAnswerMs, [this] { return nowMs(); });
    // Taken after the pacer's wait and before the sending. With the last answer at 1000 ms and the
    // input sent at 1012.5, the pacer is told 12.5.
    const double sentMs = nowMs();
    const bool done = send();
    if (pacer)
        pacer->noteSent(currentEvent, index, sentMs - lastAnswerMs);
    if (log)
        log->writeInput(currentEvent, {what, sentMs, lastAnswerMs});
    return done;
}

bool Session::clickAt(QPoint position)
{
    return timedInput(QStringLiteral("click %1,%2").arg(position.x()).arg(position.y()),
                      [this, position] { return driver.click(position); });
}

// Gives an invalid rectangle when no dialog is shown, which callers must test before they send
// anything.
QRect Session::targetRect(Target target)
{
    if (target == Target::MainWindow)
        return driver.windowGeometry(mainWindow);
    // Where a closed dialog was, the main window's title bar is: a click
    // there would iconify, shade or close it, which no test of the program is.
    const drive::WindowId dialog = actions.shownDialog();
    if (dialog == drive::noWindow) {
        note(QStringLiteral("no dialog shown: skipped"));
        return QRect();
    }
    return driver.windowGeometry(dialog);
}

QPoint Session::pointIn(const QRect &rect, int xPermille, int yPermille) const
{
    // Multiplied before dividing, as whole numbers would otherwise lose the fraction: x 100, width
    // 400 and 250 permille give 200. A value of 1000 would fall one pixel past the edge.
    return QPoint(rect.x() + rect.width() * xPermille / 1000, rect.y() + rect.height() * yPermille / 1000);
}

QPoint Session::pointBeside(int xPermille, int yPermille)
{
    const QRect screen = driver.screenRect();
    QRect windows = driver.windowGeometry(mainWindow);
    const drive::WindowId dialog = actions.shownDialog();
    if (dialog != drive::noWindow)
        windows |= driver.windowGeometry(dialog);
    windows.adjust(-frameMargin, -frameMargin, frameMargin, frameMargin);

    // Most of the choice is left to the plan: a point that misses the windows and their margin is
    // used as it is.
    QPoint point = pointIn(screen, xPermille, yPermille);
    if (!windows.contains(point))
        return point;
    // Moved off the windows, to the free band below or above them, or beside them.
    if (windows.bottom() + 1 < screen.height()) {
        // QRect's bottom() is the last row inside, hence the 1. With the windows down to row 799
        // on a screen 1000 high the band is 200 rows, and 500 permille gives row 900.
        const int band = screen.height() - windows.bottom() - 1;
        point.setY(windows.bottom() + 1 + band * yPermille / 1000);
    } else if (windows.top() > 0) {
        point.setY(windows.top() * yPermille / 1000);
    } else if (windows.right() + 1 < screen.width()) {
        point.setX(windows.right() + 1 + (screen.width() - windows.right() - 1) * xPermille / 1000);
    } else {
        // The last resort, the band to the left. Where the windows reach the left edge as well, x
        // becomes 0.
        point.setX(std::max(0, windows.left()) * xPermille / 1000);
    }
    return point;
}

bool Session::openDialog(drive::WindowId *dialog)
{
    // The caller's variable is written on success alone.
    if (!actions.openDialog())
        return fail(actions.lastError());
    *dialog = actions.dialog();
    return true;
}

bool Session::requestClose(drive::WindowId window)
{
    return actions.requestClose(window) || fail(actions.lastError());
}

bool Session::closeDialog(drive::WindowId dialog)
{
    if (!requestClose(dialog))
        return false;
    // The wait also stops when the program ends, so the window is looked at again: a dialog still
    // shown is a failure, whichever ended the wait.
    if (!waitUntil([this, dialog] { return !driver.isWindowShown(dialog) || !program.isRunning(); })
        || driver.isWindowShown(dialog)) {
        return fail(QStringLiteral("the dialog did not close on the window manager's close request"));
    }
    return true;
}

bool Session::tapKey(std::uint32_t keysym)
{
    const auto named = namedKeys().constFind(keysym);
    // For letters the X keysym equals the character code, so the cast gives the letter to type.
    return timedInput(QStringLiteral("key ") + keyName(keysym), [this, named, keysym] {
        return named != namedKeys().cend() ? driver.keyTap(*named) : driver.letterTap(char(keysym));
    });
}

bool Session::play(const Event &event, int number)
{
    const qint64 playedAt = sinceAttach.elapsed();
    // Set before any input, since timedInput() and answers() label what they log with these two.
    currentEvent = number;
    inputsOfEvent = 0;
    // Logged before it is played, so that an event which brings the program down is in the log.
    if (log)
        log->writeEvent(number, event);
    recent.append(QStringLiteral("#%1 at %2 s: %3")
                      .arg(number)
                      .arg(double(playedAt) / 1000, 0, 'f', 3)
                      .arg(event.describe()));
    while (recent.size() > recentLimit)
        recent.removeFirst();

    switch (event.kind) {
    case EventKind::ClickMain:
        if (!sent(clickAt(pointIn(targetRect(Target::MainWindow), event.xPermille, event.yPermille))))
            return false;
        break;
    case EventKind::ClickDialog: {
        const QRect dialog = targetRect(Target::Dialog);
        // Without a dialog nothing is sent, but the program must still answer below.
        if (dialog.isValid() && !sent(clickAt(pointIn(dialog, event.xPermille, event.yPermille))))
            return false;
        break;
    }
    case EventKind::ClickBeside:
        if (!sent(clickAt(pointBeside(event.xPermille, event.yPermille))))
            return false;
        break;
    case EventKind::PressAndDragOff: {
        // Both points are worked out before the pointer moves, so the press cannot change where
        // the release goes.
        const QPoint press = pointIn(targetRect(Target::MainWindow), event.xPermille, event.yPermille);
        const QPoint release = pointBeside(event.releaseXPermille, event.releaseYPermille);
        const auto motion = [this](QPoint to) {
            return timedInput(QStringLiteral("motion %1,%2").arg(to.x()).arg(to.y()),
                              [this, to] { return driver.pointerMotion(to); });
        };
        // The chain stops at the first input that is not taken, and sent() turns that into the
        // failure.
        if (!sent(motion(press) && timedInput(QStringLiteral("press"), [this] { return driver.pointerPress(); })
                  && motion(release)
                  && timedInput(QStringLiteral("release"), [this] { return driver.pointerRelease(); })))
            return false;
        break;
    }
    case EventKind::Key:
        if (!sent(tapKey(event.keysym)))
            return false;
        break;
    case EventKind::Wheel: {
        const QRect target = targetRect(event.target);
        const QPoint at = pointIn(target, event.xPermille, event.yPermille);
        if (target.isValid()
            && !sent(timedInput(QStringLiteral("wheel %1 at %2,%3").arg(event.count).arg(at.x()).arg(at.y()),
                                [this, at, &event] { return driver.wheel(at, event.count); })))
            return false;
        break;
    }
    // Asks for the close and does not wait for it, so the next event may meet a dialog that is
    // still closing.
    case EventKind::CloseDialog: {
        const drive::WindowId dialog = actions.shownDialog();
        if (dialog == drive::noWindow)
            note(QStringLiteral("no dialog shown"));
        else if (!requestClose(dialog))
            return false;
        break;
    }
    case EventKind::CloseMainWhileModal: {
        if (blockedWindowCloses) {
            note(QStringLiteral("skipped: the toolkit closes a blocked window here"));
            break;
        }
        // A dialog that shows may be on its way out, on a close request or
        // an Escape sent before: the program's answer does not say those
        // were dealt with, as Qt answers the window manager's ping as it
        // reads it and delivers the input of the same batch after it. So the
        // dialog is one this event opens, after everything sent before.
        drive::WindowId dialog = actions.shownDialog();
        if (dialog != drive::noWindow && !closeDialog(dialog))
            return false;
        if (!openDialog(&dialog) || !requestClose(mainWindow))
            return false;
        // The program reads both requests in the order they were sent, so once
        // the dialog has gone the main window's request has been dealt with.
        if (!closeDialog(dialog))
            return false;
        // Looked at after the dialog has gone, when the main window's own request has been read;
        // any earlier, a window about to close would still pass.
        if (!driver.isWindowShown(mainWindow))
            return fail(QStringLiteral("the main window closed on a close request while the modal dialog was open"));
        break;
    }
    case EventKind::OpenCloseCycle:
        // Waits for each dialog to go before the next one is opened.
        for (int cycle = 0; cycle < event.count; ++cycle) {
            drive::WindowId dialog = drive::noWindow;
            if (!openDialog(&dialog) || !closeDialog(dialog))
                return false;
        }
        break;
    // Leaves the dialog open for the events that follow.
    case EventKind::OpenDialog: {
        drive::WindowId dialog = drive::noWindow;
        if (!openDialog(&dialog))
            return false;
        break;
    }
    case EventKind::WaitDialogClosed:
        // Sends nothing; it waits for a close that an earlier event set going.
        if (!waitUntil([this] { return actions.shownDialog() == drive::noWindow || !program.isRunning(); })
            || actions.shownDialog() != drive::noWindow) {
            return fail(QStringLiteral("the dialog did not close"));
        }
        break;
    }

    // The pause comes before the check, so it is part of the "answered" time noted below.
    if (event.pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(event.pauseMs));
    if (!answers())
        return false;
    note(QStringLiteral("answered %1 ms after").arg(sinceAttach.elapsed() - playedAt));
    // Reached by events that passed; the pacer learns how many inputs this one sent.
    if (pacer)
        pacer->noteEventDone(number, inputsOfEvent);
    return true;
}

bool Session::finish()
{
    // Set first, so that the answer awaited next is not logged as belonging to the last event.
    eventsOver = true;
    // Whatever the last events still set going has happened once this answers.
    if (!answers())
        return false;
    // A dialog the events left open is closed first. Then one is opened and closed again to show
    // that the program still works, which needs the main window to be shown.
    drive::WindowId dialog = actions.shownDialog();
    if (dialog != drive::noWindow && !closeDialog(dialog))
        return false;
    if (!driver.isWindowShown(mainWindow))
        return fail(QStringLiteral("the main window is no longer shown"));
    if (!openDialog(&dialog) || !closeDialog(dialog))
        return false;
    return closeMainWindow();
}

bool Session::learnBlockedClose()
{
    drive::WindowId dialog = drive::noWindow;
    // The main window's request is sent while the dialog is open, and its effect is read once the
    // dialog has gone, as in CloseMainWhileModal.
    if (!openDialog(&dialog) || !requestClose(mainWindow) || !closeDialog(dialog))
        return false;
    blockedWindowCloses = !driver.isWindowShown(mainWindow);
    // A main window that was kept is closed here, so the program has ended on both paths.
    if (!blockedWindowCloses)
        return closeMainWindow();
    if (!program.waitForExit(patience))
        return fail(QStringLiteral("the main window closed while the modal dialog was open, and the program did "
                                   "not end when the dialog closed"));
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return fail(QStringLiteral("the program did not end cleanly when its window closed while the modal dialog "
                                   "was open"));
    return true;
}

bool Session::closeMainWindow()
{
    if (!actions.closeWindow())
        return fail(actions.lastError());
    // Read once closeWindow() has succeeded. Any status but 0 fails the run.
    if (program.exitCode() != 0)
        return fail(QStringLiteral("the program did not end cleanly when its window was closed"));
    return true;
}

} // namespace monkey
