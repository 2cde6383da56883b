#include "waylanddriver.h"

#include "screencopy.h"
#include "swaycompositor.h"
#include "swayipc.h"
#include "virtualinput.h"
#include "waylandconnection.h"

#include <linux/input-event-codes.h>

namespace drive::wayland {

WaylandDriver::WaylandDriver(WaylandConnection &connection, VirtualInput &input, SwayIpc &ipc,
                             const SwayCompositor &sway)
    : connection(connection), input(input), ipc(ipc), sway(sway)
{
}

QRect WaylandDriver::screenRect()
{
    return QRect(QPoint(0, 0), connection.outputSize());
}

bool WaylandDriver::isServerRunning()
{
    return sway.isRunning();
}

QList<WindowId> WaylandDriver::shownWindowsOf(pid_t pid)
{
    QList<WindowId> windows;
    for (const SwayWindow &window : ipc.windowsOf(pid))
        windows.append(window.id);
    return windows;
}

WindowId WaylandDriver::waitForWindowShown(pid_t pid, Milliseconds timeout, WindowId except)
{
    const SwayWindow window = ipc.waitForWindowOf(pid, timeout, except);
    return window.id < 0 ? noWindow : window.id;
}

bool WaylandDriver::isWindowShown(WindowId window)
{
    return ipc.windowWithId(window).id >= 0;
}

bool WaylandDriver::waitForWindowHidden(WindowId window, Milliseconds timeout)
{
    return ipc.waitForUnmap(window, timeout);
}

bool WaylandDriver::isWindowActive(WindowId window)
{
    return ipc.windowWithId(window).focused;
}

bool WaylandDriver::waitForWindowActive(WindowId window, Milliseconds timeout)
{
    return ipc.waitForFocus(window, timeout);
}

QRect WaylandDriver::windowGeometry(WindowId window)
{
    return ipc.windowWithId(window).geometry;
}

// sway's IPC tells no stacking order. Nothing lingers over a window here:
// a closed dialog leaves the screen as it leaves the tree, which
// waitForWindowHidden() waits for.
bool WaylandDriver::waitForReachable(WindowId, QPoint, Milliseconds)
{
    return true;
}

bool WaylandDriver::moveWindow(WindowId window, QPoint topLeft, Milliseconds, QString *error)
{
    return ipc.moveWindow(window, topLeft, error);
}

bool WaylandDriver::requestClose(WindowId window, QString *error)
{
    return ipc.requestClose(window, error);
}

QString WaylandDriver::windowName(WindowId window)
{
    return QString::number(window);
}

QString WaylandDriver::describeWindowsOf(pid_t pid)
{
    return ipc.describeWindowsOf(pid);
}

bool WaylandDriver::pointerMotion(QPoint position)
{
    return input.moveTo(position);
}

bool WaylandDriver::pointerPress()
{
    return input.pressButton(BTN_LEFT);
}

bool WaylandDriver::pointerRelease()
{
    return input.releaseButton(BTN_LEFT);
}

bool WaylandDriver::wheel(QPoint position, int steps)
{
    return input.wheel(position, steps);
}

bool WaylandDriver::wheelAndLeave(QPoint position, int steps, QPoint away)
{
    return input.wheelAndLeave(position, steps, away);
}

bool WaylandDriver::keyTap(Key key)
{
    return input.tapKey(keyCodeOf(key));
}

QString WaylandDriver::lastError() const
{
    return input.lastError();
}

QImage WaylandDriver::grabSettled(const QRect &area, Milliseconds timeout)
{
    return wayland::grabSettled(connection, area & screenRect(), timeout);
}

quint32 WaylandDriver::keyCodeOf(Key key)
{
    switch (key) {
    case Key::Up:
        return KEY_UP;
    case Key::Down:
        return KEY_DOWN;
    case Key::PageUp:
        return KEY_PAGEUP;
    case Key::PageDown:
        return KEY_PAGEDOWN;
    case Key::Home:
        return KEY_HOME;
    case Key::End:
        return KEY_END;
    case Key::Return:
        return KEY_ENTER;
    case Key::Escape:
        return KEY_ESC;
    case Key::Space:
        return KEY_SPACE;
    case Key::Tab:
        return KEY_TAB;
    }
    return KEY_RESERVED;
}

} // namespace drive::wayland
