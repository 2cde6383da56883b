#ifndef LOADBED_DRIVE_X11_DISPLAY_H
#define LOADBED_DRIVE_X11_DISPLAY_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include <sys/types.h>
#include <xcb/xcb.h>

namespace drive::x11 {

using Milliseconds = std::chrono::milliseconds;

// One client connection to an X server, and what a test or a tool asks it
// about the program's windows.
class Display
{
public:
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    // Checks that the XTest extension is there, for Input.
    static std::unique_ptr<Display> open(const QString &name, QString *error);

    xcb_connection_t *connection() const { return c; }
    xcb_window_t root() const { return screen->root; }
    // The whole screen, in root coordinates.
    QRect screenRect() const;
    xcb_atom_t atom(const char *name);
    void flush();
    void sync();  // a round trip: everything sent so far has been processed

    // Polls condition (with sync) until it holds; false on time-out.
    bool waitUntil(const std::function<bool()> &condition, Milliseconds timeout);

    // Client windows (those with WM_STATE under a window manager, the
    // top-levels otherwise) whose _NET_WM_PID is pid, mapped or not.
    QList<xcb_window_t> clientWindowsOf(pid_t pid);
    QList<xcb_window_t> viewableWindowsOf(pid_t pid);
    // The first viewable window of pid other than except; XCB_WINDOW_NONE
    // on time-out or once the process has ended.
    xcb_window_t waitForWindowOf(pid_t pid, Milliseconds timeout, xcb_window_t except = XCB_WINDOW_NONE);
    // Keys tapped before a window has the focus go elsewhere.
    bool waitForFocus(xcb_window_t window, Milliseconds timeout);

    bool isViewable(xcb_window_t window);
    // Whether a window manager has taken the window: it carries WM_STATE.
    bool isManaged(xcb_window_t window);
    QRect geometryOnRoot(xcb_window_t window);  // client area, root coordinates
    // With the window manager's decorations: the child of the root that holds
    // the window (the window itself without a manager).
    QRect frameGeometryOnRoot(xcb_window_t window);
    // Whether a click at position reaches the window: no other top-level,
    // such as the frame of a dialog that the manager has not taken down
    // yet, is over it there.
    bool isTopmostAt(xcb_window_t window, QPoint position);
    // Whether another client holds the pointer, as a window manager does
    // while it moves a window: input sent meanwhile goes to that client.
    bool isPointerGrabbed();
    QByteArray windowClass(xcb_window_t window);
    // The window that has the keyboard focus (XCB_WINDOW_NONE or
    // XCB_INPUT_FOCUS_POINTER_ROOT when no client has it).
    xcb_window_t inputFocus();
    // For a failure message: each window of pid with its class, map state
    // and geometry.
    QString describeWindowsOf(pid_t pid);

    // What a window manager sends when the user closes a window.
    void requestClose(xcb_window_t window);

private:
    Display() = default;
    xcb_window_t topLevelOf(xcb_window_t window);

    xcb_connection_t *c = nullptr;
    const xcb_screen_t *screen = nullptr;
    QHash<QByteArray, xcb_atom_t> atoms;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_DISPLAY_H
