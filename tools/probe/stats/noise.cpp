/*
 * Decides whether a report's figures are too noisy for small differences to count, and words a
 * warning when spinning loads are about to run with too few free cores. The verdict joins the
 * context's load averages and core count with the widest spread among the pooled repeats, so the
 * runs must be pooled first.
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
    // Dividing by 2.0 keeps the half of an odd core count: with 5 cores the limit is 2.5, so a
    // load of 2.6 counts as busy.
    verdict.busy = context.cores > 0 && !qIsNaN(verdict.highestLoad) && verdict.highestLoad > context.cores / 2.0;
    verdict.widest = widestSpread(pooled);
    verdict.wideSpread = !qIsNaN(verdict.widest.spreadMs) && verdict.widest.spreadMs > wideSpreadMs;
    if (verdict.isNoisy()) {
        verdict.indistinctBelowMs = qIsNaN(verdict.widest.spreadMs)
            ? oneRunAllowance.leastMs
            : std::max(oneRunAllowance.leastMs, verdict.widest.spreadMs);
    }
    return verdict;
}

QString spinWithoutFreeCoresWarning(const ReportContext &context, const QList<Configuration> &configurations,
                                    int runsAtOnce)
{
    const bool spins = std::any_of(configurations.cbegin(), configurations.cend(), [](const Configuration &each) {
        return each.load.kind() == BlockLoad::Kind::Spin;
    });
    if (!spins || !context.loadBefore.isKnown() || context.cores <= 0)
        return QString();
    const double freeCores = context.cores - context.loadBefore.oneMinute;
    // On 8 cores with a load of 5.5, 2.5 cores are free: two runs at once give no warning, three
    // do.
    if (freeCores >= runsAtOnce)
        return QString();
    return QStringLiteral("spinning blocks at %1 runs at a time with %2 of %3 cores free (load average %4): a spin "
                          "that waits for a core shows the machine's load, not its own")
        .arg(runsAtOnce)
        .arg(std::max(freeCores, 0.0), 0, 'f', 1)
        .arg(context.cores)
        .arg(context.loadBefore.oneMinute, 0, 'f', 2);
}

} // namespace probe
