#ifndef LOADBED_PROBE_WAYLANDTRACER_H
#define LOADBED_PROBE_WAYLANDTRACER_H

#include "tracerecorder.h"

#include <vector>

// What the GUI thread and Qt's Wayland threads do with the connection to the
// compositor: each time events are read from the socket, dispatched from a
// queue to Qt's listeners, requests flushed to the socket, and a surface's
// commit queued. The program defines libwayland-client's own entry points
// for these (waylandtracer.cpp), so that every caller in the process, Qt's
// Wayland plugin and libwayland-client itself, comes through them; each one
// records the call and hands it to the library unchanged.
//
// Qt calls them from three threads (the GUI thread, the reader of the
// default queue and that of the frame callbacks' queue), so the records are
// kept apart from the GUI thread's own and merged with them by time when the
// trace is written. On X11 libwayland-client is not loaded and nothing is
// recorded.
namespace waylandtracer {

// Records from now on; the calling thread is the GUI thread.
void start();
// The records so far, as lines of the trace with their times.
std::vector<TraceRecorder::TimedLine> lines();

} // namespace waylandtracer

#endif // LOADBED_PROBE_WAYLANDTRACER_H
