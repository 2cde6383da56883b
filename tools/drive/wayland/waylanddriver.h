#ifndef LOADBED_DRIVE_WAYLAND_WAYLANDDRIVER_H
#define LOADBED_DRIVE_WAYLAND_WAYLANDDRIVER_H

#include "desktopdriver.h"

namespace drive::wayland {

class SwayCompositor;
class SwayIpc;
class VirtualInput;
class WaylandConnection;

// The questions and the input of DesktopDriver on headless sway: windows
// as its tree shows them, real input through the virtual keyboard and
// pointer, grabs through screencopy. Windows have no decorations, and one
// moves by sway's command, as a user's key binding moves it.
class WaylandDriver : public DesktopDriver
{
public:
    WaylandDriver(WaylandConnection &connection, VirtualInput &input, SwayIpc &ipc, const SwayCompositor &sway);

    QRect screenRect() override;
    QString serverName() const override { return QStringLiteral("the compositor"); }
    bool isServerRunning() override;

    QList<WindowId> shownWindowsOf(pid_t pid) override;
    WindowId waitForWindowShown(pid_t pid, Milliseconds timeout, WindowId except = noWindow) override;
    bool isWindowShown(WindowId window) override;
    bool waitForWindowHidden(WindowId window, Milliseconds timeout) override;
    bool isWindowActive(WindowId window) override;
    bool waitForWindowActive(WindowId window, Milliseconds timeout) override;
    QRect windowGeometry(WindowId window) override;
    QRect frameGeometry(WindowId window) override { return windowGeometry(window); }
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
    QString lastError() const override;

    // What a program does with its events shows nowhere a client can see:
    // the compositor's pings are its own, and sway's IPC tells no answers.
    // Once a round trip shows that the compositor has sent the events of
    // the input before it, the answer is the program's GUI thread going to
    // sleep twice more: its loop has gone round and read what had come in.
    // It holds for a program whose loop sleeps on every pass, as the test
    // bed's does; an idle one that nothing wakes does not answer.
    bool waitForAnswer(pid_t pid, WindowId window, Milliseconds timeout) override;

    QImage grabSettled(const QRect &area, Milliseconds timeout) override;

    // The Linux input event code of the key.
    static quint32 keyCodeOf(Key key);
    // KEY_RESERVED for anything but a to z.
    static quint32 keyCodeOfLetter(char letter);
    // KEY_RESERVED for anything but a to z and 0 to 9.
    static quint32 keyCodeOfCharacter(char character);

private:
    WaylandConnection &connection;
    VirtualInput &input;
    SwayIpc &ipc;
    const SwayCompositor &sway;
};

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_WAYLANDDRIVER_H
