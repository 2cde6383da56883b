/*
 * Runs openbox as window manager for the X display named in the given environment and reports
 * success only once it has taken over the screen. start() first stops an earlier manager, then
 * opens a connection of its own, launches the child and polls the server through that connection.
 * The connection lasts only as long as start(), while the process lives on until stop() or the
 * destructor.
 */
#include "windowmanager.h"

#include "display.h"
#include "xcbreply.h"

#include <memory>

namespace xdrive {

WindowManager::~WindowManager()
{
    stop();
}

bool WindowManager::start(const QProcessEnvironment &environment, QString *error, Milliseconds timeout)
{
    stop();
    const QString executable =
        ChildProcess::findExecutable(QStringLiteral("openbox"), QStringLiteral("openbox"), error);
    if (executable.isEmpty())
        return false;
    const std::unique_ptr<Display> display = Display::open(environment.value(QStringLiteral("DISPLAY")), error);
    if (!display)
        return false;
    if (!process.start(executable, {QStringLiteral("--sm-disable")}, environment, error))
        return false;

    // The selection says a manager is there; the check window that it sets
    // up right after says it has finished taking over the screen.
    xcb_connection_t *c = display->connection();
    const xcb_atom_t selection = display->atom("WM_S0");
    const xcb_atom_t check = display->atom("_NET_SUPPORTING_WM_CHECK");
    bool exited = false;
    const bool ready = display->waitUntil(
        [&] {
            // True ends the wait early, so exited has to tell a dead manager from a ready one.
            if (!process.isRunning()) {
                exited = true;
                return true;
            }
            Reply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
            if (!owner || owner->owner == XCB_WINDOW_NONE)
                return false;
            Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                c, xcb_get_property(c, 0, display->root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
            // One window id is 4 bytes; an absent property has length 0 and the wait goes on.
            return property && xcb_get_property_value_length(property.get()) == 4;
        },
        timeout);
    if (!ready || exited) {
        *error = process.stopWithReason(
            exited ? QStringLiteral("exited at start")
                   : QStringLiteral("did not take over the screen within %1 ms").arg(timeout.count()));
        return false;
    }
    return true;
}

void WindowManager::stop()
{
    process.stop();
}

} // namespace xdrive
