#ifndef LOADBED_PROBE_PAINTTIMER_H
#define LOADBED_PROBE_PAINTTIMER_H

#include "desktopdriver.h"

#include <QPoint>
#include <QString>

#include <chrono>

namespace probe {

using Clock = std::chrono::steady_clock;
double msBetween(Clock::time_point from, Clock::time_point to);

// Times from one input to the paint that answers it in a watched window,
// as each desktop can tell: InputTimer on X11 (XTest and DAMAGE),
// FrameTimer on Wayland (the virtual devices and screencopy).
class PaintTimer
{
public:
    struct Timing
    {
        bool painted = false;
        double latencyMs = 0;         // input sent to paint reported
        double echoMs = -1;           // input sent to input reported back; -1: not reported
        double serverLatencyMs = -1;  // the same latency in the server's time; -1: not known
        // A paint that came before the input itself: left over from an
        // earlier input, so the sample must be taken again.
        bool stray = false;
        Clock::time_point sentAt;
        Clock::time_point paintedAt;
        // The key press's time in the server's clock, as the server reported
        // it back; -1 where it did not.
        qint64 inputServerTime = -1;
    };

    virtual ~PaintTimer();
    PaintTimer(const PaintTimer &) = delete;
    PaintTimer &operator=(const PaintTimer &) = delete;

    // A round trip to the desktop's server on the timer's connection.
    virtual double roundTripMs() = 0;

    // Reports the window's paints from now on.
    virtual bool watch(drive::WindowId window, QString *error) = 0;
    virtual void unwatch() = 0;

    // Waits until the window has gone unpainted for the given time.
    virtual bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) = 0;

    // Forget earlier paints, then send the input and wait for the paint.
    virtual Timing timeKey(drive::Key key, std::chrono::milliseconds timeout) = 0;
    // One wheel step where the pointer is: down for a positive direction,
    // up for a negative one, as DesktopDriver::wheel() counts.
    virtual Timing timeWheel(int direction, std::chrono::milliseconds timeout) = 0;
    // A press and release of the left button where the pointer is.
    virtual Timing timeClick(std::chrono::milliseconds timeout) = 0;
    // The pointer to position, in the screen's coordinates.
    virtual Timing timeMotion(QPoint position, std::chrono::milliseconds timeout) = 0;
    // Sends a key press and release untimed; returns when it was sent.
    virtual Clock::time_point sendKey(drive::Key key) = 0;

    // What answers an input here, for the failure that none came.
    virtual QString answer() const = 0;

protected:
    PaintTimer() = default;
};

} // namespace probe

#endif // LOADBED_PROBE_PAINTTIMER_H
