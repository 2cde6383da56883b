/*
 * Groups a report's runs into configurations that differ only by repeat, then summarizes each
 * group's samples together and measures how far its repeats disagree. poolRepeats() builds the
 * list that the twin lookup and the search for the widest spread work on. The groups hold pointers
 * to the report's runs, so the report must outlive them and its run list must not change
 * meanwhile.
 */
#include "repeats.h"

#include "comparison.h"
#include "figures.h"

#include <QtNumeric>

#include <algorithm>

namespace probe {

namespace {

// Largest minus smallest of the figure over the repeats that have it.
double spreadOf(const QList<LatencySummary> &summaries, double LatencySummary::*figure)
{
    QList<double> values;
    for (const LatencySummary &summary : summaries) {
        // A repeat without samples has no figure to compare. For p50 values of 4.1, 4.6 and 4.3 ms
        // the spread is 0.5 ms; a single value gives NaN, since 0 would read as perfect agreement.
        if (!summary.isEmpty())
            values << summary.*figure;
    }
    if (values.size() < 2)
        return qQNaN();
    const auto [smallest, largest] = std::minmax_element(values.cbegin(), values.cend());
    return *largest - *smallest;
}

PooledMeasure poolMeasure(const QList<const RunResult *> &runs, Measure measure)
{
    PooledMeasure pooled;
    QList<double> all;
    QList<LatencySummary> each;
    for (const RunResult *run : runs) {
        const QList<double> values = latencies(samplesOf(*run, measure));
        all << values;
        each << summarize(values);
    }
    // The pooled percentiles come from all samples at once, not from an average of the repeats'
    // percentiles, so a repeat with more samples weighs more.
    pooled.latency = summarize(all);
    // In the spread, count holds the number of repeats that have samples, not a number of samples;
    // widestSpread() divides by it.
    pooled.spread.count = int(std::count_if(each.cbegin(), each.cend(),
                                            [](const LatencySummary &summary) { return !summary.isEmpty(); }));
    pooled.spread.p50 = spreadOf(each, &LatencySummary::p50);
    pooled.spread.p75 = spreadOf(each, &LatencySummary::p75);
    pooled.spread.p98 = spreadOf(each, &LatencySummary::p98);
    pooled.spread.max = spreadOf(each, &LatencySummary::max);
    return pooled;
}

} // namespace

PooledMeasure::PooledMeasure()
    : floorMs(qQNaN())
{
}

WidestSpread::WidestSpread()
    : spreadMs(qQNaN())
{
}

QList<PooledConfiguration> poolRepeats(const Report &report)
{
    QList<PooledConfiguration> pooled;
    for (const RunResult &run : report.runs) {
        const auto found = std::find_if(pooled.begin(), pooled.end(), [&run](const PooledConfiguration &other) {
            return other.configuration.withoutRepeat() == run.configuration.withoutRepeat();
        });
        if (found != pooled.end()) {
            found->runs << &run;
            // The group takes the first version that is not empty, as its first repeat may lack
            // one.
            if (found->qtVersion.isEmpty())
                found->qtVersion = run.qtVersion;
            continue;
        }
        PooledConfiguration configuration;
        configuration.configuration = run.configuration;
        configuration.qtVersion = run.qtVersion;
        configuration.runs << &run;
        pooled << configuration;
    }
    for (PooledConfiguration &configuration : pooled) {
        configuration.key = poolMeasure(configuration.runs, Measure::Key);
        configuration.wheel = poolMeasure(configuration.runs, Measure::Wheel);
    }
    // The floors need a pass of their own: a twin may stand later in the list than the
    // configurations it serves, and its p50 must be pooled before it is read. A twin, or a
    // configuration without one, keeps a NaN floor.
    for (PooledConfiguration &configuration : pooled) {
        if (const PooledConfiguration *twin = pooledTwinOf(pooled, configuration.configuration)) {
            const LoadExpectation expected(measuredLoadOf(configuration.runs));
            configuration.key.floorMs = expected.floorMs(twin->key.latency.p50);
            configuration.wheel.floorMs = expected.floorMs(twin->wheel.latency.p50);
        }
    }
    return pooled;
}

const PooledConfiguration *pooledTwinOf(const QList<PooledConfiguration> &pooled, const Configuration &configuration)
{
    if (configuration.program == Program::Twin)
        return nullptr;
    // The repeat is dropped on both sides of the comparison, so any repeat of a configuration
    // finds the one pooled twin. The pointer returned is into pooled and holds only while that
    // list is unchanged.
    const Configuration twin = configuration.withoutRepeat().twin();
    for (const PooledConfiguration &other : pooled) {
        if (other.configuration.withoutRepeat() == twin)
            return &other;
    }
    return nullptr;
}

WidestSpread widestSpread(const QList<PooledConfiguration> &pooled)
{
    WidestSpread widest;
    for (const PooledConfiguration &configuration : pooled) {
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PooledMeasure &pooledMeasure = configuration.of(measure);
            // At least 1, so that a measure without samples in any repeat does not divide by zero.
            const int repeats = std::max(pooledMeasure.spread.count, 1);
            // This is the average per repeat, rounded down: 100 samples over 3 repeats count as 33
            // each.
            const bool judgesP98 = pooledMeasure.latency.count / repeats >= fewestSamplesForP98;
            for (const auto &[figure, spread] :
                 {std::pair{QStringLiteral("p50"), pooledMeasure.spread.p50},
                  std::pair{QStringLiteral("p98"), judgesP98 ? pooledMeasure.spread.p98 : qQNaN()}}) {
                // A comparison with NaN is false, so the first known spread has to be let in
                // explicitly. On a tie the earlier one stays, as only a larger spread replaces it.
                if (!qIsNaN(spread) && (qIsNaN(widest.spreadMs) || spread > widest.spreadMs)) {
                    widest.spreadMs = spread;
                    widest.figure = figure;
                    widest.configuration = configuration.configuration.label()
                        + (measure == Measure::Key ? QStringLiteral(" key") : QStringLiteral(" wheel"));
                }
            }
        }
    }
    return widest;
}

} // namespace probe
