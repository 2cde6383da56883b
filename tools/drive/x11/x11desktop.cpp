/*
 * Builds a desktop either from processes of its own or on a display that already runs, depending
 * on whether options.existingDisplay is empty. startParts() works from the server up to the
 * driver, filling xDisplayName early because environment() and the later connections read it.
 * stopParts() takes everything down again, from the driver to the server.
 */
#include "x11desktop.h"

namespace drive::x11 {

X11Desktop::X11Desktop() = default;

X11Desktop::X11Desktop(const Options &options)
    : options(options), xvfb(options.server)
{
}

X11Desktop::~X11Desktop()
{
    // The base destructor can no longer reach this override, so the parts are stopped here, while
    // the members still exist.
    X11Desktop::stopParts();
}

QProcessEnvironment X11Desktop::environment() const
{
    QProcessEnvironment variables;
    if (options.existingDisplay.isEmpty()) {
        variables = privateEnvironment();
    } else {
        variables = QProcessEnvironment::systemEnvironment();
        // Either variable could send a Qt program to another platform than this X display.
        variables.remove(QStringLiteral("WAYLAND_DISPLAY"));
        variables.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (sessionBus().isRunning())
            variables.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus().address());
    }
    if (!xDisplayName.isEmpty())
        variables.insert(QStringLiteral("DISPLAY"), xDisplayName);
    addMarkTo(&variables);
    return variables;
}

bool X11Desktop::startParts(QString *error)
{
    if (options.existingDisplay.isEmpty()) {
        if (!makeRuntimeDirectory(error) || !xvfb.start(environment(), error))
            return false;
        // From here on environment() carries DISPLAY, which the window manager needs to find the
        // server.
        xDisplayName = xvfb.displayName();
        if (options.windowManager && !windowManager.start(environment(), error))
            return false;
        if (!startSessionBus(error))
            return false;
    } else {
        xDisplayName = options.existingDisplay;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
            && (!makeRuntimeDirectory(error) || !startSessionBus(error)))
            return false;
    }
    connection = Display::open(xDisplayName, error);
    if (!connection)
        return false;
    fakeInput = std::make_unique<Input>(*connection);
    pinger = Pinger::open(xDisplayName, error);
    if (!pinger)
        return false;
    windowDriver = std::make_unique<X11Driver>(*connection, *fakeInput, *pinger,
                                               options.existingDisplay.isEmpty() ? &xvfb : nullptr);
    if (options.background >= 0)
        paintBackground(quint32(options.background));
    return true;
}

void X11Desktop::paintBackground(quint32 colour)
{
    xcb_connection_t *c = connection->connection();
    // A new background pixel alone repaints nothing; clearing with width and height 0 fills the
    // whole root with it.
    xcb_change_window_attributes(c, connection->root(), XCB_CW_BACK_PIXEL, &colour);
    xcb_clear_area(c, 0, connection->root(), 0, 0, 0, 0);
    connection->sync();
}

QList<AbstractDesktop::Part> X11Desktop::parts() const
{
    // On a display of someone else's, nothing is the desktop's own.
    if (!options.existingDisplay.isEmpty())
        return {};
    QList<Part> started{{QStringLiteral("the X server"), &xvfb.childProcess()}};
    if (options.windowManager)
        started.append({QStringLiteral("the window manager"), &windowManager.childProcess()});
    started.append({QStringLiteral("the session bus"), &sessionBus().childProcess()});
    return started;
}

void X11Desktop::stopParts()
{
    // The driver holds references to the pinger, the input and the connection, so it goes before
    // them.
    windowDriver.reset();
    pinger.reset();
    fakeInput.reset();
    connection.reset();
    stopBuses();
    windowManager.stop();
    xvfb.stop();
    xDisplayName.clear();
}

} // namespace drive::x11
