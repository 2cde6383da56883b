/*
 * Reads the trace once and fills two things from it: the load figures of the run's three windows,
 * and the phases of each key and wheel sample.
 */
#include "tracemerge.h"

#include "phases.h"
#include "tracedload.h"

namespace probe {

bool mergeTrace(const QByteArray &text, const TraceExpectation &expected, RunResult *run)
{
    Trace trace;
    QString error;
    if (!readTrace(text, expected, &trace, &error)) {
        run->traceError = error;
        return false;
    }
    run->traceCostPerDeliveryNs = trace.costPerDeliveryNs;
    for (LoadFigures *load : {&run->idle, &run->dialog, &run->wheelStream})
        countTracedLoad(trace, load);
    // The key samples of the scroll bar's inputs are the pointer's.
    const Keys keys = run->configuration.keys;
    // Any keys setting but the two scroll bar ones falls to Key.
    const InputKind keyKind = keys == Keys::ScrollArrows ? InputKind::Click
        : keys == Keys::HandleDrag                       ? InputKind::Motion
                                                         : InputKind::Key;
    for (QList<Sample> *samples : {&run->keySamples, &run->wheelSamples}) {
        // The list's address tells the two apart, so the loop must walk pointers into run, not
        // copies.
        const InputKind kind = samples == &run->keySamples ? keyKind : InputKind::Wheel;
        for (Sample &sample : *samples)
            sample.phases = splitPhases(trace, OutsideTimes{kind, sample.sentNs, sample.damageNs, sample.serverTime});
    }
    return true;
}

} // namespace probe
