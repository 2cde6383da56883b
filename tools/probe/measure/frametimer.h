#ifndef LOADBED_PROBE_FRAMETIMER_H
#define LOADBED_PROBE_FRAMETIMER_H

#include "painttimer.h"

#include <QRect>
#include <QString>

#include <chrono>
#include <memory>

namespace drive {
class DesktopDriver;
}

namespace drive::wayland {
class WaylandConnection;
class VirtualInput;
} // namespace drive::wayland

namespace probe {

// The PaintTimer of the Wayland desktop: it sends one input through the
// compositor's virtual keyboard or pointer and waits for the next frame in
// which the watched region changed, through screencopy's copy_with_damage.
// The compositor stamps each frame with the time of its commit on the
// monotonic clock, which is the probe's own: the latency in the
// compositor's time goes beside the probe's, and their difference is what
// the probe adds.
class FrameTimer : public PaintTimer
{
public:
    // The driver tells where a watched window is.
    FrameTimer(drive::wayland::WaylandConnection &connection, drive::wayland::VirtualInput &input,
               drive::DesktopDriver &driver);
    ~FrameTimer() override;
    FrameTimer(const FrameTimer &) = delete;
    FrameTimer &operator=(const FrameTimer &) = delete;

    // A wl_display.sync round trip.
    double roundTripMs() override;

    // Reports the frames that change the window's region as it is now.
    bool watch(drive::WindowId window, QString *error) override;
    void unwatch() override;

    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) override;

    // Send the input and wait for the next changed frame.
    Timing timeKey(drive::Key key, std::chrono::milliseconds timeout) override;
    Timing timeWheel(int direction, std::chrono::milliseconds timeout) override;
    Timing timeClick(std::chrono::milliseconds timeout) override;
    Timing timeMotion(QPoint position, std::chrono::milliseconds timeout) override;
    Clock::time_point sendKey(drive::Key key) override;

    QString answer() const override { return QStringLiteral("changed frame"); }

private:
    struct Frame;
    bool arm();
    // Waits for the armed frame; true when it came.
    bool waitForFrame(std::chrono::milliseconds timeout);
    template<typename Send>
    Timing time(Send send, std::chrono::milliseconds timeout);

    drive::wayland::WaylandConnection &connection;
    drive::wayland::VirtualInput &input;
    drive::DesktopDriver &driver;
    QRect watchedRegion;
    std::unique_ptr<Frame> frame;
};

} // namespace probe

#endif // LOADBED_PROBE_FRAMETIMER_H
