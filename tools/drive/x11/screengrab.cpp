/*
 * Reads a part of the X screen into a QImage, and can wait until that part has stopped changing. A
 * single grab fetches the pixels from the root window, finds their layout in the connection's
 * setup data and copies them line by line. The settled grab repeats this through the display's
 * waitUntil() and compares each image with the one before. Failure shows as a null image in both.
 */
#include "screengrab.h"

#include "display.h"
#include "xcbreply.h"

#include <QThread>

#include <cstring>

namespace drive::x11 {

namespace {

bool isUniform(const QImage &image)
{
    // The image must not be null or empty, so the caller tests that first.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

} // namespace

QImage grabScreen(Display &display, const QRect &area)
{
    const QRect screen = display.screenRect();
    // A null area stands for the whole screen, while one that lies off the screen leaves nothing
    // to grab.
    const QRect part = area.isNull() ? screen : area.intersected(screen);
    if (part.isEmpty())
        return QImage();
    xcb_connection_t *c = display.connection();
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display.root(), static_cast<int16_t>(part.x()),
                      static_cast<int16_t>(part.y()), static_cast<uint16_t>(part.width()),
                      static_cast<uint16_t>(part.height()), ~0U),
        nullptr));
    if (!reply)
        return QImage();

    // Only the layouts Xvfb offers on a little-endian machine are read.
    const xcb_setup_t *setup = xcb_get_setup(c);
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    // The reply tells only the depth. How many bits a pixel takes and how lines are padded stands
    // in the setup's entry for that depth.
    for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == reply->depth) {
            bitsPerPixel = formats.data->bits_per_pixel;
            scanlinePad = formats.data->scanline_pad;
        }
    }
    QImage::Format format = QImage::Format_Invalid;
    if (reply->depth == 24 && bitsPerPixel == 32)
        format = QImage::Format_RGB32;
    else if (reply->depth == 16 && bitsPerPixel == 16)
        format = QImage::Format_RGB16;
    if (format == QImage::Format_Invalid || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST
        || scanlinePad <= 0) {
        qWarning("drive: cannot read a screen of depth %d", reply->depth);
        return QImage();
    }
    const int padBytes = scanlinePad / 8;
    // Lines are rounded up to the pad: 5 pixels of 16 bits are 10 bytes, and with a pad of 32 bits
    // a line takes (10 + 3) / 4 * 4 = 12.
    const int lineBytes = (part.width() * bitsPerPixel / 8 + padBytes - 1) / padBytes * padBytes;
    const uint8_t *data = xcb_get_image_data(reply.get());
    if (xcb_get_image_data_length(reply.get()) < lineBytes * part.height())
        return QImage();
    QImage image(part.size(), format);
    // Copied by line, because the lines of a QImage have their own padding, which may differ from
    // the server's.
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(image.scanLine(y), data + std::size_t(y) * std::size_t(lineBytes),
                    std::size_t(part.width() * bitsPerPixel / 8));
    return image;
}

QImage grabSettled(Display &display, const QRect &area, std::chrono::milliseconds timeout)
{
    QImage previous;
    QImage settled;
    display.waitUntil(
        [&] {
            QImage current = grabScreen(display, area);
            // Two failed grabs would be equal as well, hence the test for null. An area of a
            // single colour is taken as not drawn yet, so it never settles and the result is null
            // on time-out.
            if (!current.isNull() && current == previous && !isUniform(current)) {
                settled = current;
                return true;
            }
            previous = current;
            QThread::msleep(90);  // with the 10 ms of waitUntil, 100 ms between grabs
            return false;
        },
        timeout);
    return settled;
}

} // namespace drive::x11
