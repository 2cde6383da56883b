/*
 * Turns the runs of a report into the figures shown for them: latency summaries, the floor and
 * late cut of each run, and what the probing itself costs. A run's load is taken as its own dialog
 * measured it, and its twin is looked up in the same list of runs; the twin's p50 leads to the
 * floor, its p98 to the late cut. ReportFigures works all of it out on construction and keeps the
 * addresses of the report's runs, so that list must stay in place while they are used.
 */
#include "figures.h"

#include <QtNumeric>

#include <numeric>

namespace probe {

namespace {

MeasureFigures measureFigures(const Report &report, const RunResult &run, Measure measure)
{
    MeasureFigures figures;
    const QList<Sample> &samples = samplesOf(run, measure);
    figures.latency = summarize(latencies(samples));
    figures.floorMs = physicalFloorMs(report.runs, run, measure);
    figures.lateCutMs = lateCutMs(report.runs, run, measure);
    // For other programs the phases and both splits keep their default values.
    if (run.configuration.program == Program::Traced) {
        figures.phases = summarizePhases(samples);
        figures.splitAtP50 = splitSampleAt(samples, 50);
        figures.splitAtP98 = splitSampleAt(samples, 98);
    }
    return figures;
}

} // namespace

// The first match wins and null means no twin; the pointer is into the caller's list and lasts no
// longer than it.
const RunResult *twinOf(const QList<RunResult> &runs, const RunResult &run)
{
    const Configuration twin = run.configuration.twin();
    for (const RunResult &other : runs) {
        if (other.configuration == twin)
            return &other;
    }
    return nullptr;
}

BlockLoad measuredLoadOf(const RunResult &run)
{
    return LoadExpectation::asMeasured(run.configuration.load, run.dialog);
}

// Kind and interval come from the first repeat alone, so the repeats must share one configuration.
BlockLoad measuredLoadOf(const QList<const RunResult *> &repeats)
{
    if (repeats.isEmpty())
        return BlockLoad::none();
    QList<double> blocksMs;
    for (const RunResult *repeat : repeats)
        blocksMs << measuredLoadOf(*repeat).blockMs();
    return withMeanBlock(repeats.constFirst()->configuration.load, blocksMs);
}

BlockLoad withMeanBlock(const BlockLoad &load, const QList<double> &blocksMs)
{
    // An empty list would otherwise divide by zero.
    if (load.isNone() || blocksMs.isEmpty())
        return load;
    // Each run weighs the same whatever its sample count: blocks of 10 and 13 ms give 11.5 ms.
    return BlockLoad(load.kind(), std::accumulate(blocksMs.cbegin(), blocksMs.cend(), 0.0) / double(blocksMs.size()),
                     load.intervalMs());
}

double physicalFloorMs(const QList<RunResult> &runs, const RunResult &run, Measure measure)
{
    const RunResult *twin = twinOf(runs, run);
    if (!twin)
        return qQNaN();
    return LoadExpectation(measuredLoadOf(run)).floorMs(summarize(latencies(samplesOf(*twin, measure))).p50);
}

double lateCutMs(const QList<RunResult> &runs, const RunResult &run, Measure measure)
{
    const RunResult *twin = twinOf(runs, run);
    return lateCutMs(run, twin ? latencies(samplesOf(*twin, measure)) : QList<double>());
}

double lateCutMs(const RunResult &run, const QList<double> &twinLatencies)
{
    return LoadExpectation(measuredLoadOf(run)).lateCutMs(summarize(twinLatencies).p98);
}

Overhead::Overhead()
    : roundTripP50Ms(qQNaN()), echoP50Ms(qQNaN()), probeMinusServerMeanMs(qQNaN()),
      waylandRoundTripP50Ms(qQNaN()), probeMinusCompositorMeanMs(qQNaN())
{
}

Overhead estimateOverhead(const Report &report)
{
    Overhead overhead;
    overhead.roundTripP50Ms = summarize(report.roundTripMs).p50;
    overhead.waylandRoundTripP50Ms = summarize(report.waylandRoundTripMs).p50;
    QList<double> echoes;
    double differenceSum = 0;
    double compositorDifferenceSum = 0;
    for (const RunResult &run : report.runs) {
        if (run.configuration.platform == Platform::Wayland) {
            for (const Sample &sample : run.keySamples) {
                compositorDifferenceSum += sample.latencyMs - sample.serverLatencyMs;
                ++overhead.waylandKeySamples;
            }
            // Keeps Wayland samples out of the echoes and the server mean, which have their own
            // sum and count.
            continue;
        }
        for (const Sample &sample : run.keySamples) {
            if (!qIsNaN(sample.echoMs))
                echoes << sample.echoMs;
            // One NaN would spoil the whole sum. Sum and count advance together: differences of
            // 0.2 and 0.4 ms beside a sample without a server time give 0.6 / 2 = 0.3 ms.
            if (!qIsNaN(sample.serverLatencyMs)) {
                differenceSum += sample.latencyMs - sample.serverLatencyMs;
                ++overhead.keySamples;
            }
        }
    }
    overhead.echoP50Ms = summarize(echoes).p50;
    if (overhead.keySamples > 0)
        overhead.probeMinusServerMeanMs = differenceSum / overhead.keySamples;
    if (overhead.waylandKeySamples > 0)
        overhead.probeMinusCompositorMeanMs = compositorDifferenceSum / overhead.waylandKeySamples;
    return overhead;
}

MeasureFigures::MeasureFigures()
    : floorMs(qQNaN()), lateCutMs(qQNaN())
{
}

// Noise, behaviours and scan read the pooled member, so it must be declared before them in the
// class.
ReportFigures::ReportFigures(const Report &report)
    : report(report), pooled(poolRepeats(report)), noise(judgeNoise(report.context, pooled)),
      overhead(estimateOverhead(report)),
      traceOverheads(probe::traceOverheads(report)), behaviours(poolBehaviours(pooled)),
      scan(scanLines(report, pooled))
{
    runs.reserve(report.runs.size());
    for (const RunResult &run : report.runs) {
        // Keeps each distinct load once, in order of first appearance.
        if (!run.configuration.load.isNone() && !loads.contains(run.configuration.load))
            loads << run.configuration.load;
    }
    for (const RunResult &run : report.runs)
        runs << RunFigures{&run, measuredLoadOf(run), measureFigures(report, run, Measure::Key),
                           measureFigures(report, run, Measure::Wheel)};
}

} // namespace probe
