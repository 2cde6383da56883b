/*
 * Brings up an X desktop of its own, or attaches to a running display, and opens the harness's
 * connection and input on it. startParts() calls environment() anew for each part, so a later part
 * sees the display and bus address of the earlier ones.
 */
#include "desktop.h"

namespace xdrive {

Desktop::Desktop() = default;

Desktop::Desktop(const Options &options)
    : options(options), xvfb(options.server)
{
}

Desktop::~Desktop()
{
    Desktop::stopParts();
}

QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment variables;
    if (options.existingDisplay.isEmpty()) {
        variables = privateEnvironment(sessionBus.address());
    } else {
        // A program on an existing display keeps the caller's environment, except for the two
        // variables that could lead Qt away from that X display.
        variables = QProcessEnvironment::systemEnvironment();
        variables.remove(QStringLiteral("WAYLAND_DISPLAY"));
        variables.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    if (!xDisplayName.isEmpty())
        variables.insert(QStringLiteral("DISPLAY"), xDisplayName);
    addMarkTo(&variables);
    return variables;
}

bool Desktop::startParts(QString *error)
{
    if (options.existingDisplay.isEmpty()) {
        if (!makeRuntimeDirectory(error) || !xvfb.start(environment(), error))
            return false;
        // Stored before the window manager and the buses start, because environment() hands it to
        // them as DISPLAY.
        xDisplayName = xvfb.displayName();
        if (options.windowManager && !windowManager.start(environment(), error))
            return false;
        if (!sessionBus.start(runtimeDirectory(), environment(), error))
            return false;
        if (options.accessibility && !setAccessibility(true, error))
            return false;
    } else {
        xDisplayName = options.existingDisplay;
    }
    connection = Display::open(xDisplayName, error);
    if (!connection)
        return false;
    fakeInput = std::make_unique<Input>(*connection);
    return true;
}

bool Desktop::setAccessibility(bool on, QString *error)
{
    if (!on) {
        accessibilityBus.stop();
        return true;
    }
    if (!sessionBus.isRunning()) {
        *error = QStringLiteral("the accessibility bus needs the desktop's own session bus");
        return false;
    }
    // A bus that already has an address is kept, so switching it on twice starts one bus.
    return !accessibilityBus.address().isEmpty() || accessibilityBus.start(environment(), error);
}

void Desktop::stopParts()
{
    // The input holds a reference to the connection and has to go first.
    fakeInput.reset();
    connection.reset();
    accessibilityBus.stop();
    sessionBus.stop();
    windowManager.stop();
    xvfb.stop();
    xDisplayName.clear();
}

} // namespace xdrive
