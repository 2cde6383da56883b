/*
 * Condenses the phases of traced samples into medians, shares and counts, and sets each traced run
 * against its untraced partner to show what tracing costs. Medians come from summarize(), while
 * the pairing of runs and the pick of a single sample sort pointers to the samples instead of
 * copies. Those pointers, and the run pointers in the overheads, reach into the caller's data,
 * which must stay alive and unchanged while they are used.
 */
#include "phasestats.h"

#include "latency.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace probe {

PhaseSummary::PhaseSummary()
    : restOfBlockP50(qQNaN()),
      furtherSlotsP50(qQNaN()),
      handlingP50(qQNaN()),
      paintP50(qQNaN()),
      toDamageP50(qQNaN()),
      wholeSlotShare(qQNaN()),
      slotBeforePaintShare(qQNaN())
{
}

PhaseSummary summarizePhases(const QList<Sample> &samples)
{
    PhaseSummary summary;
    summary.samples = int(samples.size());
    QList<double> rest, further, handling, paint, toDamage;
    int withWholeSlot = 0;
    int withSlotBeforePaint = 0;
    for (const Sample &sample : samples) {
        const Phases &phases = sample.phases;
        // A sample that could not be split still counts in samples but in nothing below, so every
        // share here is a share of split, not of samples.
        if (!phases.isSplit())
            continue;
        ++summary.split;
        rest << phases.restOfBlockMs;
        further << phases.furtherSlotsMs;
        handling << phases.handlingMs;
        paint << phases.paintMs;
        toDamage << phases.toDamageMs;
        if (phases.wholeSlotsBeforeHandling > 0)
            ++withWholeSlot;
        if (phases.slotsBetweenHandlingAndPaint > 0)
            ++withSlotBeforePaint;
        const bool waited = phases.wholeSlotsBeforeHandling > 0;
        // A negative count falls into neither group, so afterXEvents and afterNone together can be
        // less than split. The readiness below works the same way: only 1 and 0 are counted.
        if (phases.xEventsInPassBefore > 0) {
            ++summary.afterXEvents;
            summary.afterXEventsWithSlot += waited ? 1 : 0;
        } else if (phases.xEventsInPassBefore == 0) {
            ++summary.afterNone;
            summary.afterNoneWithSlot += waited ? 1 : 0;
        }
        if (phases.xcbReadyInPass == 1) {
            ++summary.xcbReady;
            summary.xcbReadyWithSlot += waited ? 1 : 0;
        } else if (phases.xcbReadyInPass == 0) {
            ++summary.xcbNotReady;
            summary.xcbNotReadyWithSlot += waited ? 1 : 0;
        }
        // Each waiting sample adds one entry, named or not, so the counts in waitCauses add up to
        // the samples with a whole slot. An empty handlingWake is left out instead, and those
        // counts can fall short of split.
        if (waited)
            ++summary.waitCauses[phases.waitCause.isEmpty() ? QStringLiteral("not named") : phases.waitCause];
        if (!phases.handlingWake.isEmpty())
            ++summary.handlingWakes[phases.handlingWake];
        summary.resentByBridge += phases.keyResentByBridge ? 1 : 0;
    }
    // Without a split sample the medians and shares keep the NaN of the constructor, which tells
    // "not measured" from a real zero.
    if (summary.split == 0)
        return summary;
    summary.restOfBlockP50 = summarize(rest).p50;
    summary.furtherSlotsP50 = summarize(further).p50;
    summary.handlingP50 = summarize(handling).p50;
    summary.paintP50 = summarize(paint).p50;
    summary.toDamageP50 = summarize(toDamage).p50;
    // With 20 split samples of which 5 waited for a whole slot, the share is 0.25.
    summary.wholeSlotShare = double(withWholeSlot) / summary.split;
    summary.slotBeforePaintShare = double(withSlotBeforePaint) / summary.split;
    return summary;
}

TraceOverhead::TraceOverhead()
    : p50DifferenceMs(qQNaN()),
      p98DifferenceMs(qQNaN()),
      pairedMedianDifferenceMs(qQNaN()),
      recordingPerKeyMs(qQNaN())
{
}

namespace {

// The waits spread the inputs evenly over a little more than the block as
// each run measured it, which under a slow build or a busy machine differs
// between two runs of one load: the same place in the spread is the same
// rank of wait, not the same wait.
QList<const Sample *> byWait(const QList<Sample> &samples)
{
    QList<const Sample *> sorted;
    for (const Sample &sample : samples)
        sorted << &sample;
    // The stable sort keeps samples of equal wait in the order they have in the run, so ties pair
    // up the same way each time.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Sample *a, const Sample *b) { return a->waitMs < b->waitMs; });
    return sorted;
}

} // namespace

QList<TraceOverhead> traceOverheads(const Report &report)
{
    QList<TraceOverhead> overheads;
    for (const RunResult &run : report.runs) {
        if (run.configuration.program != Program::Traced)
            continue;
        TraceOverhead overhead;
        overhead.traced = &run;
        const Configuration untraced = run.configuration.untraced();
        // The search runs to the end of the list, so where several runs match, the last one is the
        // partner. Without a match the differences stay NaN and pairs stays 0, but the overhead is
        // still listed with its recording cost.
        for (const RunResult &other : report.runs) {
            if (other.configuration == untraced)
                overhead.untraced = &other;
        }
        if (overhead.untraced) {
            overhead.tracedKey = summarize(latencies(run.keySamples));
            overhead.untracedKey = summarize(latencies(overhead.untraced->keySamples));
            overhead.p50DifferenceMs = overhead.tracedKey.p50 - overhead.untracedKey.p50;
            overhead.p98DifferenceMs = overhead.tracedKey.p98 - overhead.untracedKey.p98;
            QList<double> differences;
            const QList<const Sample *> traced = byWait(run.keySamples);
            const QList<const Sample *> untraced = byWait(overhead.untraced->keySamples);
            // Equal ranks stand for the same place in the spread only when both runs have equally
            // many samples; otherwise no pairs are formed.
            if (traced.size() == untraced.size()) {
                for (qsizetype i = 0; i < traced.size(); ++i)
                    differences << traced.at(i)->latencyMs - untraced.at(i)->latencyMs;
            }
            overhead.pairs = int(differences.size());
            overhead.pairedMedianDifferenceMs = summarize(differences).p50;
        }
        QList<double> deliveries;
        for (const Sample &sample : run.keySamples) {
            if (sample.phases.traced)
                deliveries << sample.phases.deliveries;
        }
        // Nanoseconds become milliseconds: a median of 40 deliveries at 500 ns each gives 20000
        // ns, or 0.02 ms per key.
        overhead.recordingPerKeyMs = summarize(deliveries).p50 * run.traceCostPerDeliveryNs / 1e6;
        overheads << overhead;
    }
    return overheads;
}

const Sample *splitSampleAt(const QList<Sample> &samples, double percent)
{
    QList<const Sample *> split;
    for (const Sample &sample : samples) {
        if (sample.phases.isSplit())
            split << &sample;
    }
    if (split.isEmpty())
        return nullptr;
    std::sort(split.begin(), split.end(),
              [](const Sample *a, const Sample *b) { return a->latencyMs < b->latencyMs; });
    // Ranks count from 1. For 5 split samples the 50th percentile is 2.5, rounded up to rank 3,
    // the middle one; percent 0 is lifted to rank 1. A percent above 100 would give a rank past
    // the end, so callers must stay within 100.
    const int rank = std::max(1, int(std::ceil(percent / 100.0 * split.size())));
    return split.at(rank - 1);
}

} // namespace probe
