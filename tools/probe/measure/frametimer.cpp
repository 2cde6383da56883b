/*
 * Measures how long the watched region of the screen takes to change after an input, by keeping
 * one screencopy capture pending. watch() arms the first capture; a timed input then goes through
 * time(), which sends it, waits for the pending capture and arms the next. Wayland events fill in
 * the current Frame, and the waits look at its flags while they dispatch. watch() comes before any
 * timing, since it sets the region that arm() captures.
 */
#include "frametimer.h"

#include "virtualinput.h"
#include "waylandconnection.h"
#include "waylanddriver.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace probe {

namespace {

using std::chrono::milliseconds;

// The protocol sends the 64-bit seconds as two halves: high 1 and low 5 make 4294967301 s. The
// high half is widened before the shift, because a 32-bit value cannot be shifted by 32.
Clock::time_point fromMonotonic(quint32 secondsHigh, quint32 secondsLow, quint32 nanoseconds)
{
    // steady_clock is CLOCK_MONOTONIC on Linux, the clock wlroots stamps
    // its commits with.
    const qint64 seconds = (qint64(secondsHigh) << 32) | secondsLow;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)
                                                                          + std::chrono::nanoseconds(nanoseconds)));
}

} // namespace

// One capture of the region with its buffer: the compositor answers once a
// commit of the output carries damage.
struct FrameTimer::Frame
{
    zwlr_screencopy_frame_v1 *proxy = nullptr;
    wl_shm_pool *pool = nullptr;
    wl_buffer *buffer = nullptr;
    int fd = -1;
    quint32 format = 0;
    QSize size;
    quint32 stride = 0;
    bool bufferKnown = false;
    bool ready = false;
    bool failed = false;
    Clock::time_point seenAt;
    Clock::time_point committedAt;

    // Not copyable: it owns its handles, and the listener is given its address.
    Frame() = default;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    // Each handle is tested because arm() can give up after making only some of them. Destroying
    // the proxy also ends its events, so no callback reaches a Frame that is gone.
    ~Frame()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pool)
            wl_shm_pool_destroy(pool);
        if (fd >= 0)
            close(fd);
        if (proxy)
            zwlr_screencopy_frame_v1_destroy(proxy);
    }

    static void onBuffer(void *data, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t stride)
    {
        auto *frame = static_cast<Frame *>(data);
        frame->format = format;
        frame->size = QSize(int(width), int(height));
        frame->stride = stride;
    }
    static void onFlags(void *, zwlr_screencopy_frame_v1 *, uint32_t) {}
    static void onReady(void *data, zwlr_screencopy_frame_v1 *, uint32_t high, uint32_t low, uint32_t nanoseconds)
    {
        auto *frame = static_cast<Frame *>(data);
        // Taken when the event is dispatched, so it includes the way from the compositor to the
        // probe, which committedAt leaves out.
        frame->seenAt = Clock::now();
        frame->committedAt = fromMonotonic(high, low, nanoseconds);
        frame->ready = true;
    }
    static void onFailed(void *data, zwlr_screencopy_frame_v1 *) { static_cast<Frame *>(data)->failed = true; }
    static void onDamage(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onDmabuf(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {}
    // Ends the list of buffer kinds on offer, so arm() waits for this and not for onBuffer, which
    // may be followed by others.
    static void onBufferDone(void *data, zwlr_screencopy_frame_v1 *) { static_cast<Frame *>(data)->bufferKnown = true; }

    static const zwlr_screencopy_frame_v1_listener listener;
};

const zwlr_screencopy_frame_v1_listener FrameTimer::Frame::listener = {onBuffer, onFlags,  onReady,     onFailed,
                                                                        onDamage, onDmabuf, onBufferDone};

FrameTimer::FrameTimer(drive::wayland::WaylandConnection &connection, drive::wayland::VirtualInput &input,
                       drive::DesktopDriver &driver)
    : connection(connection), input(input), driver(driver)
{
}

// Defined here because the unique_ptr can delete a Frame only where that type is complete.
FrameTimer::~FrameTimer() = default;

double FrameTimer::roundTripMs()
{
    const Clock::time_point start = Clock::now();
    connection.roundTrip();
    return msBetween(start, Clock::now());
}

bool FrameTimer::watch(drive::WindowId window, QString *error)
{
    // Read once: later captures keep to this rectangle even if the window moves, until watch() is
    // called again.
    const QRect region = driver.windowGeometry(window);
    watchedRegion = region;
    if (arm())
        return true;
    *error = QStringLiteral("cannot capture the dialog's region %1,%2 %3x%4 with damage: %5")
                 .arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height())
                 .arg(connection.protocolError());
    return false;
}

void FrameTimer::unwatch()
{
    // Dropping the frame also withdraws a capture that is still pending.
    frame.reset();
    watchedRegion = QRect();
}

