#ifndef LOADBED_PROBE_FIGURES_H
#define LOADBED_PROBE_FIGURES_H

#include "latency.h"
#include "loadexpectation.h"
#include "loadscan.h"
#include "noise.h"
#include "phasestats.h"
#include "pooledbehaviours.h"
#include "repeats.h"
#include "report.h"

#include <QList>

namespace probe {

// The run's load as it measured it at rest with the dialog open, the state
// its samples are taken in (LoadExpectation::asMeasured).
BlockLoad measuredLoadOf(const RunResult &run);
// The repeats of a configuration together: the mean of their blocks.
BlockLoad measuredLoadOf(const QList<const RunResult *> &repeats);
// load, its kind and interval, blocking the mean of blocksMs (the blocks of
// its runs as measured); none stays none.
BlockLoad withMeanBlock(const BlockLoad &load, const QList<double> &blocksMs);

// The least a loaded run can show: the mean wait for its block as measured
// (half of it where the thread is always busy) plus the unloaded twin's own
// paint time (its p50) in the same build and dispatcher. NaN for the twin
// itself, which has no load, and where no twin was measured.
double physicalFloorMs(const QList<RunResult> &runs, const RunResult &run, Measure measure);

// Over this a sample of the run waited at least one further whole block:
// its block as measured plus the larger of the twin's p98 and a quarter
// block (LoadExpectation::lateCutMs); without a twin, a quarter block. NaN
// without a load.
double lateCutMs(const QList<RunResult> &runs, const RunResult &run, Measure measure);
// The same from the twin's latencies (none: no twin measured), for a reader
// that keeps latencies only.
double lateCutMs(const RunResult &run, const QList<double> &twinLatencies);
// The twin of the same build, dispatcher and repeat among runs; nullptr
// where none was measured.
const RunResult *twinOf(const QList<RunResult> &runs, const RunResult &run);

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
    double lateCutMs;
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
    BlockLoad measuredLoad;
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
    // The loads of the report's loaded runs as their configurations say
    // them, in the order first met: what the floors and cuts follow.
    QList<BlockLoad> loads;
    // How latency grows with the block, where a scan of lengths was measured.
    QList<ScanLine> scan;
};

} // namespace probe

#endif // LOADBED_PROBE_FIGURES_H
