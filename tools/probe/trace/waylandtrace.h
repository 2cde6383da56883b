#ifndef LOADBED_PROBE_WAYLANDTRACE_H
#define LOADBED_PROBE_WAYLANDTRACE_H

#include <QList>

namespace probe {

// One call of libwayland-client by one of Qt's threads, from its begin to
// its return: a read of the socket, a dispatch of queued events (value: how
// many) or a flush of the queued requests (value: bytes written, -1 none).
struct TraceWaylandCall
{
    qint64 beginNs = 0;
    qint64 endNs = 0;
    bool onGuiThread = false;
    int value = 0;
};

// What the traced program recorded of its Wayland connection.
struct TraceWayland
{
    QList<TraceWaylandCall> reads;
    QList<TraceWaylandCall> dispatches;
    QList<TraceWaylandCall> flushes;
    QList<qint64> guiThreadCommitsNs;  // wl_surface.commit queued by the GUI thread
    bool isEmpty() const { return reads.isEmpty() && dispatches.isEmpty() && flushes.isEmpty(); }
};

} // namespace probe

#endif // LOADBED_PROBE_WAYLANDTRACE_H
