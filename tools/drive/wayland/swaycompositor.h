#ifndef LOADBED_DRIVE_WAYLAND_SWAYCOMPOSITOR_H
#define LOADBED_DRIVE_WAYLAND_SWAYCOMPOSITOR_H

#include "childprocess.h"
#include "temporarydirectory.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace drive::wayland {


// sway on wlroots' headless backend with the pixman renderer: no GPU, no
// input devices but the virtual ones its clients create. It runs with a
// configuration of its own in a directory of its own, which holds its
// Wayland and IPC sockets. sway refuses to run as root: started by root, it
// runs as the unprivileged user "nobody", who owns that directory, and whose
// group alone may pass through the one of root's that holds it; root can
// still connect to its sockets. Stopped when destroyed, and it dies with
// its starter.
class SwayCompositor
{
public:
    SwayCompositor() = default;
    ~SwayCompositor();
    SwayCompositor(const SwayCompositor &) = delete;
    SwayCompositor &operator=(const SwayCompositor &) = delete;

    // Returns once both sockets accept connections. The environment is
    // the desktop's, with its mark.
    bool start(const QProcessEnvironment &environment, QString *error, Milliseconds timeout = Milliseconds(10000));
    // Removes the directory too.
    void stop();
    // As a crash would end it.
    void kill();
    bool isRunning() const { return process.isRunning(); }
    pid_t pid() const { return process.pid(); }
    const ChildProcess &childProcess() const { return process; }
    QByteArray output() const { return process.output(); }

    // Absolute paths, so that a client needs no XDG_RUNTIME_DIR of the
    // compositor's user: WAYLAND_DISPLAY and SWAYSOCK.
    QString waylandSocket() const { return waylandSocketPath; }
    QString ipcSocket() const { return ipcSocketPath; }
    QString directory() const { return compositorDirectory; }

private:
    bool prepareDirectory(QString *error);

    ChildProcess process;
    std::unique_ptr<cli::TemporaryDirectory> ownDirectory;
    QString compositorDirectory;
    QString waylandSocketPath;
    QString ipcSocketPath;
};

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_SWAYCOMPOSITOR_H
