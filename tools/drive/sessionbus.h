#ifndef LOADBED_DRIVE_SESSIONBUS_H
#define LOADBED_DRIVE_SESSIONBUS_H

#include "childprocess.h"

#include <QProcessEnvironment>
#include <QString>

namespace drive {

// A private D-Bus session bus (dbus-daemon --session) on a socket of its own
// in the desktop's runtime directory. Programs that find no session bus in
// their environment start one themselves through dbus-launch (Debian's
// dbus-x11), bound to the X display and stopped by nobody; with this one in
// their environment they use it, and it ends with the desktop.
class SessionBus
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // Returns once the bus accepts connections.
    bool start(const QString &runtimeDirectory, const QProcessEnvironment &environment, QString *error,
               Milliseconds timeout = Milliseconds(10000));
    void stop();
    bool isRunning() const { return process.isRunning(); }
    const ChildProcess &childProcess() const { return process; }
    // For DBUS_SESSION_BUS_ADDRESS; empty when not running.
    QString address() const { return busAddress; }

private:
    ChildProcess process;
    QString busAddress;
};

} // namespace drive

#endif // LOADBED_DRIVE_SESSIONBUS_H
