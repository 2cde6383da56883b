/*
 * Measures how long a watched X window takes to paint after a faked input, using XTEST to send and
 * the DAMAGE extension to hear of the paint. open() checks the extension and stores its event
 * base, watch() attaches a damage object and selects key presses, and the timed inputs then meet
 * in send(). All of them share one connection and its event queue, so stale events are drained and
 * the damage cleared before each timed input. Without a watched window, send() returns an empty
 * timing and sends nothing.
 */
#include "inputtimer.h"

#include "display.h"
#include "input.h"
#include "x11driver.h"
#include "xcbreply.h"

#include <xcb/damage.h>
#include <xcb/xtest.h>

#include <utility>

#include <poll.h>

namespace probe {

namespace {

const int leftButton = 1;
// In the core protocol a wheel step is a press and release of button 4 or 5, which is why
// timeWheel() goes through timeButton().
const int wheelUp = 4;
const int wheelDown = 5;

} // namespace

using drive::x11::Reply;

// The member is named with this-> because the parameter of the same name is already empty, moved
// from in the line before.
InputTimer::InputTimer(std::unique_ptr<drive::x11::Display> display)
    : display(std::move(display)),
      keyboard(std::make_unique<drive::x11::Input>(*this->display)),
      connection(this->display->connection())
{
}

InputTimer::~InputTimer() = default;

std::unique_ptr<InputTimer> InputTimer::open(const QString &displayName, QString *error)
{
    std::unique_ptr<drive::x11::Display> display = drive::x11::Display::open(displayName, error);
    if (!display)
        return nullptr;
    // The reply belongs to xcb's cache for the connection: it must not be freed, and it stays
    // valid after the display has moved into the timer below.
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(display->connection(), &xcb_damage_id);
    if (!damage || !damage->present) {
        *error = QStringLiteral("X display \"%1\" lacks the DAMAGE extension").arg(displayName);
        return nullptr;
    }
    // The extension answers nothing before a client has said which version it speaks.
    Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        display->connection(),
        xcb_damage_query_version(display->connection(), XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (!version) {
        *error = QStringLiteral("the DAMAGE extension of \"%1\" does not answer").arg(displayName);
        return nullptr;
    }
    std::unique_ptr<InputTimer> timer(new InputTimer(std::move(display)));
    // The server assigns extension event numbers at run time, so a damage event can be recognised
    // only relative to this base.
    timer->damageEventBase = damage->first_event;
    return timer;
}

double InputTimer::roundTripMs()
{
    const Clock::time_point start = Clock::now();
    display->sync();
    return msBetween(start, Clock::now());
}

bool InputTimer::watch(drive::WindowId window, QString *error)
{
    // Lets go of the window before, so that one damage object at most is in use; a nonzero damage
    // is what marks a window as watched.
    unwatch();
    const auto xWindow = xcb_window_t(window);
    damage = xcb_generate_id(connection);
    // At this level the server reports once, when the damage goes from empty to non-empty, and
    // then stays silent until the damage is subtracted.
    xcb_void_cookie_t created = xcb_damage_create_checked(connection, damage, xWindow,
                                                          XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // Key presses are the one input that any number of clients may select
    // on a window; the program's own selection stays as it is.
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection, xWindow, XCB_CW_EVENT_MASK, &mask);
    // Both requests are queued before either is checked, so the two checks need not cost a round
    // trip each.
    Reply<xcb_generic_error_t> createError(xcb_request_check(connection, created));
    Reply<xcb_generic_error_t> selectError(xcb_request_check(connection, selected));
    if (createError || selectError) {
        *error = QStringLiteral("cannot watch window 0x%1 for paints (X error %2)")
                     .arg(xWindow, 0, 16)
                     .arg(createError ? createError->error_code : selectError->error_code);
        // Back to the unwatched state, so that send() refuses and unwatch() does not destroy an
        // object that may not exist.
        damage = 0;
        return false;
    }
    watched = xWindow;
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
    // The sync makes the server work through the requests above first, so whatever they or the old
    // window still brought is in the queue when it is drained.
    display->sync();
    drainEvents();
}

void InputTimer::drainEvents()
{
    // The queue yields null once it is empty, which ends the loop; errors of unchecked requests
    // come out here too.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    }
}

// Clears the whole damage region so that the next paint is reported again. The request is only
// queued here: waitForQuiet() flushes it itself, while send() lets it leave with the input, and
// the server takes them in that order.
void InputTimer::rearm()
{
    drainEvents();
    xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
}

bool InputTimer::waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    rearm();
    xcb_flush(connection);
    Clock::time_point quietSince = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Tested before the deadline, so quiet reached at the last moment still counts. With 100
        // ms of quiet and a timeout of 1000 ms, a paint at 950 ms leaves too little time and the
        // answer is false.
        if (now - quietSince >= quiet)
            return true;
        if (now >= deadline)
            return false;
        bool painted = false;
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            // The top bit only tells that another client sent the event, so it is masked off
            // before comparing.
            if ((event->response_type & 0x7f) == damageEventBase + XCB_DAMAGE_NOTIFY)
                painted = true;
        }
        if (painted) {
            quietSince = Clock::now();
            // Without this the damage would stay non-empty, later paints would go unreported and
            // the window would seem quiet.
            xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
            xcb_flush(connection);
        }
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        // Waits a millisecond at most, so the times above are checked again even when the socket
        // brings nothing.
        poll(&descriptor, 1, 1);
        // A broken connection delivers no events, which would otherwise pass for quiet.
        if (xcb_connection_has_error(connection))
            return false;
    }
}

