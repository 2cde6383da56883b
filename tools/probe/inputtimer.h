#ifndef LOADBED_PROBE_INPUTTIMER_H
#define LOADBED_PROBE_INPUTTIMER_H

#include <QString>

#include <chrono>
#include <memory>

#include <xcb/xcb.h>

namespace xdrive {
class Display;
class Input;
} // namespace xdrive

namespace probe {

using Clock = std::chrono::steady_clock;
double msBetween(Clock::time_point from, Clock::time_point to);

// A connection of its own to the X server, used for nothing but timing: it
// sends one input through XTest and waits for the next DAMAGE report of the
// watched window. Nothing else reads its event queue, and no other request
// shares its socket, so what it measures is the server and the program.
class InputTimer
{
public:
    struct Timing
    {
        bool painted = false;
        double latencyMs = 0;       // input sent to paint reported
        double echoMs = -1;         // input sent to input reported back; -1: not reported
        double serverLatencyMs = -1;  // the same latency in server time; -1: not known
        // A paint that the server reported before the key itself: left over
        // from an earlier input, so the sample must be taken again.
        bool stray = false;
        Clock::time_point sentAt;
        Clock::time_point paintedAt;
        // The key press's time in the server's clock, as the server reported
        // it back; -1 where it did not.
        qint64 inputServerTime = -1;
    };

    ~InputTimer();
    InputTimer(const InputTimer &) = delete;
    InputTimer &operator=(const InputTimer &) = delete;

    static std::unique_ptr<InputTimer> open(const QString &display, QString *error);

    double roundTripMs();

    // Reports the window's paints, and its key presses for the echo.
    bool watch(xcb_window_t window, QString *error);
    void unwatch();

    // Waits until the window has gone quiet unpainted for the given time.
    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

    // Forgets earlier paints, then sends the input and waits for the paint.
    Timing timeKey(xcb_keysym_t keysym, std::chrono::milliseconds timeout);
    Timing timeWheel(int button, std::chrono::milliseconds timeout);
    // Sends a key press and release untimed; returns when it was sent.
    Clock::time_point sendKey(xcb_keysym_t keysym);

private:
    explicit InputTimer(std::unique_ptr<xdrive::Display> display);
    Timing send(xcb_keycode_t keycode, int button, std::chrono::milliseconds timeout);
    void rearm();
    void drainEvents();

    std::unique_ptr<xdrive::Display> display;
    std::unique_ptr<xdrive::Input> keyboard;
    xcb_connection_t *connection;
    xcb_window_t watched = XCB_WINDOW_NONE;
    uint32_t damage = 0;
    uint8_t damageEventBase = 0;
};

} // namespace probe

#endif // LOADBED_PROBE_INPUTTIMER_H
