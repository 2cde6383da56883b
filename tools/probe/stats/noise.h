#ifndef LOADBED_PROBE_NOISE_H
#define LOADBED_PROBE_NOISE_H

#include "repeats.h"
#include "report.h"

namespace probe {

// The repeats of a configuration lie wide apart when their p50 or p98 do by
// more than this: the twin's p50 move by 0.1 to 0.3 ms, the test bed's by up
// to about a millisecond on a quiet machine.
constexpr double wideSpreadMs = 1.0;

// Whether the report's figures were taken amid noise that hides small
// differences: the machine busy (a load average over half its cores, before
// or after the runs) or the repeats wide apart. indistinctBelowMs is the
// size below which two such figures cannot be told apart: the widest spread
// of a p50 or p98 between repeats, and at least the least change that a
// comparison of one run a side can judge.
struct NoiseVerdict
{
    bool busy = false;
    double highestLoad;
    int cores = 0;
    bool wideSpread = false;
    WidestSpread widest;
    double indistinctBelowMs;

    NoiseVerdict();
    bool isNoisy() const { return busy || wideSpread; }
};

NoiseVerdict judgeNoise(const ReportContext &context, const QList<PooledConfiguration> &pooled);

// A spinning block holds its core for the whole block, where a sleeping one
// gives it up: runs that wait for a core then measure the machine, not
// their load, and nothing in their figures tells the two apart. The warning
// to give before measuring configurations runsAtOnce at a time on the
// machine of context (its cores and load before); empty where every spin
// has a free core or none spins.
QString spinWithoutFreeCoresWarning(const ReportContext &context, const QList<Configuration> &configurations,
                                    int runsAtOnce);

} // namespace probe

#endif // LOADBED_PROBE_NOISE_H
