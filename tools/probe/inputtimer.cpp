/*
 * Fakes one key press or wheel step through XTEST and times how long the X server takes to report,
 * through DAMAGE, that a watched window was painted. open() makes the connection and checks both
 * extensions; watch() must then succeed before anything can be timed, as send() returns an empty
 * Timing without a damage object. All waits read the one event queue of the connection, so each
 * starts by discarding old events and clearing the damage, or an earlier paint would pass for the
 * answer.
 */
#include "inputtimer.h"

#include <xcb/damage.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include <poll.h>

namespace probe {

namespace {

// xcb allocates replies and events with malloc and leaves them to the caller, so they need free()
// and not delete.
struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

InputTimer::~InputTimer()
{
    if (connection)
        xcb_disconnect(connection);
}

std::unique_ptr<InputTimer> InputTimer::open(const QString &display, QString *error)
{
    std::unique_ptr<InputTimer> timer(new InputTimer);
    int screenNumber = 0;
    const QByteArray name = display.toLocal8Bit();
    timer->connection = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect() returns an object even on failure, and that object needs xcb_disconnect() as
    // well; the destructor sees to it when timer goes out of scope, here and at each later return
    // of nullptr.
    if (xcb_connection_has_error(timer->connection)) {
        *error = QStringLiteral("cannot connect to X display \"%1\"").arg(display);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(timer->connection));
    // The screen number comes from the display name: :0.1 yields 1, so the loop steps once.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    timer->root = screens.data->root;

    // These replies belong to the connection's own cache and must not be freed, hence plain
    // pointers and no Reply.
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(timer->connection, &xcb_test_id);
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(timer->connection, &xcb_damage_id);
    if (!xtest || !xtest->present || !damage || !damage->present) {
        *error = QStringLiteral("X display \"%1\" lacks the XTest or the DAMAGE extension").arg(display);
        return nullptr;
    }
    // The server assigns the event numbers of extensions, so a paint is recognised by this base
    // plus XCB_DAMAGE_NOTIFY.
    timer->damageEventBase = damage->first_event;
    // The extension answers nothing before a client has said which version it speaks.
    Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        timer->connection,
        xcb_damage_query_version(timer->connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (!version) {
        *error = QStringLiteral("the DAMAGE extension of \"%1\" does not answer").arg(display);
        return nullptr;
    }
    return timer;
}

double InputTimer::roundTripMs()
{
    const Clock::time_point start = Clock::now();
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return msBetween(start, Clock::now());
}

bool InputTimer::watch(xcb_window_t window, QString *error)
{
    unwatch();
    damage = xcb_generate_id(connection);
    // At this level the server reports once when the damage turns from empty to non-empty, then
    // keeps silent until it is subtracted. Without the subtraction in rearm() a second paint would
    // go unnoticed.
    xcb_void_cookie_t created = xcb_damage_create_checked(connection, damage, window,
                                                          XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // Key presses are the one input that any number of clients may select
    // on a window; the program's own selection stays as it is.
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask);
    Reply<xcb_generic_error_t> createError(xcb_request_check(connection, created));
    Reply<xcb_generic_error_t> selectError(xcb_request_check(connection, selected));
    if (createError || selectError) {
        *error = QStringLiteral("cannot watch window 0x%1 for paints (X error %2)")
                     .arg(window, 0, 16)
                     .arg(createError ? createError->error_code : selectError->error_code);
        damage = 0;
        return false;
    }
    watched = window;
    return true;
}

void InputTimer::unwatch()
{
    if (damage != 0) {
        // The window may be gone already; the errors that would bring are
        // dropped with the rest of the queue.
        xcb_damage_destroy(connection, damage);
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(connection, watched, XCB_CW_EVENT_MASK, &none);
        damage = 0;
        watched = XCB_WINDOW_NONE;
    }
    // The round trip makes the server finish the requests above first, so what they cause is
    // already queued when the loop empties it.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    }
}

// Drops what is queued, then clears the whole damage so that the next paint is reported. The
// request is only buffered; the callers flush it.
void InputTimer::rearm()
{
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    }
    xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
}

// Succeeds once no paint has come for the quiet span, counted anew from each paint: with quiet at
// 100 ms and paints at 30 and 80 ms it returns true at about 180 ms. Call it with a window under
// watch().
bool InputTimer::waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    rearm();
    xcb_flush(connection);
    Clock::time_point quietSince = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now - quietSince >= quiet)
            return true;
        if (now >= deadline)
            return false;
        bool painted = false;
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            // The top bit marks events made by SendEvent and is masked off to get at the type.
            if ((event->response_type & 0x7f) == damageEventBase + XCB_DAMAGE_NOTIFY)
                painted = true;
        }
        if (painted) {
            quietSince = Clock::now();
            xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
            xcb_flush(connection);
        }
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        // Waits at most 1 ms, so the times above are checked even when the server sends nothing.
        poll(&descriptor, 1, 1);
        if (xcb_connection_has_error(connection))
            return false;
    }
}

