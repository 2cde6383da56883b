#ifndef LOADBED_DRIVE_X11_WINDOWMANAGER_H
#define LOADBED_DRIVE_X11_WINDOWMANAGER_H

#include "childprocess.h"

#include <QProcessEnvironment>
#include <QString>

namespace drive::x11 {

// A real window manager (openbox) on a server; stopped when destroyed.
class WindowManager
{
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // Returns once the manager owns the screen and has taken a window: from
    // then on it frames a program's window as soon as it is mapped. The
    // environment names the display.
    bool start(const QProcessEnvironment &environment, QString *error, Milliseconds timeout = Milliseconds(10000));
    void stop();
    const ChildProcess &childProcess() const { return process; }

private:
    ChildProcess process;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_WINDOWMANAGER_H
