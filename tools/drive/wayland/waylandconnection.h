#ifndef LOADBED_DRIVE_WAYLAND_WAYLANDCONNECTION_H
#define LOADBED_DRIVE_WAYLAND_WAYLANDCONNECTION_H

#include "childprocess.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_output;
struct wl_shm;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_screencopy_manager_v1;

namespace drive::wayland {


// The harness's own connection to the compositor, with the globals it
// drives the desktop through: the seat, the (one) output and its size,
// shared memory, and the virtual keyboard, virtual pointer and screencopy
// managers. Opening fails, naming the protocol, when the compositor does
// not offer one of them in the version needed.
class WaylandConnection
{
public:
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    static std::unique_ptr<WaylandConnection> open(const QString &socketPath, QString *error);

    wl_display *display() const { return connection; }
    wl_seat *seat() const { return globals.seat; }
    wl_output *output() const { return globals.output; }
    wl_shm *shm() const { return globals.shm; }
    zwp_virtual_keyboard_manager_v1 *keyboardManager() const { return globals.keyboardManager; }
    zwlr_virtual_pointer_manager_v1 *pointerManager() const { return globals.pointerManager; }
    zwlr_screencopy_manager_v1 *screencopyManager() const { return globals.screencopyManager; }
    // In the output's pixels, which are the layout's: one output, scale 1.
    QSize outputSize() const { return globals.outputSize; }

    // Sends what is queued and waits until the compositor has handled it
    // (wl_display.sync); false when it has not within a few seconds.
    bool roundTrip(QString *error = nullptr);
    // Sends what is queued and handles events until done() or the time-out.
    bool dispatchUntil(const std::function<bool()> &done, Milliseconds timeout, QString *error = nullptr);
    // The connection's error, as text, or empty.
    QString protocolError() const;

    struct Globals
    {
        wl_seat *seat = nullptr;
        wl_output *output = nullptr;
        wl_shm *shm = nullptr;
        zwp_virtual_keyboard_manager_v1 *keyboardManager = nullptr;
        zwlr_virtual_pointer_manager_v1 *pointerManager = nullptr;
        zwlr_screencopy_manager_v1 *screencopyManager = nullptr;
        quint32 screencopyVersion = 0;
        QSize outputSize;
    };

private:
    WaylandConnection() = default;

    wl_display *connection = nullptr;
    wl_registry *registry = nullptr;
    Globals globals;
};

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_WAYLANDCONNECTION_H
