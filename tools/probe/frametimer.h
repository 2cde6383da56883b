#ifndef LOADBED_PROBE_FRAMETIMER_H
#define LOADBED_PROBE_FRAMETIMER_H

#include "inputtimer.h"

#include <QRect>
#include <QString>

#include <chrono>
#include <memory>

namespace wdrive {
class WaylandConnection;
class VirtualInput;
} // namespace wdrive

namespace probe {

// The Wayland counterpart of InputTimer: it sends one input through the
// compositor's virtual keyboard or pointer and waits for the next frame in
// which the watched region changed, through screencopy's copy_with_damage.
// The compositor stamps each frame with the time of its commit on the
// monotonic clock, which is the probe's own: the latency in the
// compositor's time goes beside the probe's, and their difference is what
// the probe adds.
class FrameTimer
{
public:
    FrameTimer(wdrive::WaylandConnection &connection, wdrive::VirtualInput &input);
    ~FrameTimer();
    FrameTimer(const FrameTimer &) = delete;
    FrameTimer &operator=(const FrameTimer &) = delete;

    // A wl_display.sync round trip.
    double roundTripMs();

    // Reports the frames that change the region.
    bool watch(const QRect &region, QString *error);
    void unwatch();

    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

    // Sends the input (a Linux key code; wheel steps where the pointer is)
    // and waits for the next changed frame.
    InputTimer::Timing timeKey(quint32 key, std::chrono::milliseconds timeout);
    InputTimer::Timing timeWheel(int steps, std::chrono::milliseconds timeout);
    Clock::time_point sendKey(quint32 key);

private:
    struct Frame;
    bool arm();
    // Waits for the armed frame; true when it came.
    bool waitForFrame(std::chrono::milliseconds timeout);
    template<typename Send>
    InputTimer::Timing time(Send send, std::chrono::milliseconds timeout);

    wdrive::WaylandConnection &connection;
    wdrive::VirtualInput &input;
    QRect watchedRegion;
    std::unique_ptr<Frame> frame;
};

} // namespace probe

#endif // LOADBED_PROBE_FRAMETIMER_H
