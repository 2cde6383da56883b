#ifndef LOADBED_DRIVE_WAYLAND_SCREENCOPY_H
#define LOADBED_DRIVE_WAYLAND_SCREENCOPY_H

#include "childprocess.h"

#include <QImage>
#include <QRect>
#include <QString>

namespace drive::wayland {


class WaylandConnection;

// What the compositor shows in a region of its output, through the
// screencopy protocol: the frame it composites next, as a grim screenshot
// takes it.
QImage grabRegion(WaylandConnection &connection, const QRect &region, Milliseconds timeout,
                  QString *error = nullptr);

// A grab of the region once two grabs in a row agree, so that a repaint in
// progress is not taken for the result; a null image on time-out.
QImage grabSettled(WaylandConnection &connection, const QRect &region, Milliseconds timeout);

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_SCREENCOPY_H
