#ifndef LOADBED_PROBE_LATENCY_H
#define LOADBED_PROBE_LATENCY_H

#include <QList>

namespace probe {

// The order statistics that latency tools and web vitals report. A summary of
// no samples has count 0 and NaN figures, so that a table can tell "not
// measured" from a measured zero.
struct LatencySummary
{
    int count = 0;
    double p50;
    double p75;
    double p98;
    double max;

    LatencySummary();
    bool isEmpty() const { return count == 0; }
};

// Nearest-rank percentile of ascending samples: the smallest sample such that
// at least percent of all samples are at or below it. It always returns a
// value that was measured, never an interpolation between two.
double nearestRankPercentile(const QList<double> &ascending, double percent);

LatencySummary summarize(QList<double> samples);

} // namespace probe

#endif // LOADBED_PROBE_LATENCY_H
