#ifndef LOADBED_DRIVE_X11_SCREENGRAB_H
#define LOADBED_DRIVE_X11_SCREENGRAB_H

#include <QImage>
#include <QRect>

#include <chrono>

namespace drive::x11 {

class Display;

// The screen, or a part of it, as the server shows it; null if it cannot
// be read.
QImage grabScreen(Display &display, const QRect &area = QRect());

// A grab once painting has come to rest: two grabs 100 ms apart that agree
// and show more than one colour (a window not painted yet shows one). Null
// on time-out.
QImage grabSettled(Display &display, const QRect &area, std::chrono::milliseconds timeout);

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_SCREENGRAB_H
