#ifndef LOADBED_DRIVE_WAYLAND_SWAYIPC_H
#define LOADBED_DRIVE_WAYLAND_SWAYIPC_H

#include "childprocess.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace drive::wayland {


// A window as the compositor knows it: mapped, with the pid of its client
// and its content's place on the output.
struct SwayWindow
{
    qint64 id = -1;
    pid_t pid = -1;
    QString appId;
    QString title;
    QRect geometry;
    bool focused = false;
};

// A client of sway's IPC socket: the window tree (what is mapped, where,
// whose, which has the focus) and commands, such as the close a user asks
// for. Each call waits for sway's reply.
class SwayIpc
{
public:
    SwayIpc() = default;
    ~SwayIpc();
    SwayIpc(const SwayIpc &) = delete;
    SwayIpc &operator=(const SwayIpc &) = delete;

    bool open(const QString &socketPath, QString *error);
    void close();

    // The windows of a process, in the order of the tree; empty when the
    // compositor does not answer.
    QList<SwayWindow> windowsOf(pid_t pid, QString *error = nullptr);
    // The mapped window with that id, or one with id -1.
    SwayWindow windowWithId(qint64 id);
    // Waits for a window of the process other than except to be mapped.
    // Returns it, or one with id -1 on time-out or when sway has gone.
    SwayWindow waitForWindowOf(pid_t pid, Milliseconds timeout, qint64 except = -1);
    // Waits until the window has gone from the tree (unmapped or destroyed).
    bool waitForUnmap(qint64 id, Milliseconds timeout);
    bool waitForFocus(qint64 id, Milliseconds timeout);
    // Asks the window to close, as a click on its close button in a title
    // bar would: xdg_toplevel.close.
    bool requestClose(qint64 id, QString *error);
    // Moves a floating window so that its top left corner is there.
    bool moveWindow(qint64 id, QPoint topLeft, QString *error);
    // What a test prints when a window is not as expected.
    QString describeWindowsOf(pid_t pid);

private:
    enum MessageType : quint32 { RunCommand = 0, GetTree = 4 };
    bool exchange(MessageType type, const QByteArray &payload, QJsonDocument *reply, QString *error);
    bool runCommand(const QString &command, QString *error);
    bool allWindows(QList<SwayWindow> *windows, QString *error);
    // Asks for the tree until accept takes it; false on time-out or when
    // sway does not answer.
    bool waitForWindows(const std::function<bool(const QList<SwayWindow> &)> &accept, Milliseconds timeout);

    int fd = -1;
};

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_SWAYIPC_H
