#ifndef LOADBED_PROBE_FIGURES_H
#define LOADBED_PROBE_FIGURES_H

#include "latency.h"
#include "loadscan.h"
#include "noise.h"
#include "phasestats.h"
#include "pooledbehaviours.h"
#include "repeats.h"
#include "report.h"

#include <QList>

namespace probe {

// Waiting out half a 10 ms block on average.
constexpr double halfBlockMs = 5.0;

// The least a loaded run can show: half a block plus the unloaded twin's own
// paint time (its p50) in the same build and dispatcher. NaN for the twin
// itself and where no twin was measured.
double physicalFloorMs(const QList<RunResult> &runs, const RunResult &run, Measure measure);

// What the probe adds to a key sample, estimated two ways: the p50 of the
// echo (input sent to input reported back) and the mean of the probe's
// latency minus the server's, whose whole-millisecond clock averages out over
// many samples. NaN when no key was timed. On Wayland, the mean of the time
// the probe saw each key's frame after the compositor's own stamp of its
// commit, on the same monotonic clock.
struct Overhead
{
    double roundTripP50Ms;
    double echoP50Ms;
    double probeMinusServerMeanMs;
    int keySamples = 0;
    double waylandRoundTripP50Ms;
    double probeMinusCompositorMeanMs;
    int waylandKeySamples = 0;

    Overhead();
};
Overhead estimateOverhead(const Report &report);

// The figures of one measure of one run.
struct MeasureFigures
{
    LatencySummary latency;
    double floorMs;
    // Traced runs only: where the time went, and the split samples at p50
    // and p98 of the split ones (nullptr where none could be split).
    PhaseSummary phases;
    const Sample *splitAtP50 = nullptr;
    const Sample *splitAtP98 = nullptr;

    MeasureFigures();
};

struct RunFigures
{
    const RunResult *run = nullptr;
    MeasureFigures key;
    MeasureFigures wheel;

    const MeasureFigures &of(Measure measure) const { return measure == Measure::Key ? key : wheel; }
};

// Every derived figure of a report, computed once for all that write it.
// It refers to the report, which must outlive it.
struct ReportFigures
{
    // cppcheck-suppress noExplicitConstructor ; a writer handed a report as it is computes its figures once
    ReportFigures(const Report &report);

    const Report &report;
    QList<RunFigures> runs;  // in the order of report.runs
    QList<PooledConfiguration> pooled;  // each configuration over its repeats
    NoiseVerdict noise;
    Overhead overhead;
    QList<TraceOverhead> traceOverheads;
    QList<PooledBehaviour> behaviours;
    // How latency grows with the block, where a scan of lengths was measured.
    QList<ScanLine> scan;
};

} // namespace probe

#endif // LOADBED_PROBE_FIGURES_H
