#ifndef LOADBED_PROBE_FIGURECHANGE_H
#define LOADBED_PROBE_FIGURECHANGE_H

#include <QList>
#include <QString>

#include <functional>

namespace probe {

enum class Figure { P50, P98, LateShare, LateP50 };

// A p98 of fewer samples than this in a run is its largest one or two; it
// is shown, not judged.
constexpr int fewestSamplesForP98 = 50;

// A change from one side to the other, with its 95 % interval; NaN where it
// cannot be told (a figure with too few samples on either side).
struct Change
{
    double before;
    double after;
    double change;
    double low;
    double high;
    // The two-sided p-value of the change, as the interval judges it (the
    // larger of the samples' and the between-run test's); and the same after
    // the false-discovery correction over every figure judged in the
    // compare (markChanges()).
    double pValue;
    double adjustedP;
    // How far apart the runs' own figures lie, largest minus smallest, on
    // the side where they lie widest; NaN with one run a side.
    double runSpread;
    // Empty where the interval says whether the figure changed; otherwise
    // why it is shown but not judged.
    QString notJudged;

    Change();
    bool isKnown() const;
    // Counted among the figures of the compare: known and judged.
    bool isJudged() const;
    // Marked: its adjusted p-value below the compare's level.
    bool isSignificant() const;
};


// Where each side has one run only, its spread between runs is not known;
// an interval from its samples alone is widened by what runs of the same
// programs on this machine moved apart: the twin's p50 by 0.1 to 0.3 ms,
// its p98 and the test bed's figures by up to a few ms, the share of late
// samples by up to 15 points.
struct OneRunAllowance
{
    double fraction;     // of the larger of the two figures
    double leastMs;      // for times
    double leastShare;   // for shares
};
constexpr OneRunAllowance oneRunAllowance{0.2, 1.0, 0.15};

// A compared sample: its latency, and the cut over which it waited one
// more block, its own run's (lateCutMs() in figures.h: from the run's load
// as measured and its twin). With the default dispatcher the share of such
// samples and their median are what stays from run to run; the p50 of a
// row falls into one group or the other. A cut of NaN: a run without a
// load, for which "late" means nothing.
struct TimedSample
{
    double latencyMs = 0;
    double lateCutMs = 0;

    bool isLate() const { return latencyMs > lateCutMs; }
};
using TimedSamples = QList<TimedSample>;

using Statistic = std::function<double(const TimedSamples &)>;

// The change of statistic from before to after with a 95 % percentile
// bootstrap interval: both sets of samples are resampled, each on its own,
// as for two independent samples (Efron and Tibshirani, An Introduction to
// the Bootstrap, 1993: section 8.3 for two samples, chapter 13 for the
// percentile interval). It needs no assumption about the shape of the
// distributions, which here are bimodal. A fixed seed makes the same two
// reports give the same intervals.
Change bootstrapChange(const TimedSamples &before, const TimedSamples &after, const Statistic &statistic);

// NaN for a late figure of samples without a cut.
double figureOf(Figure figure, const TimedSamples &samples);

// The change of a figure from the runs of one side to those of the other.
// The figures are those of all the runs' samples pooled; the interval is
// the wider of two: the samples' own (the bootstrap for times, or beyond a
// thousand samples on a side each side's percentileInterval() combined by
// changeInterval(); Newcombe's for shares) and, where a side has several
// runs, the between-run one (betweenRunTest(): Welch's t on each run's own
// figure, centred on the change of their mean), so that what moves from run
// to run does not read as a change. With one run a side, the samples'
// interval widened by oneRunAllowance. Its p-value is the larger of the
// two tests'. A share that is 0 % on every run of both sides cannot move
// and is not judged. Not yet marked: markChanges() does that over the whole
// compare.
Change compareFigure(Figure figure, const QList<TimedSamples> &before, const QList<TimedSamples> &after);

} // namespace probe

#endif // LOADBED_PROBE_FIGURECHANGE_H
