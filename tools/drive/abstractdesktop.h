#ifndef LOADBED_DRIVE_ABSTRACTDESKTOP_H
#define LOADBED_DRIVE_ABSTRACTDESKTOP_H

#include "accessibilitybus.h"
#include "desktopdriver.h"
#include "sessionbus.h"
#include "temporarydirectory.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace drive {

class ChildProcess;

// What every kind of private desktop offers to the tools and tests that run
// a program on it (an X11 one, x11::X11Desktop, and a Wayland one,
// wayland::WaylandDesktop): a start that cleans up after itself when it
// fails, a stop that reports what outlived it, and the environment for
// programs on it. Everything a desktop starts carries its mark, so that
// what outlives it can be found, whoever started it; it keeps its sockets
// and buses in a runtime directory of its own. Its session bus and, on
// request, the accessibility bus on that are the same on every kind: AT-SPI
// goes over D-Bus, whatever the display. While it runs, its driver answers
// what a tool asks about the program's windows and sends input.
class AbstractDesktop
{
public:
    virtual ~AbstractDesktop();
    AbstractDesktop(const AbstractDesktop &) = delete;
    AbstractDesktop &operator=(const AbstractDesktop &) = delete;

    // Starts afresh under a new mark, after stopping what a previous start
    // left; a start that fails stops what it had started.
    bool start(QString *error);
    // Stops everything in the reverse order of start. Returns what was
    // still running with the desktop's mark after a grace period, each as
    // "name (pid)"; those are then killed. Nothing is left either way.
    QStringList stop();
    virtual bool isStarted() const = 0;
    // The environment for a program on this desktop: this process's own,
    // without any display, bus, runtime directory or Qt platform it names,
    // and with this desktop's.
    virtual QProcessEnvironment environment() const = 0;
    // The Qt platform plugin a program on it uses: "xcb" or "wayland".
    virtual QString platform() const = 0;
    // Only while started.
    virtual DesktopDriver &driver() = 0;
    // What a tool prints once the desktop has started: where it runs.
    virtual QString describe() const = 0;
    // Starts or stops the accessibility bus with its registry on the
    // running desktop, so that runs with and without it share one desktop.
    // It needs the desktop's own session bus.
    bool setAccessibility(bool on, QString *error);
    // Empty when the desktop runs no accessibility bus.
    QString accessibilityBusAddress() const { return accessibility.address(); }
    // Empty until the desktop has made it.
    QString runtimeDirectory() const { return runtime ? runtime->path() : QString(); }
    // Empty while every part the desktop started runs; once one has ended,
    // which and how ("the X server ended (signal 9)"), so that a step that
    // fails with it blames the desktop rather than the program on it. Of
    // parts that end together the first started is named: the others ran
    // on it.
    QString partThatEnded() const;
    // The same once a part has had up to grace to be seen ended: a server
    // killed under a step closes its sockets a moment before its parent can
    // see that it has ended, so a step that failed on a closed socket asks
    // with a grace.
    QString partThatEndedWithin(Milliseconds grace) const;

    // This process's environment without any desktop: a program started
    // with it finds none.
    static QProcessEnvironment environmentWithoutDesktop();
    // A new directory, mode 0700 as XDG_RUNTIME_DIR must be, in the user's
    // own in the temporary directory, of the kind cli::TemporaryDirectory
    // names, handed to another user where one is given; null with the
    // reason when none could be made.
    static std::unique_ptr<cli::TemporaryDirectory>
    makePrivateDirectory(const QString &kind, QString *error,
                         std::optional<cli::TemporaryDirectory::OtherUser> handedTo = std::nullopt);

protected:
    AbstractDesktop() = default;

    // The kind's own processes and connections, started in order once the
    // mark is new, and stopped in the reverse order before what carries the
    // mark is looked for and the runtime directory goes. A destructor calls
    // its own stopParts(): the base's destructor can no longer reach it.
    virtual bool startParts(QString *error) = 0;
    virtual void stopParts() = 0;

    struct Part
    {
        QString name;  // "the X server"
        const ChildProcess *process;
    };
    // The processes that the desktop started and that must run as long as
    // it does, in order of start.
    virtual QList<Part> parts() const = 0;

    bool makeRuntimeDirectory(QString *error);
    // In the runtime directory, with the kind's environment() so far.
    bool startSessionBus(QString *error);
    // The accessibility bus, then the session bus it is on.
    void stopBuses();
    const SessionBus &sessionBus() const { return session; }
    // environmentWithoutDesktop() with the runtime directory and the session
    // bus, as far as they are there.
    QProcessEnvironment privateEnvironment() const;
    // Adds the mark to an environment.
    void addMarkTo(QProcessEnvironment *variables) const;

private:
    // A new mark for the next start: LOADBED_DESKTOP_<id>=1, a name of its
    // own for each desktop, so that a desktop started from a program on
    // another one keeps both marks.
    void renewMark();
    // Waits a grace period for what carries the mark to end, then kills
    // what is left and describes it.
    QStringList stopLeftovers() const;
    // What outlives the parts: the marked processes and the runtime
    // directory.
    QStringList stopMarkedAndRemoveDirectory();

    QByteArray mark;
    std::unique_ptr<cli::TemporaryDirectory> runtime;
    SessionBus session;
    AccessibilityBus accessibility;
};

} // namespace drive

#endif // LOADBED_DRIVE_ABSTRACTDESKTOP_H
