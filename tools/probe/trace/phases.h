#ifndef LOADBED_PROBE_TRACE_PHASES_H
#define LOADBED_PROBE_TRACE_PHASES_H

#include "samplephases.h"
#include "trace.h"

#include <QtGlobal>

namespace probe {

enum class InputKind { Key, Wheel };

// What the probe saw of one input from outside, on the trace's clock.
struct OutsideTimes
{
    InputKind kind = InputKind::Key;
    qint64 sentNs = 0;
    qint64 damageNs = 0;
    // The key press's X server time, as the server reported it back to the
    // probe; -1 where it did not (wheel steps).
    qint64 serverTime = -1;
};

Phases splitPhases(const Trace &trace, const OutsideTimes &outside);

} // namespace probe

#endif // LOADBED_PROBE_TRACE_PHASES_H
