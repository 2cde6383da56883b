#include "windowmanager.h"

#include "display.h"
#include "xcbreply.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace drive::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Maps windows of its own until the manager takes one, and removes them.
// Openbox sets its check window before it has finished starting, and a map
// request that comes meanwhile can wait in a queue of its own that its main
// loop looks at only when the next event reaches it: a program started then
// stays unmapped until something else happens on the display. Each new
// window here is such a next event, in case the first one's request waits
// in that queue itself; once one is taken, the manager handles requests as
// they come.
bool waitUntilManaging(Display &display, const ChildProcess &process, Clock::time_point deadline)
{
    constexpr Milliseconds nudgeInterval(100);
    xcb_connection_t *c = display.connection();
    QList<xcb_window_t> windows;
    bool managed = false;
    while (!managed && process.isRunning() && Clock::now() < deadline) {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, display.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, window);
        windows.append(window);
        const Milliseconds left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        managed = display.waitUntil(
            [&] {
                for (xcb_window_t each : std::as_const(windows)) {
                    if (display.isManaged(each))
                        return true;
                }
                return false;
            },
            std::max(Milliseconds(0), std::min(nudgeInterval, left)));
    }
    for (xcb_window_t window : std::as_const(windows))
        xcb_destroy_window(c, window);
    display.sync();
    return managed;
}

} // namespace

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
    // up right after says it has taken over the screen.
    const Clock::time_point deadline = Clock::now() + timeout;
    xcb_connection_t *c = display->connection();
    const xcb_atom_t selection = display->atom("WM_S0");
    const xcb_atom_t check = display->atom("_NET_SUPPORTING_WM_CHECK");
    bool exited = false;
    const bool announced = display->waitUntil(
        [&] {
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
            return property && xcb_get_property_value_length(property.get()) == 4;
        },
        timeout);
    const bool managing = announced && !exited && waitUntilManaging(*display, process, deadline);
    if (!managing) {
        QString reason;
        if (exited || !process.isRunning())
            reason = QStringLiteral("exited at start");
        else if (!announced)
            reason = QStringLiteral("did not take over the screen within %1 ms").arg(timeout.count());
        else
            reason = QStringLiteral("took over the screen but managed no window within %1 ms").arg(timeout.count());
        *error = process.stopWithReason(reason);
        return false;
    }
    return true;
}

void WindowManager::stop()
{
    process.stop();
}

} // namespace drive::x11
