/*
 * Brings up a private desktop of sway, a session bus and the harness's own connections, and takes
 * it down again. start() first stops what an earlier start left and renews the mark, and a failed
 * start is undone through the same stopParts() that stop() and the destructor use.
 */
#include "waylanddesktop.h"

#include <QDir>

namespace wdrive {

WaylandDesktop::~WaylandDesktop()
{
    stopParts();
}

QProcessEnvironment WaylandDesktop::environment() const
{
    // Grows with the desktop: sway is started before its socket is known and gets no
    // WAYLAND_DISPLAY from here, while the session bus started after it does.
    QProcessEnvironment variables = environmentWithoutDesktop();
    if (!privateDirectory.isEmpty())
        variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), privateDirectory);
    if (!sessionBus.address().isEmpty())
        variables.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus.address());
    // The compositor's socket by its absolute path: it lies in the
    // compositor's own directory, not in XDG_RUNTIME_DIR.
    if (!sway.waylandSocket().isEmpty()) {
        variables.insert(QStringLiteral("WAYLAND_DISPLAY"), sway.waylandSocket());
        variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    }
    addMarkTo(&variables);
    return variables;
}

bool WaylandDesktop::start(QString *error)
{
    stopParts();
    renewMark();
    if (startParts(error))
        return true;
    stopParts();
    return false;
}

bool WaylandDesktop::startParts(QString *error)
{
    privateDirectory = makePrivateDirectory(QStringLiteral("loadbed-desktop-"), error);
    if (privateDirectory.isEmpty() || !sway.start(environment(), error)
        || !sessionBus.start(privateDirectory, environment(), error))
        return false;
    harnessConnection = WaylandConnection::open(sway.waylandSocket(), error);
    if (!harnessConnection)
        return false;
    if (!ipc.open(sway.ipcSocket(), error))
        return false;
    input = VirtualInput::create(*harnessConnection, error);
    return input != nullptr;
}

QStringList WaylandDesktop::stop()
{
    return stopParts();
}

QStringList WaylandDesktop::stopParts()
{
    // The input was created on the harness's connection, so it goes before it.
    input.reset();
    ipc.close();
    harnessConnection.reset();
    sessionBus.stop();
    sway.stop();
    QStringList left = stopLeftovers();
    // QDir takes an empty path for the current directory, which would then be removed.
    if (!privateDirectory.isEmpty())
        QDir(privateDirectory).removeRecursively();
    privateDirectory.clear();
    clearMark();
    return left;
}

} // namespace wdrive
