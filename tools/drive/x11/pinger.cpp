#include "pinger.h"

#include "display.h"

#include <cstdlib>
#include <cstring>

#include <poll.h>

namespace drive::x11 {

Pinger::~Pinger() = default;

std::unique_ptr<Pinger> Pinger::open(const QString &displayName, QString *error)
{
    std::unique_ptr<Pinger> pinger(new Pinger);
    pinger->display = Display::open(displayName, error);
    if (!pinger->display)
        return nullptr;
    pinger->protocols = pinger->display->atom("WM_PROTOCOLS");
    pinger->pingAtom = pinger->display->atom("_NET_WM_PING");
    // Clients answer a ping by sending it back to the root window; Qt sends
    // it to those who listen for the root's structure (or redirect its
    // substructure, which only the window manager can).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(pinger->display->connection(), pinger->display->root(), XCB_CW_EVENT_MASK,
                                 &mask);
    pinger->display->sync();
    return pinger;
}

bool Pinger::isAnswer(const xcb_generic_event_t *event) const
{
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
    return message->type == protocols && message->format == 32 && message->data.data32[0] == pingAtom
        && message->data.data32[1] == serial;
}

bool Pinger::ping(xcb_window_t window, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    xcb_connection_t *connection = display->connection();

    // The serial stands where a window manager puts its timestamp; the
    // client sends the message back unchanged, so it tells our answers apart.
    ++serial;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = pingAtom;
    message.data.data32[1] = serial;
    message.data.data32[2] = window;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(connection);

    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const bool answered = isAnswer(event);
            std::free(event);
            if (answered)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection))
            return false;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

} // namespace drive::x11
