#ifndef LOADBED_PROBE_WAYLANDPHASES_H
#define LOADBED_PROBE_WAYLANDPHASES_H

#include "samplephases.h"
#include "trace.h"

#include <QtGlobal>

namespace probe {

// The dispatch of the connection's events that brought the input handled at
// handlingBeginNs (the GUI thread's last one with events before it), and the
// read of the socket that took them, the first to return after the input was
// sent. Returns the dispatch's begin, or -1 where the GUI thread dispatched
// nothing in between.
qint64 markWaylandInput(const Trace &trace, qint64 sentNs, qint64 handlingBeginNs, Phases *phases);

// The commit the GUI thread queued after the paint ended at paintEndNs and
// the first flush, by any thread, that wrote requests after it. Says in
// phases->problem what is missing.
void splitWaylandFrame(const Trace &trace, qint64 sentNs, qint64 paintEndNs, qint64 frameNs, Phases *phases);

} // namespace probe

#endif // LOADBED_PROBE_WAYLANDPHASES_H
