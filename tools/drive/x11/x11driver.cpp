/*
 * Answers questions about windows and plays input on an X display by handing each call to the
 * Display, Input or Pinger it was built with; it holds them by reference, so they must outlive it.
 * Window ids are converted on the way in and out. The input methods return true once the requests
 * are flushed, which does not say that the program has read them: waitForAnswer, called
 * afterwards, asks that. Only moveWindow combines queries and input into a longer exchange with
 * the window manager.
 */
#include "x11driver.h"

#include "display.h"
#include "input.h"
#include "pinger.h"
#include "screengrab.h"
#include "xvfbserver.h"

#include <QThread>

#include <X11/keysym.h>

namespace drive::x11 {

namespace {

// The two ways of saying "no window" are mapped onto each other here and in windowId, so neither
// side has to know the other's value. An except of noWindow thus reaches Display as
// XCB_WINDOW_NONE.
xcb_window_t xWindow(WindowId window)
{
    return window == noWindow ? xcb_window_t(XCB_WINDOW_NONE) : xcb_window_t(window);
}

WindowId windowId(xcb_window_t window)
{
    return window == XCB_WINDOW_NONE ? noWindow : WindowId(window);
}

} // namespace

X11Driver::X11Driver(Display &display, Input &input, Pinger &pinger, const XvfbServer *server)
    : display(display), input(input), pinger(pinger), server(server)
{
}

QRect X11Driver::screenRect()
{
    return display.screenRect();
}

bool X11Driver::isServerRunning()
{
    // Without a server process to ask, the state of the connection is the only sign; once xcb has
    // marked a connection as broken it stays so.
    return server ? server->isRunning() : xcb_connection_has_error(display.connection()) == 0;
}

QList<WindowId> X11Driver::shownWindowsOf(pid_t pid)
{
    QList<WindowId> windows;
    for (const xcb_window_t window : display.viewableWindowsOf(pid))
        windows.append(windowId(window));
    return windows;
}

WindowId X11Driver::waitForWindowShown(pid_t pid, Milliseconds timeout, WindowId except)
{
    return windowId(display.waitForWindowOf(pid, timeout, xWindow(except)));
}

bool X11Driver::isWindowShown(WindowId window)
{
    return display.isViewable(xWindow(window));
}

bool X11Driver::waitForWindowHidden(WindowId window, Milliseconds timeout)
{
    return display.waitUntil([&] { return !display.isViewable(xWindow(window)); }, timeout);
}

bool X11Driver::isWindowActive(WindowId window)
{
    return display.inputFocus() == xWindow(window);
}

bool X11Driver::waitForWindowActive(WindowId window, Milliseconds timeout)
{
    return display.waitForFocus(xWindow(window), timeout);
}

QRect X11Driver::windowGeometry(WindowId window)
{
    return display.geometryOnRoot(xWindow(window));
}

QRect X11Driver::frameGeometry(WindowId window)
{
    return display.frameGeometryOnRoot(xWindow(window));
}

bool X11Driver::waitForReachable(WindowId window, QPoint position, Milliseconds timeout)
{
    return display.waitUntil([&] { return display.isTopmostAt(xWindow(window), position); }, timeout);
}

// A drag of the title bar in small steps, as a hand moves a mouse.
bool X11Driver::moveWindow(WindowId window, QPoint topLeft, Milliseconds timeout, QString *error)
{
    const QRect frame = frameGeometry(window);
    // The client area starts below the title bar, so the difference of the tops is its height.
    // With the frame at 100 and the client at 120 it is 20, and the grip lies at 110. Without a
    // manager the frame is the window itself, which gives 0.
    const int titleBar = windowGeometry(window).top() - frame.top();
    if (titleBar <= 0) {
        *error = QStringLiteral("the window has no title bar to drag");
        return false;
    }
    const QPoint grip(frame.center().x(), frame.top() + titleBar / 2);
    // topLeft is where the corner of the frame goes, not that of the client area.
    const QPoint offset = topLeft - frame.topLeft();
    input.moveTo(grip);
    input.pressButton(1);
    const int moves = 20;
    for (int i = 1; i <= moves; ++i) {
        QThread::msleep(10);
        // Each point is worked out from the whole offset, so rounding does not add up and the last
        // one is exactly grip + offset. For an offset of 100 the pointer goes 5, 10, 15 and so on
        // to 100.
        input.moveTo(grip + offset * i / moves);
    }
    input.releaseButton(1);
    // openbox moves the frame while it still holds the pointer, to where
    // the pointer is when it gets to it; until it has handled the release,
    // input would go to openbox.
    if (!display.waitUntil(
            [&] { return !display.isPointerGrabbed() && frameGeometry(window).topLeft() != frame.topLeft(); },
            timeout)) {
        *error = QStringLiteral("the window manager did not move the window");
        return false;
    }
    // The frame has left its old corner, but its new place is not compared with topLeft; a caller
    // that needs it exact must ask frameGeometry.
    return true;
}

bool X11Driver::requestClose(WindowId window, QString *)
{
    display.requestClose(xWindow(window));
    // True means only that the request was made; waitForWindowHidden tells whether the window went
    // away.
    return true;
}

QString X11Driver::windowName(WindowId window)
{
    return QStringLiteral("0x%1").arg(xWindow(window), 0, 16);
}

QString X11Driver::describeWindowsOf(pid_t pid)
{
    return display.describeWindowsOf(pid);
}

bool X11Driver::pointerMotion(QPoint position)
{
    input.moveTo(position);
    return true;
}

bool X11Driver::pointerPress()
{
    // Takes no position: the press lands where the pointer is, so pointerMotion comes first.
    input.pressButton(1);
    return true;
}

bool X11Driver::pointerRelease()
{
    input.releaseButton(1);
    return true;
}

bool X11Driver::wheel(QPoint position, int steps)
{
    input.wheel(position, steps);
    return true;
}

bool X11Driver::send(const Scenario &scenario)
{
    // Steps are queued in order and flushed once at the end, unlike the single calls, which flush
    // one by one. Press, release and wheel carry no position and act where the last motion left
    // the pointer.
    for (const InputStep &step : scenario.steps()) {
        switch (step.kind) {
        case InputStep::Kind::Motion:
            input.queueMotion(step.position);
            break;
        case InputStep::Kind::Press:
        case InputStep::Kind::Release:
            input.queueButton(1, step.kind == InputStep::Kind::Press);
            break;
        case InputStep::Kind::Wheel:
            input.queueWheel(step.steps);
            break;
        case InputStep::Kind::KeyTap:
            input.queueKeyTap(keysymOf(step.key));
            break;
        case InputStep::Kind::CharacterTap:
            input.queueKeyTap(keysymOfCharacter(step.character));
            break;
        }
    }
    input.flush();
    return true;
}

bool X11Driver::keyTap(Key key)
{
    input.tapKey(keysymOf(key));
    return true;
}

bool X11Driver::letterTap(char letter)
{
    input.tapKey(keysymOfCharacter(letter));
    return true;
}

bool X11Driver::waitForAnswer(pid_t, WindowId window, Milliseconds timeout)
{
    // The pid is not needed, since the ping is addressed to the window.
    return pinger.ping(xWindow(window), timeout);
}

QImage X11Driver::grabSettled(const QRect &area, Milliseconds timeout)
{
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // free function.
    return x11::grabSettled(display, area, timeout);
}

xcb_keysym_t X11Driver::keysymOf(Key key)
{
    switch (key) {
    case Key::Up:
        return XK_Up;
    case Key::Down:
        return XK_Down;
    case Key::PageUp:
        return XK_Page_Up;
    case Key::PageDown:
        return XK_Page_Down;
    case Key::Home:
        return XK_Home;
    case Key::End:
        return XK_End;
    case Key::Return:
        return XK_Return;
    case Key::Escape:
        return XK_Escape;
    case Key::Space:
        return XK_space;
    case Key::Tab:
        return XK_Tab;
    case Key::Left:
        return XK_Left;
    case Key::Right:
        return XK_Right;
    case Key::Digit0:
    case Key::Digit1:
    case Key::Digit2:
    case Key::Digit3:
    case Key::Digit4:
    case Key::Digit5:
    case Key::Digit6:
    case Key::Digit7:
    case Key::Digit8:
    case Key::Digit9:
        // Relies on Digit0 to Digit9 being consecutive in Key, as XK_0 to XK_9 are: Digit7 gives
        // XK_0 + 7, which is XK_7.
        return XK_0 + (int(key) - int(Key::Digit0));
    }
    return XK_VoidSymbol;
}

// The keysyms of the letters and digits are their ASCII codes.
xcb_keysym_t X11Driver::keysymOfCharacter(char character)
{
    // Capitals are left out: 'g' gives 0x67, 'G' gives XCB_NO_SYMBOL. The test also keeps a
    // negative char from being widened into a huge keysym.
    const bool typed = (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
    return typed ? xcb_keysym_t(character) : xcb_keysym_t(XCB_NO_SYMBOL);
}

} // namespace drive::x11
