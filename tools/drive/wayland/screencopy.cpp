/*
 * Copies a region of the compositor's output into a QImage through shared memory. grabRegion
 * requests a frame, waits until the compositor has described the buffer it needs, supplies one,
 * and waits again for the pixels. The frame's events reach it through the callbacks, which fill a
 * Capture on its stack while dispatchUntil runs. grabSettled repeats such grabs until the picture
 * stands still.
 */
#include "screencopy.h"

#include "waylandconnection.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QThread>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace drive::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// One capture: the buffer the compositor asks for, then its copy.
struct Capture
{
    quint32 format = 0;
    QSize size;
    quint32 stride = 0;
    bool yInverted = false;
    bool bufferKnown = false;
    // Set on failure as well, so that a wait for the end of the frame does not hang; failed tells
    // the two apart.
    bool finished = false;
    bool failed = false;
};

void frameBuffer(void *data, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride)
{
    auto *capture = static_cast<Capture *>(data);
    capture->format = format;
    capture->size = QSize(int(width), int(height));
    capture->stride = stride;
}

void frameFlags(void *data, zwlr_screencopy_frame_v1 *, uint32_t flags)
{
    static_cast<Capture *>(data)->yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

void frameReady(void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t)
{
    static_cast<Capture *>(data)->finished = true;
}

void frameFailed(void *data, zwlr_screencopy_frame_v1 *)
{
    auto *capture = static_cast<Capture *>(data);
    capture->failed = true;
    capture->finished = true;
}

// Events of no interest still need a function, because libwayland aborts on a null entry in a
// listener.
void frameDamage(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t) {}

void frameDmabuf(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {}

void frameBufferDone(void *data, zwlr_screencopy_frame_v1 *)
{
    static_cast<Capture *>(data)->bufferKnown = true;
}

// The entries are matched by position and must keep the protocol's order of events.
const zwlr_screencopy_frame_v1_listener frameListener = {frameBuffer, frameFlags,  frameReady,     frameFailed,
                                                         frameDamage, frameDmabuf, frameBufferDone};

// On a little-endian machine these pairs lay out a pixel alike, so the bytes need no conversion.
// Other formats are refused by the caller.
QImage::Format imageFormat(quint32 shmFormat)
{
    switch (shmFormat) {
    case WL_SHM_FORMAT_XRGB8888:
        return QImage::Format_RGB32;
    case WL_SHM_FORMAT_ARGB8888:
        return QImage::Format_ARGB32;
    default:
        return QImage::Format_Invalid;
    }
}

} // namespace

QImage grabRegion(WaylandConnection &connection, const QRect &region, Milliseconds timeout, QString *error)
{
    QString failure;
    Capture capture;
    // The 0 leaves the pointer out of the picture.
    zwlr_screencopy_frame_v1 *frame = zwlr_screencopy_manager_v1_capture_output_region(
        connection.screencopyManager(), 0, connection.output(), region.x(), region.y(), region.width(),
        region.height());
    zwlr_screencopy_frame_v1_add_listener(frame, &frameListener, &capture);
    QImage image;
    // A refused frame may never describe a buffer, so finished has to end this wait too.
    if (!connection.dispatchUntil([&] { return capture.bufferKnown || capture.finished; }, timeout, &failure)
        || capture.failed) {
        if (capture.failed)
            failure = QStringLiteral("the compositor could not capture %1,%2 %3x%4")
                          .arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height());
        zwlr_screencopy_frame_v1_destroy(frame);
        if (error)
            *error = failure;
        return image;
    }
    const QImage::Format format = imageFormat(capture.format);
    // The stride is the compositor's and may include padding, so the size comes from it and not
    // from the width: a stride of 400 and 50 rows take 20000 bytes.
    const qsizetype bytes = qsizetype(capture.stride) * capture.size.height();
    const int fd = memfd_create("loadbed-screencopy", MFD_CLOEXEC);
    void *pixels = MAP_FAILED;
    // The steps depend on their order: the file gets its size before it is mapped, as touching
    // mapped pages beyond a file's end raises SIGBUS. pixels stays MAP_FAILED unless the mapping
    // succeeded, which the cleanup relies on.
    if (format == QImage::Format_Invalid) {
        failure = QStringLiteral("the compositor offers the screen in shared-memory format %1 only")
                      .arg(capture.format, 0, 16);
    } else if (fd < 0 || ftruncate(fd, bytes) != 0
               || (pixels = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        failure = QStringLiteral("cannot share memory with the compositor: %1").arg(systemError());
    } else {
        wl_shm_pool *pool = wl_shm_create_pool(connection.shm(), fd, int32_t(bytes));
        wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, capture.size.width(), capture.size.height(),
                                                      int32_t(capture.stride), capture.format);
        zwlr_screencopy_frame_v1_copy(frame, buffer);
        // The compositor writes into the buffer until it reports the frame ready; earlier the
        // pixels may be incomplete.
        if (connection.dispatchUntil([&] { return capture.finished; }, timeout, &failure) && !capture.failed) {
            // This QImage merely borrows the mapping, so a deep copy is taken before munmap.
            image = QImage(static_cast<const uchar *>(pixels), capture.size.width(), capture.size.height(),
                           int(capture.stride), format)
                        .copy();
            // An inverted frame has its bottom row first.
            if (capture.yInverted) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
                image = image.flipped(Qt::Vertical);  // mirrored() is deprecated from Qt 6.9 on
#else
                image = image.mirrored(false, true);
#endif
            }
        } else if (capture.failed) {
            failure = QStringLiteral("the compositor could not copy the screen");
        }
        wl_buffer_destroy(buffer);
        wl_shm_pool_destroy(pool);
    }
    if (pixels != MAP_FAILED)
        munmap(pixels, size_t(bytes));
    if (fd >= 0)
        close(fd);
    zwlr_screencopy_frame_v1_destroy(frame);
    if (error && image.isNull())
        *error = failure;
    return image;
}

QImage grabSettled(WaylandConnection &connection, const QRect &region, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QImage previous = grabRegion(connection, region, timeout);
    // With grabs A, B, B the third is returned. A failed grab makes previous null and ends the
    // loop. Each grab may use the full timeout itself, so the whole can outlast the deadline.
    while (!previous.isNull() && Clock::now() < deadline) {
        QThread::msleep(50);
        QImage next = grabRegion(connection, region, timeout);
        if (next == previous)
            return next;
        previous = std::move(next);
    }
    return QImage();
}

} // namespace drive::wayland
