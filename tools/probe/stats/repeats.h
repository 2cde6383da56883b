#ifndef LOADBED_PROBE_REPEATS_H
#define LOADBED_PROBE_REPEATS_H

#include "latency.h"
#include "report.h"

#include <QList>
#include <QString>

namespace probe {

// One measure of a configuration over all its repeats: the summary of every
// sample of every repeat taken together, and for each figure how far the
// repeats' own figures lie apart (largest minus smallest; NaN with fewer
// than two repeats that have samples).
struct PooledMeasure
{
    LatencySummary latency;
    LatencySummary spread;
    double floorMs;

    PooledMeasure();
};

struct PooledConfiguration
{
    Configuration configuration;  // as its first repeat has it
    QString qtVersion;
    QList<const RunResult *> runs;  // its repeats, in the order taken
    PooledMeasure key;
    PooledMeasure wheel;

    const PooledMeasure &of(Measure measure) const { return measure == Measure::Key ? key : wheel; }
};

// The runs of the report grouped by configuration, in the order of their
// first repeats; the floor from the twin pooled the same way.
QList<PooledConfiguration> poolRepeats(const Report &report);
// The unloaded partner of a configuration among the pooled ones, whose
// latencies are its floor's; nullptr for a twin and where none was measured.
const PooledConfiguration *pooledTwinOf(const QList<PooledConfiguration> &pooled, const Configuration &configuration);

// The figure, p50 or p98, that moved the most between the repeats of a
// configuration, and by how much; NaN where nothing was repeated. A p98
// counts where each repeat has enough samples for it to be more than its
// largest one or two (fewestSamplesForP98).
struct WidestSpread
{
    QString configuration;
    QString figure;  // "p50", "p98"
    double spreadMs;

    WidestSpread();
};
WidestSpread widestSpread(const QList<PooledConfiguration> &pooled);

} // namespace probe

#endif // LOADBED_PROBE_REPEATS_H
