#ifndef LOADBED_PROBE_TRACE_PHASES_H
#define LOADBED_PROBE_TRACE_PHASES_H

#include "samplephases.h"
#include "trace.h"

#include <QtGlobal>

namespace probe {

// The input a sample sent, as the traced program takes it: a key, a wheel
// step, a click of the left button, a motion with it held.
enum class InputKind { Key, Wheel, Click, Motion };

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