InputTimer::Timing InputTimer::timeKey(drive::Key key, std::chrono::milliseconds timeout)
{
    // Looked up before the clock starts, so the sample holds no round trip of ours.
    const xcb_keycode_t keycode = keyboard->keycodeOf(drive::x11::X11Driver::keysymOf(key));
    // No key on this keyboard gives the symbol: nothing is sent and the timing stays empty.
    if (keycode == 0)
        return Timing();
    return send(
        [&] {
            xcb_test_fake_input(connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
            xcb_test_fake_input(connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        },
        true, timeout);
}

Clock::time_point InputTimer::sendKey(drive::Key key)
{
    const xcb_keycode_t keycode = keyboard->keycodeOf(drive::x11::X11Driver::keysymOf(key));
    xcb_test_fake_input(connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // Read after the requests are queued and before they are flushed, so building them is not
    // counted. The events this key brings stay in the queue until something drains or reads it.
    const Clock::time_point sent = Clock::now();
    xcb_flush(connection);
    return sent;
}

InputTimer::Timing InputTimer::timeWheel(int direction, std::chrono::milliseconds timeout)
{
    return timeButton(direction > 0 ? wheelDown : wheelUp, timeout);
}

InputTimer::Timing InputTimer::timeClick(std::chrono::milliseconds timeout)
{
    return timeButton(leftButton, timeout);
}

InputTimer::Timing InputTimer::timeMotion(QPoint position, std::chrono::milliseconds timeout)
{
    return send(
        [&] {
            // Detail 0 makes the position absolute, counted from the root window's corner; the
            // protocol carries it in 16 bits.
            xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display->root(),
                                int16_t(position.x()), int16_t(position.y()), 0);
        },
        false, timeout);
}

InputTimer::Timing InputTimer::timeButton(int button, std::chrono::milliseconds timeout)
{
    const auto detail = static_cast<uint8_t>(button);
    // watch() selects key presses only, so a button has no echo: the first paint ends the wait,
    // and no server latency is worked out.
    return send(
        [&] {
            xcb_test_fake_input(connection, XCB_BUTTON_PRESS, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
            xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        },
        false, timeout);
}

// Sends the input and collects up to two answers, the key's echo and the first paint. A key echoed
// at 2 ms and painted at 9 ms gives an echoMs of 2 and a latencyMs of 9. A paint that arrives
// before the echo is marked stray, as it may belong to something earlier.
InputTimer::Timing InputTimer::send(const std::function<void()> &fakeInput, bool isKey,
                                    std::chrono::milliseconds timeout)
{
    Timing timing;
    if (damage == 0)
        return timing;
    rearm();
    fakeInput();
    const Clock::time_point sent = Clock::now();
    xcb_flush(connection);
    timing.sentAt = sent;

    const Clock::time_point deadline = sent + timeout;
    bool echoed = false;
    xcb_timestamp_t inputTime = 0;
    for (;;) {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            // Taken for each event as it leaves the queue, so an echo and a paint handled in one
            // pass keep their own times.
            const Clock::time_point now = Clock::now();
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS && !echoed) {
                const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
                echoed = true;
                inputTime = key->time;
                timing.inputServerTime = key->time;
                timing.echoMs = msBetween(sent, now);
            } else if (type == damageEventBase + XCB_DAMAGE_NOTIFY && !timing.painted) {
                const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event.get());
                timing.painted = true;
                timing.paintedAt = now;
                timing.latencyMs = msBetween(sent, now);
                // Server timestamps are 32-bit milliseconds that wrap. The unsigned difference
                // read as signed survives that: an input at 4294967290 and a paint at 4 are 10 ms
                // apart.
                if (echoed)
                    timing.serverLatencyMs = double(int32_t(notify->timestamp - inputTime));
                else if (isKey)
                    timing.stray = true;  // unless the echo never comes: see below
            }
        }
        const Clock::time_point now = Clock::now();
        // A key's paint is only trusted once the key itself was reported;
        // a server that does not report it at all leaves the paint as it is.
        if (timing.painted && (!isKey || echoed || now - timing.paintedAt > std::chrono::milliseconds(50))) {
            // Reached without an echo only after 50 ms of waiting: a key painted at 10 ms returns
            // just past 60 ms. With no echo to compare with, the order of the two says nothing, so
            // the mark is taken back.
            if (timing.stray && !echoed)
                timing.stray = false;
            return timing;
        }
        // Whatever has been gathered is returned, so after a timeout echoMs may be set although
        // nothing was painted.
        if (now >= deadline || xcb_connection_has_error(connection))
            return timing;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, 1);
    }
}

} // namespace probe
