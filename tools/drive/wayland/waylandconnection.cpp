/*
 * Connects to a Wayland compositor, binds the interfaces that input and screen capture need, and
 * waits for answers under a deadline. open() makes a first round trip to collect the globals and a
 * second for the output's mode, then refuses a compositor that lacks one of them. The listeners
 * write into the connection's Globals while events are dispatched, which happens inside
 * dispatchUntil(), on the caller's thread. roundTrip() is built on that loop, and protocolError()
 * turns a failed connection into text for both.
 */
#include "waylandconnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <wayland-client.h>

namespace drive::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// copy_with_damage came with version 2 and buffer_done, which says all
// buffer types have been offered, with 3; wlroots 0.15 serves 3.
const quint32 screencopyVersionNeeded = 3;

// The caller must keep Interface and the wl_interface in step, since wl_registry_bind() returns an
// untyped pointer. The version must not exceed the one announced, or the compositor ends the
// connection with a protocol error; 1 is the lowest there is.
template<typename Interface>
Interface *bind(wl_registry *registry, quint32 name, const wl_interface *interface, quint32 version)
{
    return static_cast<Interface *>(wl_registry_bind(registry, name, interface, version));
}

// Runs once per announced global, during a dispatch. The first seat and the first output are kept
// and later ones ignored, so input and capture stay on the same pair.
void announceGlobal(void *data, wl_registry *registry, quint32 name, const char *interface, quint32 version)
{
    auto *globals = static_cast<WaylandConnection::Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
        globals->seat = bind<wl_seat>(registry, name, &wl_seat_interface, 1);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !globals->output) {
        globals->output = bind<wl_output>(registry, name, &wl_output_interface, 1);
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        globals->shm = bind<wl_shm>(registry, name, &wl_shm_interface, 1);
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals->keyboardManager = bind<zwp_virtual_keyboard_manager_v1>(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        globals->pointerManager = bind<zwlr_virtual_pointer_manager_v1>(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        // Noted even when it is too old to bind, so that open() can name the version found; 0 then
        // means that none was announced.
        globals->screencopyVersion = version;
        if (version >= screencopyVersionNeeded)
            globals->screencopyManager = bind<zwlr_screencopy_manager_v1>(
                registry, name, &zwlr_screencopy_manager_v1_interface, screencopyVersionNeeded);
    }
}

// Must exist although it does nothing: libwayland aborts the program when an event arrives for a
// null listener entry.
void removeGlobal(void *, wl_registry *, quint32) {}

const wl_registry_listener registryListener = {announceGlobal, removeGlobal};

void outputGeometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
                    int32_t)
{
}

void outputMode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    // An output may list several modes; the current one gives its size.
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<WaylandConnection::Globals *>(data)->outputSize = QSize(width, height);
}

// The output is bound at version 1, which sends geometry and mode alone, so the four later entries
// can be null. Binding a higher version would need handlers for them.
const wl_output_listener outputListener = {outputGeometry, outputMode, nullptr, nullptr, nullptr, nullptr};

void syncDone(void *data, wl_callback *, uint32_t)
{
    *static_cast<bool *>(data) = true;
}

const wl_callback_listener syncListener = {syncDone};

// The compositor answers a sync from its event loop, busy as the machine
// may be; one that has not within this has hung, and waiting on would hang
// the harness with it.
const Milliseconds roundTripTimeout(5000);

} // namespace

