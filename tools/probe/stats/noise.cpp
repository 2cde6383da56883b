/*
 * Judges from the load averages and the spread between repeats whether a report is noisy, and if
 * so how large a difference must be to count.
 */
#include "noise.h"

#include "comparison.h"

#include <QtNumeric>

#include <algorithm>

namespace probe {

NoiseVerdict::NoiseVerdict()
    : highestLoad(qQNaN()), indistinctBelowMs(qQNaN())
{
}

NoiseVerdict judgeNoise(const ReportContext &context, const QList<PooledConfiguration> &pooled)
{
    NoiseVerdict verdict;
    verdict.cores = context.cores;
    for (const LoadAverage &load : {context.loadBefore, context.loadAfter}) {
        if (load.isKnown() && (qIsNaN(verdict.highestLoad) || load.oneMinute > verdict.highestLoad))
            verdict.highestLoad = load.oneMinute;
    }
    // With 8 cores a load of 4.0 is not busy, 4.1 is; an unknown load or core count is not either.
    verdict.busy = context.cores > 0 && !qIsNaN(verdict.highestLoad) && verdict.highestLoad > context.cores / 2.0;
    verdict.widest = widestSpread(pooled);
    verdict.wideSpread = !qIsNaN(verdict.widest.p50SpreadMs) && verdict.widest.p50SpreadMs > wideSpreadMs;
    if (verdict.isNoisy()) {
        // A busy machine without a known spread gets the 1.0 ms allowance; a spread of 2.3 ms
        // raises it to 2.3. A quiet report keeps NaN.
        verdict.indistinctBelowMs = qIsNaN(verdict.widest.p50SpreadMs)
            ? oneRunAllowance.leastMs
            : std::max(oneRunAllowance.leastMs, verdict.widest.p50SpreadMs);
    }
    return verdict;
}

} // namespace probe
