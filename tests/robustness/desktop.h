#ifndef LOADBED_ROBUSTNESS_DESKTOP_H
#define LOADBED_ROBUSTNESS_DESKTOP_H

// What the robustness tests and their failing scenario share: a private X
// server with openbox, the program started on it with arguments that may not
// be text, and the checks that nothing of a run is left behind.

#include "xdrive.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>
#include <xcb/xcb.h>

namespace robustness {

extern const xdrive::Milliseconds waitLimit;

// The binary under test; LOADBED_PROGRAM in the environment overrides the
// one built beside the tests.
QString programPath();

// A private Xvfb with openbox and one connection to it, stopped in reverse
// order when the object goes, also after a failed check.
class Desktop
{
public:
    Desktop() = default;
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    bool start(QString *error);
    void stop();

    xdrive::XvfbServer &server() { return xvfb; }
    xdrive::Display &display() { return *connection; }
    int displayNumber() const { return number; }

    // The program's one viewable window, XCB_WINDOW_NONE if none showed up
    // (or the program ended) within waitLimit.
    xcb_window_t waitForWindow(const xdrive::Program &program);
    // Releases the button that fills the window and waits until a second
    // window of the program is viewable: the dialog.
    xcb_window_t openDialog(const xdrive::Program &program, xcb_window_t window);
    // For a failure message: the program's windows and its standard error.
    QString describeWindowsOf(xdrive::Program &program);

private:
    QList<xcb_window_t> viewableWindowsOf(const xdrive::Program &program);

    xdrive::XvfbServer xvfb;
    std::unique_ptr<xdrive::WindowManager> manager;
    std::unique_ptr<xdrive::Display> connection;
    int number = -1;
};

// Starts the program with arguments taken byte for byte. Arguments that are
// not UTF-8 cannot pass through QString, so those reach the program through
// /bin/sh and printf, which then execs it under the same pid.
bool startProgram(xdrive::Program &program, const QList<QByteArray> &arguments, const QString &display,
                  QString *error);

// The arguments a running process was started with, from /proc, program
// name first.
QByteArrayList commandLineOf(pid_t pid);

// Sanitizer reports in a program's standard error.
bool hasSanitizerReport(const QByteArray &standardError);

// The live processes whose parent is pid, and theirs, and so on.
QList<pid_t> descendantsOf(pid_t pid);
// True once pid is no longer running. A zombie counts as gone, and one that
// was handed to this process (it is the subreaper) is reaped on the way.
bool processGone(pid_t pid);
// What a server that has ended left of display number in /tmp: a socket
// nobody listens on, a lock file of a process that is gone.
QStringList displayLeftovers(int number);

} // namespace robustness

#endif // LOADBED_ROBUSTNESS_DESKTOP_H
