#ifndef LOADBED_DRIVE_X11_X11DRIVER_H
#define LOADBED_DRIVE_X11_X11DRIVER_H

#include "desktopdriver.h"

#include <xcb/xcb.h>

namespace drive::x11 {

class Display;
class Input;
class Pinger;
class XvfbServer;

// The questions and the input of DesktopDriver on an X display: windows by
// _NET_WM_PID and their map state, real input through XTest, and grabs of
// the root window. Under a window manager a window moves by a drag of its
// title bar, as a user moves it.
class X11Driver : public DesktopDriver
{
public:
    // Without a server, the display is one the desktop attached to.
    X11Driver(Display &display, Input &input, Pinger &pinger, const XvfbServer *server);

    QRect screenRect() override;
    QString serverName() const override { return QStringLiteral("the X server"); }
    bool isServerRunning() override;

    QList<WindowId> shownWindowsOf(pid_t pid) override;
    WindowId waitForWindowShown(pid_t pid, Milliseconds timeout, WindowId except = noWindow) override;
    bool isWindowShown(WindowId window) override;
    bool waitForWindowHidden(WindowId window, Milliseconds timeout) override;
    bool isWindowActive(WindowId window) override;
    bool waitForWindowActive(WindowId window, Milliseconds timeout) override;
    QRect windowGeometry(WindowId window) override;
    QRect frameGeometry(WindowId window) override;
    bool waitForReachable(WindowId window, QPoint position, Milliseconds timeout) override;
    bool moveWindow(WindowId window, QPoint topLeft, Milliseconds timeout, QString *error) override;
    bool requestClose(WindowId window, QString *error) override;
    QString windowName(WindowId window) override;
    QString describeWindowsOf(pid_t pid) override;

    bool pointerMotion(QPoint position) override;
    bool pointerPress() override;
    bool pointerRelease() override;
    bool wheel(QPoint position, int steps) override;
    bool send(const Scenario &scenario) override;
    bool keyTap(Key key) override;
    bool letterTap(char letter) override;
    QString lastError() const override { return QString(); }

    // _NET_WM_PING: the answer comes once the program has read the input
    // sent before it.
    bool waitForAnswer(pid_t pid, WindowId window, Milliseconds timeout) override;

    QImage grabSettled(const QRect &area, Milliseconds timeout) override;

    static xcb_keysym_t keysymOf(Key key);
    // XCB_NO_SYMBOL for anything but a to z and 0 to 9.
    static xcb_keysym_t keysymOfCharacter(char character);

private:
    Display &display;
    Input &input;
    Pinger &pinger;
    const XvfbServer *server;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_X11DRIVER_H
