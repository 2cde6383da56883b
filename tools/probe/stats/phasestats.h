#ifndef LOADBED_PROBE_PHASESTATS_H
#define LOADBED_PROBE_PHASESTATS_H

#include "latency.h"
#include "report.h"

#include <QList>
#include <QMap>
#include <QString>

namespace probe {

// The phases of one measure of one traced run: the p50 of each phase over
// the samples that could be split, and the share of them in which a whole
// load-timer slot ran between the input's sending and its handling.
struct PhaseSummary
{
    int samples = 0;
    int split = 0;
    double restOfBlockP50;
    double furtherSlotsP50;
    double handlingP50;
    double paintP50;
    double toDamageP50;
    double wholeSlotShare;  // 0..1
    double slotBeforePaintShare;
    // The split samples by whether the GUI thread took X events in the pass
    // before the input's, and how many of each waited for a whole slot.
    int afterXEvents = 0;
    int afterXEventsWithSlot = 0;
    int afterNone = 0;
    int afterNoneWithSlot = 0;
    // The same by whether the xcb source was ready in the pass the input was
    // sent in, where the trace records the loop's iterations.
    int xcbReady = 0;
    int xcbReadyWithSlot = 0;
    int xcbNotReady = 0;
    int xcbNotReadyWithSlot = 0;
    // Of the split samples: those that waited for a whole slot, by the
    // cause the trace names, and all by what woke their handling's pass.
    QMap<QString, int> waitCauses;
    QMap<QString, int> handlingWakes;
    int resentByBridge = 0;

    PhaseSummary();
};
PhaseSummary summarizePhases(const QList<Sample> &samples);

// The traced program against the untraced test bed of the same build,
// dispatcher and accessibility: key-to-paint p50 and p98 of both.
struct TraceOverhead
{
    const RunResult *traced = nullptr;
    const RunResult *untraced = nullptr;
    LatencySummary tracedKey;
    LatencySummary untracedKey;
    double p50DifferenceMs;
    double p98DifferenceMs;
    // Both runs spread their inputs over the block in one order (one seed),
    // and the wait sets where in the block an input lands; the median
    // difference of the samples paired by their place in that spread leaves
    // out the spread over the block that p50 and p98 of a few dozen samples
    // carry.
    double pairedMedianDifferenceMs;
    int pairs = 0;
    // The recording's own cost per key: deliveries recorded per sample (p50)
    // times the cost of recording one.
    double recordingPerKeyMs;

    TraceOverhead();
};
QList<TraceOverhead> traceOverheads(const Report &report);

// Limit of the overhead check: the paired median difference of traced and
// untraced within this.
constexpr double traceOverheadLimitMs = 0.5;

// The split sample whose latency is the nearest-rank percentile of the
// split ones: a sample that was measured, not a blend of two. nullptr where
// none could be split.
const Sample *splitSampleAt(const QList<Sample> &samples, double percent);

} // namespace probe

#endif // LOADBED_PROBE_PHASESTATS_H
