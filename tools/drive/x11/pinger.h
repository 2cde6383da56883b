#ifndef LOADBED_DRIVE_X11_PINGER_H
#define LOADBED_DRIVE_X11_PINGER_H

// Asks a window's client for the window manager's _NET_WM_PING answer. The
// client answers from its event loop once it has read everything sent to it
// before, so an answer shows that the program is alive, that its loop runs
// and that the input played so far has been taken in.

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include <xcb/xcb.h>

namespace drive::x11 {

class Display;

class Pinger
{
public:
    ~Pinger();
    Pinger(const Pinger &) = delete;
    Pinger &operator=(const Pinger &) = delete;

    // A connection of its own, so that the answers, which come as events on
    // the root window, are not mixed with anything else.
    static std::unique_ptr<Pinger> open(const QString &displayName, QString *error);

    bool ping(xcb_window_t window, std::chrono::milliseconds timeout);

private:
    Pinger() = default;
    bool isAnswer(const xcb_generic_event_t *event) const;

    std::unique_ptr<Display> display;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t pingAtom = XCB_ATOM_NONE;
    std::uint32_t serial = 0;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_PINGER_H
