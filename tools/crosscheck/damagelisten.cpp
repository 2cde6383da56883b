// loadbed-damage-listen: an independent check of the probe's key-to-paint
// figures. It sends nothing: something else (xdotool, in crosscheck.sh) types
// the keys. It listens on a connection of its own for the key presses that
// the server reports on a window and for that window's DAMAGE reports, and
// prints, for every key press, the milliseconds until the next paint.
// It shares no code with the probe, so a mistake in one shows as a
// disagreement between the two.
//
// Usage: loadbed-damage-listen WINDOW_ID COUNT [TIMEOUT_MS]   (DISPLAY names the server)
// Exit status: 0 after COUNT samples, 1 on a time-out or a lost server, 2 on usage.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <poll.h>

namespace {

double nowMs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WINDOW_ID COUNT [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const long count = std::strtol(argv[2], nullptr, 10);
    const double timeoutMs = argc > 3 ? std::strtod(argv[3], nullptr) : 60000.0;
    if (window == 0 || count <= 0) {
        std::fprintf(stderr, "%s: WINDOW_ID and COUNT must be positive\n", argv[0]);
        return 2;
    }

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "%s: cannot connect to the X server\n", argv[0]);
        return 1;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present) {
        std::fprintf(stderr, "%s: the server has no DAMAGE extension\n", argv[0]);
        return 1;
    }
    std::free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    const xcb_damage_damage_t damage = xcb_generate_id(connection);
    xcb_damage_create(connection, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    // Ready: whoever types may start now.
    std::fprintf(stderr, "listening\n");

    double keyAt = -1;
    long samples = 0;
    const double deadline = nowMs() + timeoutMs;
    while (samples < count) {
        xcb_generic_event_t *event = nullptr;
        while ((event = xcb_poll_for_event(connection)) != nullptr) {
            const double at = nowMs();
            const uint8_t type = event->response_type & 0x7f;
            if (type == 0) {
                std::fprintf(stderr, "X error %d\n", reinterpret_cast<xcb_generic_error_t *>(event)->error_code);
            } else if (type == XCB_KEY_PRESS) {
                if (keyAt < 0)
                    keyAt = at;
            } else if (type == extension->first_event + XCB_DAMAGE_NOTIFY) {
                // Re-armed at once, so the next paint is reported whenever it comes.
                xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
                xcb_flush(connection);
                if (keyAt >= 0) {
                    std::printf("%.3f\n", at - keyAt);
                    std::fflush(stdout);
                    keyAt = -1;
                    ++samples;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection) || nowMs() > deadline)
            break;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, 100);
    }
    xcb_disconnect(connection);
    return samples == count ? 0 : 1;
}
