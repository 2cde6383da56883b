/*
 * Starts and stops the parts of a sway desktop and builds the environment for programs on it.
 * startParts() goes from the compositor to the window driver, each step using what earlier ones
 * made, and stops at the first failure. stopParts() also copes with a partial start, as its
 * pointers may be null.
 */
#include "waylanddesktop.h"

namespace drive::wayland {

// Named with its class because a virtual call from the base destructor would no longer reach this
// override.
WaylandDesktop::~WaylandDesktop()
{
    WaylandDesktop::stopParts();
}

QProcessEnvironment WaylandDesktop::environment() const
{
    QProcessEnvironment variables = privateEnvironment();
    // The compositor's socket by its absolute path: it lies in the
    // compositor's own directory, not in XDG_RUNTIME_DIR.
    if (!sway.waylandSocket().isEmpty()) {
        variables.insert(QStringLiteral("WAYLAND_DISPLAY"), sway.waylandSocket());
        variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    }
    addMarkTo(&variables);
    return variables;
}

bool WaylandDesktop::startParts(QString *error)
{
    if (!makeRuntimeDirectory(error) || !sway.start(environment(), error)
        || !startSessionBus(error))
        return false;
    harnessConnection = WaylandConnection::open(sway.waylandSocket(), error);
    if (!harnessConnection)
        return false;
    if (!ipc.open(sway.ipcSocket(), error))
        return false;
    // isStarted() tests this pointer.
    input = VirtualInput::create(*harnessConnection, error);
    if (!input)
        return false;
    windowDriver = std::make_unique<WaylandDriver>(*harnessConnection, *input, ipc, sway);
    return true;
}

// Needs an open harness connection, which outputRect() dereferences.
QString WaylandDesktop::describe() const
{
    return QStringLiteral("sway pid %1, socket %2, output %3x%4")
        .arg(sway.pid())
        .arg(sway.waylandSocket())
        .arg(outputRect().width())
        .arg(outputRect().height());
}

QList<AbstractDesktop::Part> WaylandDesktop::parts() const
{
    return {{QStringLiteral("the compositor"), &sway.childProcess()},
            {QStringLiteral("the session bus"), &sessionBus().childProcess()}};
}

void WaylandDesktop::stopParts()
{
    // The input's destructor makes a round trip, so the connection has to outlive it.
    windowDriver.reset();
    input.reset();
    ipc.close();
    harnessConnection.reset();
    stopBuses();
    sway.stop();
}

} // namespace drive::wayland