xcb_keycode_t InputTimer::keycodeFor(xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The table holds a fixed number of keysyms per keycode, and only the first of each row, the
    // one without modifiers, is compared. With min_keycode 8 and 7 keysyms per row, a match at
    // index 14 is keycode 10. 0 can mean not found, since X keycodes start at 8.
    for (int i = 0; i < length; i += mapping->keysyms_per_keycode) {
        if (keysyms[i] == keysym)
            return static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
    return 0;
}

InputTimer::Timing InputTimer::timeKey(xcb_keysym_t keysym, std::chrono::milliseconds timeout)
{
    // Looked up before the clock starts, so the sample holds no round trip of ours.
    const xcb_keycode_t keycode = keycodeFor(keysym);
    // send() takes a keycode of 0 to mean a button, so a key missing from the layout has to stop
    // here.
    if (keycode == 0)
        return Timing();
    return send(keycode, 0, timeout);
}

Clock::time_point InputTimer::sendKey(xcb_keysym_t keysym)
{
    const xcb_keycode_t keycode = keycodeFor(keysym);
    xcb_test_fake_input(connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    const Clock::time_point sent = Clock::now();
    xcb_flush(connection);
    return sent;
}

InputTimer::Timing InputTimer::timeWheel(int button, std::chrono::milliseconds timeout)
{
    return send(0, button, timeout);
}

InputTimer::Timing InputTimer::send(xcb_keycode_t keycode, int button, std::chrono::milliseconds timeout)
{
    Timing timing;
    if (damage == 0)
        return timing;
    // Must go out ahead of the input on the same connection: the server then clears the old damage
    // first, and the paint that the input causes is reported.
    rearm();
    const uint8_t press = keycode != 0 ? XCB_KEY_PRESS : XCB_BUTTON_PRESS;
    const uint8_t release = keycode != 0 ? XCB_KEY_RELEASE : XCB_BUTTON_RELEASE;
    const uint8_t detail = keycode != 0 ? keycode : static_cast<uint8_t>(button);
    xcb_test_fake_input(connection, press, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, release, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // Read before the flush, so handing the requests to the server counts as part of the latency.
    const Clock::time_point sent = Clock::now();
    xcb_flush(connection);

    const Clock::time_point deadline = sent + timeout;
    bool echoed = false;
    xcb_timestamp_t inputTime = 0;
    for (;;) {
        // The queue is emptied before poll() because xcb may already have read events off the
        // socket, where poll() would not see them.
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            const Clock::time_point now = Clock::now();
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS && !echoed) {
                const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
                echoed = true;
                inputTime = key->time;
                timing.echoMs = msBetween(sent, now);
            } else if (type == damageEventBase + XCB_DAMAGE_NOTIFY && !timing.painted) {
                const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event.get());
                timing.painted = true;
                timing.paintedAt = now;
                timing.latencyMs = msBetween(sent, now);
                // Server times are 32-bit milliseconds that wrap, and the unsigned difference read
                // as signed survives that: from 0xFFFFFFF0 to 0x10 gives 32. It needs the key's
                // own time, so it is not set when the paint came first.
                if (echoed)
                    timing.serverLatencyMs = double(int32_t(notify->timestamp - inputTime));
                else if (keycode != 0)
                    timing.stray = true;  // unless the echo never comes: see below
            }
        }
        const Clock::time_point now = Clock::now();
        // A key's paint is only trusted once the key itself was reported;
        // a server that does not report it at all leaves the paint as it is.
        if (timing.painted && (keycode == 0 || echoed || now - timing.paintedAt > std::chrono::milliseconds(50))) {
            // A paint at 3 ms with the echo at 5 ms keeps stray set, as it was reported before the
            // key. With no echo for more than 50 ms after the paint there is nothing to judge it
            // by, so the mark is cleared.
            if (timing.stray && !echoed)
                timing.stray = false;
            return timing;
        }
        if (now >= deadline || xcb_connection_has_error(connection))
            return timing;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, 1);
    }
}

} // namespace probe