bool FrameTimer::arm()
{
    // Replaces the frame before, finished or not, so at most one capture exists. Whoever still
    // needs its times must have copied them by now.
    frame = std::make_unique<Frame>();
    frame->proxy = zwlr_screencopy_manager_v1_capture_output_region(connection.screencopyManager(), 0,
                                                                     connection.output(), watchedRegion.x(),
                                                                     watchedRegion.y(), watchedRegion.width(),
                                                                     watchedRegion.height());
    zwlr_screencopy_frame_v1_add_listener(frame->proxy, &Frame::listener, frame.get());
    if (!connection.dispatchUntil([this] { return frame->bufferKnown || frame->failed; }, milliseconds(5000))
        || frame->failed)
        return false;
    // The stride is the compositor's and may exceed the width's own bytes: a stride of 2560 and a
    // height of 480 make 1228800 bytes.
    const qsizetype bytes = qsizetype(frame->stride) * frame->size.height();
    // The memory is never mapped here: the copy needs somewhere to go, but only the time of its
    // arrival is used.
    frame->fd = memfd_create("loadbed-probe-frame", MFD_CLOEXEC);
    if (frame->fd < 0 || ftruncate(frame->fd, bytes) != 0)
        return false;
    frame->pool = wl_shm_create_pool(connection.shm(), frame->fd, int32_t(bytes));
    frame->buffer = wl_shm_pool_create_buffer(frame->pool, 0, frame->size.width(), frame->size.height(),
                                              int32_t(frame->stride), frame->format);
    // Unlike a plain copy, this one is held back until the region has damage, which makes its
    // ready event the sign of a change.
    zwlr_screencopy_frame_v1_copy_with_damage(frame->proxy, frame->buffer);
    return wl_display_flush(connection.display()) >= 0;
}

bool FrameTimer::waitForFrame(milliseconds timeout)
{
    // Needs a frame from arm(). A failed capture ends the wait early and gives false, as a timeout
    // does; callers tell them apart by frame->failed.
    connection.dispatchUntil([this] { return frame->ready || frame->failed; }, timeout);
    return frame->ready;
}

bool FrameTimer::waitForQuiet(milliseconds quiet, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (!frame || frame->failed) {
            if (!arm())
                return false;
        }
        // The quiet time starts again with each frame: with 100 ms asked and changes at 30 and 60
        // ms, the answer comes at about 160 ms.
        if (!waitForFrame(quiet))
            return !frame->failed;
        // A frame came: the region changed within the quiet time; the next
        // capture waits for the change after it.
        if (!arm())
            return false;
    }
    return false;
}

// Reuses the capture that is already pending, so a change from before the input can answer it.
// Sent at 1000 ms, committed at 998 and seen at 1001, it gives a latency of 1 ms, a server latency
// of -2 ms and stray set.
template<typename Send>
FrameTimer::Timing FrameTimer::time(Send send, milliseconds timeout)
{
    FrameTimer::Timing timing;
    if (!frame || frame->ready || frame->failed) {
        if (!arm())
            return timing;
    }
    const Clock::time_point sent = Clock::now();
    if (!send())
        return timing;
    if (!waitForFrame(timeout))
        return timing;
    timing.painted = true;
    timing.sentAt = sent;
    timing.paintedAt = frame->seenAt;
    timing.latencyMs = msBetween(sent, frame->seenAt);
    timing.serverLatencyMs = msBetween(sent, frame->committedAt);
    // A commit before the input: damage of an earlier one.
    timing.stray = frame->committedAt < sent;
    // Armed at once, so that a change before the next input is caught too. It comes last because
    // it destroys the frame whose times were read above.
    arm();
    return timing;
}

FrameTimer::Timing FrameTimer::timeKey(drive::Key key, milliseconds timeout)
{
    const quint32 code = drive::wayland::WaylandDriver::keyCodeOf(key);
    return time([&] { return input.tapKey(code); }, timeout);
}

FrameTimer::Timing FrameTimer::timeWheel(int direction, milliseconds timeout)
{
    // Only the sign counts: 3 is still one step, and 0 goes the way of the negative values.
    return time([&] { return input.scroll(direction > 0 ? 1 : -1); }, timeout);
}

FrameTimer::Timing FrameTimer::timeClick(milliseconds timeout)
{
    // One sample covers press and release, with the clock started before the press; a press that
    // fails sends no release.
    return time([&] { return input.pressButton(BTN_LEFT) && input.releaseButton(BTN_LEFT); }, timeout);
}

FrameTimer::Timing FrameTimer::timeMotion(QPoint position, milliseconds timeout)
{
    return time([&] { return input.moveTo(position); }, timeout);
}

Clock::time_point FrameTimer::sendKey(drive::Key key)
{
    // Looked up before the clock is read, to keep it out of the time. The pending capture is left
    // alone, so the change this key brings will complete it.
    const quint32 code = drive::wayland::WaylandDriver::keyCodeOf(key);
    const Clock::time_point sent = Clock::now();
    input.tapKey(code);
    return sent;
}

} // namespace probe
