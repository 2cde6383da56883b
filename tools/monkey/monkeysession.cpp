#include "monkeysession.h"

#include "pinger.h"
#include "x11drive.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace monkey {

namespace {

constexpr int recentLimit = 20;
constexpr int leftButton = 1;
// Clicks "beside" the windows keep this far from their client areas, so
// that they land on the desktop and not on a frame or a title bar.
constexpr int frameMargin = 40;

QByteArrayList warningLines(const QByteArray &output)
{
    QByteArrayList lines;
    for (const QByteArray &line : output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

// Messages of the toolkit itself that the input can bring out and that say
// nothing about the program. Each is counted and reported, never hidden.
struct KnownNoise
{
    QRegularExpression pattern;
    QString reason;
};

const QList<KnownNoise> &knownNoise()
{
    static const QList<KnownNoise> noise = {
        {QRegularExpression(QStringLiteral(
             R"(^qt\.qpa\.xcb: QXcbConnection: XCB error: 3 \(BadWindow\), sequence: \d+, resource id: \d+, )"
             R"(major code: 40 \(TranslateCoords\), minor code: 0$)")),
         QStringLiteral("Qt 5's xcb plugin asks the server where a window is on each configure notice and logs "
                        "BadWindow when the window has gone meanwhile; fast opening and closing of the dialog "
                        "brings it out")},
    };
    return noise;
}

} // namespace

Session::Session(drive::x11::X11Desktop &desktop, Pinger &pinger, drive::Program &program, Milliseconds patience)
    : desktop(desktop)
    , display(desktop.display())
    , input(desktop.input())
    , pinger(pinger)
    , program(program)
    , patience(patience)
{
}

bool Session::attach()
{
    sinceAttach.start();
    mainWindow = display.waitForWindowOf(program.pid(), patience);
    if (mainWindow == XCB_WINDOW_NONE)
        return fail(program.isRunning() ? QStringLiteral("the main window did not show up")
                                        : QStringLiteral("the program ended before showing its window"));
    return answers();
}

bool Session::answers()
{
    const QString ended = desktop.partThatEnded();
    if (!ended.isEmpty())
        return fail(ended);
    if (!program.isRunning())
        return fail(QStringLiteral("the program ended"));
    if (pinger.ping(mainWindow, patience))
        return true;
    return fail(QStringLiteral("the program stopped answering: no reply to a ping within %1 ms")
                    .arg(patience.count()));
}

bool Session::fail(const QString &why)
{
    if (!failureText.isEmpty())
        return false;
    failureText = why;
    // What the program did follows from a desktop that lost a part.
    const QString ended = desktop.partThatEnded();
    if (!ended.isEmpty() && ended != why) {
        failureText += QStringLiteral(" (%1)").arg(ended);
    } else if (!program.isRunning()) {
        failureText += program.exitStatus() == QProcess::CrashExit
            ? QStringLiteral(" (the program crashed)")
            : QStringLiteral(" (the program has ended with status %1)").arg(program.exitCode());
    }
    return false;
}

void Session::note(const QString &what)
{
    if (!recent.isEmpty())
        recent.last() += QStringLiteral(" [") + what + QLatin1Char(']');
}

xcb_window_t Session::shownDialog()
{
    // The dialog's X window may be a new one at every opening, so it is
    // looked up each time instead of being remembered.
    for (xcb_window_t window : display.viewableWindowsOf(program.pid())) {
        if (window != mainWindow)
            return window;
    }
    return XCB_WINDOW_NONE;
}

QRect Session::targetRect(Target target)
{
    if (target == Target::MainWindow)
        return display.geometryOnRoot(mainWindow);
    // Where a closed dialog was, the main window's title bar is: a click
    // there would iconify, shade or close it, which no test of the program is.
    const xcb_window_t dialog = shownDialog();
    if (dialog == XCB_WINDOW_NONE) {
        note(QStringLiteral("no dialog shown: skipped"));
        return QRect();
    }
    return display.geometryOnRoot(dialog);
}

QPoint Session::pointIn(const QRect &rect, int xPermille, int yPermille) const
{
    return QPoint(rect.x() + rect.width() * xPermille / 1000, rect.y() + rect.height() * yPermille / 1000);
}

QPoint Session::pointBeside(int xPermille, int yPermille)
{
    const QRect screen = display.screenRect();
    QRect windows = display.geometryOnRoot(mainWindow);
    const xcb_window_t dialog = shownDialog();
    if (dialog != XCB_WINDOW_NONE)
        windows |= display.geometryOnRoot(dialog);
    windows.adjust(-frameMargin, -frameMargin, frameMargin, frameMargin);

    QPoint point = pointIn(screen, xPermille, yPermille);
    if (!windows.contains(point))
        return point;
    // Moved off the windows, to the free band below or above them, or beside them.
    if (windows.bottom() + 1 < screen.height()) {
        const int band = screen.height() - windows.bottom() - 1;
        point.setY(windows.bottom() + 1 + band * yPermille / 1000);
    } else if (windows.top() > 0) {
        point.setY(windows.top() * yPermille / 1000);
    } else if (windows.right() + 1 < screen.width()) {
        point.setX(windows.right() + 1 + (screen.width() - windows.right() - 1) * xPermille / 1000);
    } else {
        point.setX(std::max(0, windows.left()) * xPermille / 1000);
    }
    return point;
}

bool Session::openDialog(xcb_window_t *dialog)
{
    *dialog = shownDialog();
    if (*dialog != XCB_WINDOW_NONE)
        return true;
    // The button fills the main window but for the layout's margins. The
    // window manager takes the frame of a dialog just closed down only after
    // the dialog has gone, late on a loaded machine: a click on the frame
    // opens nothing, so the click waits until it reaches the button; or
    // until the dialog that an earlier key or click opened shows.
    const QPoint button = display.geometryOnRoot(mainWindow).center();
    if (!display.waitUntil([this, dialog, &button] {
            *dialog = shownDialog();
            return *dialog != XCB_WINDOW_NONE || display.isTopmostAt(mainWindow, button) || !program.isRunning();
        }, patience)) {
        return fail(QStringLiteral("the button stayed covered for %1 ms").arg(patience.count()));
    }
    if (*dialog != XCB_WINDOW_NONE)
        return true;
    input.click(button);
    if (!display.waitUntil([this, dialog] {
            *dialog = shownDialog();
            return *dialog != XCB_WINDOW_NONE || !program.isRunning();
        }, patience) || *dialog == XCB_WINDOW_NONE) {
        return fail(QStringLiteral("the dialog did not open on a click on the button"));
    }
    return true;
}

bool Session::closeDialog(xcb_window_t dialog)
{
    display.requestClose(dialog);
    if (!display.waitUntil([this, dialog] { return !display.isViewable(dialog) || !program.isRunning(); },
                           patience)
        || display.isViewable(dialog)) {
        return fail(QStringLiteral("the dialog did not close on the window manager's close request"));
    }
    return true;
}

bool Session::waitForFocus(xcb_window_t window)
{
    return display.waitForFocus(window, patience) || fail(QStringLiteral("the dialog did not get the keyboard focus"));
}

bool Session::play(const Event &event, int number)
{
    const qint64 playedAt = sinceAttach.elapsed();
    recent.append(QStringLiteral("#%1 at %2 s: %3")
                      .arg(number)
                      .arg(double(playedAt) / 1000, 0, 'f', 3)
                      .arg(event.describe()));
    while (recent.size() > recentLimit)
        recent.removeFirst();

    switch (event.kind) {
    case EventKind::ClickMain:
        input.click(pointIn(targetRect(Target::MainWindow), event.xPermille, event.yPermille));
        break;
    case EventKind::ClickDialog: {
        const QRect dialog = targetRect(Target::Dialog);
        if (dialog.isValid())
            input.click(pointIn(dialog, event.xPermille, event.yPermille));
        break;
    }
    case EventKind::ClickBeside:
        input.click(pointBeside(event.xPermille, event.yPermille));
        break;
    case EventKind::PressAndDragOff:
        input.moveTo(pointIn(targetRect(Target::MainWindow), event.xPermille, event.yPermille));
        input.pressButton(leftButton);
        input.moveTo(pointBeside(event.releaseXPermille, event.releaseYPermille));
        input.releaseButton(leftButton);
        break;
    case EventKind::Key:
        input.tapKey(event.keysym);
        break;
    case EventKind::Wheel: {
        const QRect target = targetRect(event.target);
        if (target.isValid())
            input.wheel(pointIn(target, event.xPermille, event.yPermille), event.count);
        break;
    }
    case EventKind::CloseDialog: {
        const xcb_window_t dialog = shownDialog();
        if (dialog == XCB_WINDOW_NONE)
            note(QStringLiteral("no dialog shown"));
        else
            display.requestClose(dialog);
        break;
    }
    case EventKind::CloseMainWhileModal: {
        xcb_window_t dialog = XCB_WINDOW_NONE;
        if (!openDialog(&dialog))
            return false;
        display.requestClose(mainWindow);
        // The program reads both requests in the order they were sent, so once
        // the dialog has gone the main window's request has been dealt with.
        if (!closeDialog(dialog))
            return false;
        if (!display.isViewable(mainWindow))
            return fail(QStringLiteral("the main window closed on a close request while the modal dialog was open"));
        break;
    }
    case EventKind::OpenCloseCycle:
        for (int cycle = 0; cycle < event.count; ++cycle) {
            xcb_window_t dialog = XCB_WINDOW_NONE;
            if (!openDialog(&dialog) || !closeDialog(dialog))
                return false;
        }
        break;
    case EventKind::OpenDialog: {
        xcb_window_t dialog = XCB_WINDOW_NONE;
        if (!openDialog(&dialog) || !waitForFocus(dialog))
            return false;
        break;
    }
    case EventKind::WaitDialogClosed:
        if (!display.waitUntil([this] { return shownDialog() == XCB_WINDOW_NONE || !program.isRunning(); },
                               patience)
            || shownDialog() != XCB_WINDOW_NONE) {
            return fail(QStringLiteral("the dialog did not close"));
        }
        break;
    }

    if (event.pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(event.pauseMs));
    if (!answers())
        return false;
    note(QStringLiteral("answered %1 ms after").arg(sinceAttach.elapsed() - playedAt));
    return true;
}

bool Session::finish()
{
    // Whatever the last events still set going has happened once this answers.
    if (!answers())
        return false;
    xcb_window_t dialog = shownDialog();
    if (dialog != XCB_WINDOW_NONE && !closeDialog(dialog))
        return false;
    if (!display.isViewable(mainWindow))
        return fail(QStringLiteral("the main window is no longer shown"));
    if (!openDialog(&dialog) || !closeDialog(dialog))
        return false;
    return closeMainWindow();
}

bool Session::closeMainWindow()
{
    display.requestClose(mainWindow);
    if (!program.waitForExit(patience))
        return fail(QStringLiteral("the program did not end when its window was asked to close"));
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return fail(QStringLiteral("the program did not end cleanly when its window was closed"));
    return true;
}

Session::Warnings Session::newWarnings(const QByteArray &quietOutput)
{
    const QByteArrayList quiet = warningLines(quietOutput);
    const QSet<QByteArray> known(quiet.cbegin(), quiet.cend());
    Warnings warnings;
    for (const QByteArray &line : warningLines(program.standardError())) {
        if (known.contains(line))
            continue;
        const QString text = QString::fromLocal8Bit(line);
        bool isNoise = false;
        for (const KnownNoise &noise : knownNoise()) {
            if (noise.pattern.match(text).hasMatch()) {
                warnings.toolkitNoise.append(text + QStringLiteral(" (") + noise.reason + QLatin1Char(')'));
                isNoise = true;
                break;
            }
        }
        if (!isNoise)
            warnings.added.append(text);
    }
    return warnings;
}

} // namespace monkey
