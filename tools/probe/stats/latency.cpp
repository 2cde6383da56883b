/*
 * Reduces latencies to a count, three percentiles and the maximum; summarize sorts its own copy
 * first, because nearestRankPercentile reads by position and relies on ascending order.
 */
#include "latency.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace probe {

LatencySummary::LatencySummary()
    : p50(qQNaN()), p75(qQNaN()), p98(qQNaN()), max(qQNaN())
{
}

double nearestRankPercentile(const QList<double> &ascending, double percent)
{
    if (ascending.isEmpty())
        return qQNaN();
    const auto count = ascending.size();
    // The small epsilon keeps 0.98 * 50 = 49 from becoming rank 50 through
    // the rounding of the product.
    auto rank = static_cast<qsizetype>(std::ceil(percent / 100.0 * double(count) - 1e-9));
    // Ranks count from 1, and 0 percent would otherwise give rank 0. Of 60 samples, p98 is rank 59
    // (58.8 rounded up), the second largest.
    rank = std::clamp<qsizetype>(rank, 1, count);
    return ascending.at(rank - 1);
}

LatencySummary summarize(QList<double> samples)
{
    LatencySummary summary;
    if (samples.isEmpty())
        return summary;
    std::sort(samples.begin(), samples.end());
    summary.count = int(samples.size());
    summary.p50 = nearestRankPercentile(samples, 50);
    summary.p75 = nearestRankPercentile(samples, 75);
    summary.p98 = nearestRankPercentile(samples, 98);
    summary.max = samples.last();
    return summary;
}

} // namespace probe
