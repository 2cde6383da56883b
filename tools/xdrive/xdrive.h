#ifndef LOADBED_XDRIVE_H
#define LOADBED_XDRIVE_H

// Drives a real program on a real X server from outside: a private Xvfb, an
// optional window manager, real input through XTest, window lookup, map and
// paint events, screenshots, and the program's process. Shared by the
// end-to-end tests, the guided tour, the probe and the monkey.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include <sys/types.h>
#include <xcb/xcb.h>

QT_BEGIN_NAMESPACE
class QTemporaryFile;
QT_END_NAMESPACE

namespace xdrive {

using Milliseconds = std::chrono::milliseconds;

// A private Xvfb: it picks a free display itself (-displayfd), listens on no
// TCP port (-nolisten tcp) and is stopped, with its socket and lock file
// removed, when the object is destroyed, whatever happened before.
class XvfbServer
{
public:
    struct Options
    {
        int width = 1280;
        int height = 1024;
        int depth = 24;
        Milliseconds startTimeout{10000};
        QStringList arguments;  // more options for Xvfb, e.g. "-br" for a black root
    };

    XvfbServer();
    explicit XvfbServer(const Options &options);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool start(QString *error);
    void stop();                 // idempotent: SIGTERM, then SIGKILL, then cleanup
    void killHard();             // SIGKILL now, as a crash of the server would
    bool isRunning() const;
    QString displayName() const; // ":N"
    pid_t pid() const;

private:
    void removeLeftovers();

    Options options;
    pid_t serverPid = -1;
    pid_t lastPid = -1;   // the server whose socket and lock file may be left
    int displayNumber = -1;
};

// A real window manager (openbox) on a server; stopped when destroyed.
class WindowManager
{
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // Returns once the manager owns the screen (WM_S0 selection).
    bool start(const QString &display, QString *error, Milliseconds timeout = Milliseconds(10000));
    void stop();

private:
    pid_t managerPid = -1;
};

// The program under test, started with DISPLAY set to a private server (an
// empty display leaves DISPLAY unset). DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM are not inherited; extraEnvironment ("NAME=VALUE") is added.
// Its standard error is kept; it is killed and reaped when the object is
// destroyed.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool start(const QString &executable, const QStringList &arguments, const QString &display,
               QString *error, const QStringList &extraEnvironment = {});
    pid_t pid() const;
    bool isRunning() const;
    // Waits for the exit; false on time-out (the program is left running).
    bool waitForExit(Milliseconds timeout);
    QProcess::ExitStatus exitStatus() const;
    int exitCode() const;
    QByteArray standardError();   // everything written so far
    void terminate();             // SIGTERM
    void kill();                  // SIGKILL

    // From /proc/PID/status, whose counters are those of the main (GUI)
    // thread; -1 when the process is gone.
    long long voluntaryContextSwitches() const;
    // The same counted over span, which this call waits for: how often the
    // main thread went to sleep in that time. The span actually measured
    // goes to measured; -1 when the process is gone.
    long long voluntaryContextSwitchesOver(Milliseconds span, Milliseconds *measured = nullptr) const;
    long long peakResidentKiB() const;      // VmHWM
    long long residentKiB() const;          // VmRSS
    // User plus system CPU time from /proc/PID/stat, in milliseconds.
    long long cpuTimeMs() const;

private:
    std::unique_ptr<QProcess> process;
    // A file rather than a pipe: nobody has to drain it while a test waits.
    std::unique_ptr<QTemporaryFile> errorLog;
    QByteArray collectedError;
};

// One client connection to the server.
class Display
{
public:
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    // Checks that the XTest extension is there.
    static std::unique_ptr<Display> open(const QString &name, QString *error);

    xcb_connection_t *connection() const;
    xcb_window_t root() const;
    xcb_atom_t atom(const char *name);
    void flush();
    void sync();  // a round trip: everything sent so far has been processed

    // Client windows (those with WM_STATE under a window manager, the
    // top-levels otherwise) whose _NET_WM_PID is pid, mapped or not.
    QList<xcb_window_t> clientWindowsOf(pid_t pid);
    bool isViewable(xcb_window_t window);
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
    // XCB_INPUT_FOCUS_POINTER_ROOT when no client has it): keys tapped before
    // a window has the focus go elsewhere.
    xcb_window_t inputFocus();
    // WM_TRANSIENT_FOR: the window a dialog belongs to, XCB_WINDOW_NONE if none.
    xcb_window_t transientFor(xcb_window_t window);

    // Polls condition (with sync) until it holds; false on time-out.
    bool waitUntil(const std::function<bool()> &condition, Milliseconds timeout);

    // Real input through XTest, in root coordinates. Each call flushes.
    void moveTo(QPoint position);
    void pressButton(int button);   // 1 left, 2 middle, 3 right, 4/5 wheel
    void releaseButton(int button);
    void click(QPoint position, int button = 1);
    void pressKey(xcb_keysym_t keysym);   // XK_* of <X11/keysym.h>
    void releaseKey(xcb_keysym_t keysym);
    void tapKey(xcb_keysym_t keysym);
    void wheel(QPoint position, int steps);  // positive: down

    // What a window manager sends when the user closes a window.
    void requestClose(xcb_window_t window);

    // The screen, or a part of it, as the server shows it.
    QImage grab(const QRect &area = QRect());
    // A grab once painting has come to rest: two grabs 100 ms apart that
    // agree and show more than one colour (a window not painted yet shows
    // one). Null on time-out.
    QImage grabSettled(const QRect &area, Milliseconds timeout);

private:
    Display() = default;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace xdrive

#endif // LOADBED_XDRIVE_H