// Also runs for a connection that open() gave up halfway, hence the checks. The proxies go before
// the display, which they belong to.
WaylandConnection::~WaylandConnection()
{
    if (globals.screencopyManager)
        zwlr_screencopy_manager_v1_destroy(globals.screencopyManager);
    if (globals.pointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(globals.pointerManager);
    if (globals.keyboardManager)
        zwp_virtual_keyboard_manager_v1_destroy(globals.keyboardManager);
    if (globals.shm)
        wl_shm_destroy(globals.shm);
    if (globals.output)
        wl_output_destroy(globals.output);
    if (globals.seat)
        wl_seat_destroy(globals.seat);
    if (registry)
        wl_registry_destroy(registry);
    if (connection)
        wl_display_disconnect(connection);
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString &socketPath, QString *error)
{
    std::unique_ptr<WaylandConnection> self(new WaylandConnection);
    self->connection = wl_display_connect(QFile::encodeName(socketPath).constData());
    if (!self->connection) {
        *error = QStringLiteral("cannot connect to the compositor at %1: %2").arg(socketPath, systemError());
        return nullptr;
    }
    self->registry = wl_display_get_registry(self->connection);
    // The listener keeps the address of globals, which stays valid when the unique_ptr is handed
    // on, as the object itself does not move.
    wl_registry_add_listener(self->registry, &registryListener, &self->globals);
    // The first round trip brings the globals, the second the output's
    // mode, which only comes once it is bound.
    if (!self->roundTrip(error))
        return nullptr;
    if (self->globals.output)
        wl_output_add_listener(self->globals.output, &outputListener, &self->globals);
    if (!self->roundTrip(error))
        return nullptr;

    // The first entry not offered is the one reported. A size that is still invalid means that no
    // current mode has arrived.
    const struct
    {
        bool offered;
        const char *name;
    } needed[] = {{self->globals.seat != nullptr, "wl_seat"},
                  {self->globals.output != nullptr && self->globals.outputSize.isValid(), "wl_output with a mode"},
                  {self->globals.shm != nullptr, "wl_shm"},
                  {self->globals.keyboardManager != nullptr, "zwp_virtual_keyboard_manager_v1"},
                  {self->globals.pointerManager != nullptr, "zwlr_virtual_pointer_manager_v1"}};
    for (const auto &global : needed) {
        if (!global.offered) {
            *error = QStringLiteral("the compositor does not offer %1").arg(QLatin1String(global.name));
            return nullptr;
        }
    }
    // With version 2 announced, the message asks for version 3 and adds "(only version 2)".
    if (!self->globals.screencopyManager) {
        *error = QStringLiteral("the compositor does not offer zwlr_screencopy_manager_v1 version %1%2")
                     .arg(screencopyVersionNeeded)
                     .arg(self->globals.screencopyVersion
                              ? QStringLiteral(" (only version %1)").arg(self->globals.screencopyVersion)
                              : QString());
        return nullptr;
    }
    return self;
}

QString WaylandConnection::protocolError() const
{
    const int code = wl_display_get_error(connection);
    // Zero means that the connection has not failed, and gives an empty text.
    if (code == 0)
        return QString();
    // EPROTO stands for an error the compositor sent about an object; other codes are plain errno
    // values, such as a broken pipe.
    if (code != EPROTO)
        return QStringLiteral("the connection to the compositor failed: %1")
            .arg(QString::fromLocal8Bit(std::strerror(code)));
    const wl_interface *interface = nullptr;
    quint32 id = 0;
    const quint32 protocolCode = wl_display_get_protocol_error(connection, &interface, &id);
    return QStringLiteral("the compositor reported protocol error %1 on %2@%3")
        .arg(protocolCode)
        .arg(interface ? QLatin1String(interface->name) : QLatin1String("?"))
        .arg(id);
}

// The compositor handles requests in order, so the answer to the sync shows that the requests sent
// before it have been handled. Without an answer it fails after roundTripTimeout; error may be
// null.
bool WaylandConnection::roundTrip(QString *error)
{
    bool answered = false;
    wl_callback *callback = wl_display_sync(connection);
    if (!callback) {
        if (error)
            *error = protocolError();
        return false;
    }
    wl_callback_add_listener(callback, &syncListener, &answered);
    const bool done = dispatchUntil([&answered] { return answered; }, roundTripTimeout, error);
    // Destroyed on time-out too: a late answer would otherwise write to answered after this
    // function has returned.
    wl_callback_destroy(callback);
    return done;
}

// Runs listeners until done() holds, which is tested before the deadline: a condition already met
// succeeds even with a timeout of 0.
bool WaylandConnection::dispatchUntil(const std::function<bool()> &done, Milliseconds timeout, QString *error)
{
    const auto deadline = Clock::now() + timeout;
    wl_display_dispatch_pending(connection);
    while (!done()) {
        // Worked out anew on each turn, so that unrelated events do not extend the wait. Fractions
        // are cut off: 0.6 ms left counts as 0 and times out.
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            if (error)
                *error = QStringLiteral("the compositor did not answer within %1 ms").arg(timeout.count());
            return false;
        }
        // A connection that has failed dispatches nothing: its queue would
        // never empty.
        while (wl_display_prepare_read(connection) != 0) {
            // wl_display_prepare_read() refuses while events are queued, so they are dispatched
            // until it agrees to a read.
            if (wl_display_dispatch_pending(connection) < 0) {
                if (error)
                    *error = protocolError();
                return false;
            }
        }
        // Requests wait in a buffer of the client's; unsent, they would get no answer and poll()
        // would sleep for nothing.
        wl_display_flush(connection);
        pollfd descriptor{wl_display_get_fd(connection), POLLIN, 0};
        // A prepared read must be either carried out or cancelled. Time-out and an interrupting
        // signal both cancel, and the next turn checks the time left.
        if (poll(&descriptor, 1, int(left)) > 0)
            wl_display_read_events(connection);
        else
            wl_display_cancel_read(connection);
        if (wl_display_dispatch_pending(connection) < 0) {
            if (error)
                *error = protocolError();
            return false;
        }
    }
    return true;
}

} // namespace drive::wayland
