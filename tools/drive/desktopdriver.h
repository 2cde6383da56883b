#ifndef LOADBED_DRIVE_DESKTOPDRIVER_H
#define LOADBED_DRIVE_DESKTOPDRIVER_H

#include "scenario.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>

#include <sys/types.h>

namespace drive {

using Milliseconds = std::chrono::milliseconds;

// A window as the desktop names it: an X window, or a node of sway's tree.
using WindowId = qint64;
constexpr WindowId noWindow = -1;

// What a tool or a test asks a running desktop about a program's windows,
// and the real input it sends there, the same on every desktop: a caller
// holds a DesktopDriver and never asks which desktop it is. Positions are
// in the screen's coordinates (the X root, the Wayland output). Input calls
// return once the desktop has taken the input; on false, lastError() says
// why.
class DesktopDriver
{
public:
    virtual ~DesktopDriver();
    DesktopDriver(const DesktopDriver &) = delete;
    DesktopDriver &operator=(const DesktopDriver &) = delete;

    virtual QRect screenRect() = 0;
    // The desktop's own server, for messages: "the X server", "the
    // compositor".
    virtual QString serverName() const = 0;
    // A server that ends takes every program on it along.
    virtual bool isServerRunning() = 0;

    // The windows of a process that are on the screen, in the desktop's
    // order; the first one a program shows comes first.
    virtual QList<WindowId> shownWindowsOf(pid_t pid) = 0;
    // The first shown window of pid other than except; noWindow on time-out
    // or once the process has ended.
    virtual WindowId waitForWindowShown(pid_t pid, Milliseconds timeout, WindowId except = noWindow) = 0;
    virtual bool isWindowShown(WindowId window) = 0;
    virtual bool waitForWindowHidden(WindowId window, Milliseconds timeout) = 0;
    // Whether the window has the keyboard focus: keys typed before it has
    // go elsewhere.
    virtual bool isWindowActive(WindowId window) = 0;
    virtual bool waitForWindowActive(WindowId window, Milliseconds timeout) = 0;
    // The window's content, without decorations.
    virtual QRect windowGeometry(WindowId window) = 0;
    // With the decorations a window manager puts around it.
    virtual QRect frameGeometry(WindowId window) = 0;
    // Waits until a click at position reaches the window: nothing else, such
    // as a dialog the desktop has not quite taken down, is over it there.
    virtual bool waitForReachable(WindowId window, QPoint position, Milliseconds timeout) = 0;
    // Moves the window so that its frame's top left corner is at (or, where
    // a window manager snaps, about at) topLeft, as a user would on this
    // desktop. Returns once the desktop has let go of the pointer.
    virtual bool moveWindow(WindowId window, QPoint topLeft, Milliseconds timeout, QString *error) = 0;
    // The close a user asks for in a title bar.
    virtual bool requestClose(WindowId window, QString *error) = 0;
    // How a message names the window.
    virtual QString windowName(WindowId window) = 0;
    // For a failure message: each window of pid as the desktop sees it.
    virtual QString describeWindowsOf(pid_t pid) = 0;

    virtual bool pointerMotion(QPoint position) = 0;
    // The left button.
    virtual bool pointerPress() = 0;
    virtual bool pointerRelease() = 0;
    bool click(QPoint position);
    // Steps of a mouse wheel at position: positive steps scroll down,
    // towards the end of a list, as a wheel turned towards the user does;
    // negative ones up.
    virtual bool wheel(QPoint position, int steps) = 0;
    // The whole sequence handed to the desktop at once.
    virtual bool send(const Scenario &scenario) = 0;
    virtual bool keyTap(Key key) = 0;
    // A lower-case letter, a to z, by its key on a US keyboard.
    virtual bool letterTap(char letter) = 0;
    virtual QString lastError() const = 0;

    // Waits until the program pid, which shows window, answers from its
    // event loop after the input sent so far: it is alive, its loop runs,
    // and the input has reached it. False on time-out.
    virtual bool waitForAnswer(pid_t pid, WindowId window, Milliseconds timeout) = 0;

    // What the screen shows in area once painting has come to rest; null on
    // time-out.
    virtual QImage grabSettled(const QRect &area, Milliseconds timeout) = 0;

protected:
    DesktopDriver() = default;
};

} // namespace drive

#endif // LOADBED_DRIVE_DESKTOPDRIVER_H
