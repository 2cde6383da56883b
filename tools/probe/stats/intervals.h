#ifndef LOADBED_PROBE_INTERVALS_H
#define LOADBED_PROBE_INTERVALS_H

#include <QList>

namespace probe {

// A 95 % interval; NaN ends where it cannot be told.
struct Interval
{
    double low;
    double high;

    Interval();
    Interval(double low, double high);
    bool isKnown() const;
    // The smallest interval that holds both; one that is not known yields
    // to the other.
    Interval joined(const Interval &other) const;
};

// The Wilson score interval of a share of successes in trials (Wilson, JASA
// 1927): unlike the bootstrap's or the normal approximation's it does not
// shrink to nothing at 0 % or 100 %, where a share of 60 samples still
// leaves a few percent unseen.
Interval wilsonInterval(int successes, int trials);

// The change of a share from before to after, by Newcombe's hybrid score
// method (Statistics in Medicine 17, 1998, method 10): each side's Wilson
// interval, combined. It keeps its coverage at 0 % and 100 %.
Interval shareChangeInterval(int beforeSuccesses, int beforeTrials, int afterSuccesses, int afterTrials);

// The change from one figure to another of two independent sets of samples,
// from each figure's own interval: the method of variance estimates
// recovery (Zou and Donner, Computational Statistics & Data Analysis 51,
// 2008), of which Newcombe's for shares is one case. Not known where either
// interval is not.
Interval changeInterval(double before, const Interval &beforeInterval, double after, const Interval &afterInterval);

// A distribution-free interval for the percent-th percentile of ascending
// values: the two order statistics between which the percentile lies with
// 95 % probability, whatever the distribution, their ranks from the
// binomial count of values below it (its normal approximation, widened to
// whole ranks). Made for thousands of values, where a bootstrap would sort
// each of its resamples; not known for none.
Interval percentileInterval(const QList<double> &ascending, double percent);

// The upper 97.5 % point of Student's t with the degrees of freedom given,
// rounded down to a whole number of them, which errs to the wider side.
double studentT975(double degreesOfFreedom);

// The two-sided p-value of a change whose 95 % interval is given, by the
// normal approximation of the interval's half that faces zero: the level at
// which an interval of the same method would just reach zero. One rule for
// every interval of the samples (bootstrap, order statistics, Newcombe), so
// that all of a compare's figures can be ranked together; 1 at no change,
// NaN where the interval is not known.
double pValueOf(double change, const Interval &interval);

// The two-sided p-value of Student's t with the degrees of freedom given
// (from the regularized incomplete beta function); NaN for none.
double studentTwoSidedP(double t, double degreesOfFreedom);

// Welch's t on the difference of the means of two sets of per-run figures,
// each side's variance between its runs; the interval and the p-value are
// centred on that difference, the estimator whose error they describe, not
// on the change of the figure of all samples pooled. Where one side has a
// single run, the other's variance stands for both, with its degrees of
// freedom alone (a t of the lone run against the several, which assumes
// the runs of one machine spread alike). Not known where neither side has
// two runs, or the runs agree exactly.
struct BetweenRunTest
{
    double change;
    Interval interval;
    double pValue;

    BetweenRunTest();
};
BetweenRunTest betweenRunTest(const QList<double> &before, const QList<double> &after);

} // namespace probe

#endif // LOADBED_PROBE_INTERVALS_H
