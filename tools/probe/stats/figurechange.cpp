#include "figurechange.h"

#include "falsediscovery.h"
#include "intervals.h"
#include "latency.h"

#include <QtNumeric>

#include <algorithm>
#include <random>
#include <utility>

namespace probe {

namespace {

constexpr int resamples = 2000;
constexpr quint32 bootstrapSeed = 20240521;
// Beyond this many samples on a side the bootstrap, which sorts each of its
// resamples, would take seconds per figure, and minutes for reports of
// hundreds of thousands of samples. The order statistics' interval assumes
// no more of the distribution, and that many samples make its binomial
// ranks as good as the bootstrap's percentiles.
constexpr qsizetype mostBootstrappedSamples = 1000;
// A median of fewer late samples than this on either side says nothing.
constexpr int fewestLateSamples = 5;

TimedSamples resampled(const TimedSamples &samples, std::mt19937 &generator)
{
    std::uniform_int_distribution<qsizetype> pick(0, samples.size() - 1);
    TimedSamples drawn;
    drawn.reserve(samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i)
        drawn << samples.at(pick(generator));
    return drawn;
}

double percentileOf(QList<double> values, double percent)
{
    std::sort(values.begin(), values.end());
    return nearestRankPercentile(values, percent);
}

QList<double> latenciesOf(const TimedSamples &samples)
{
    QList<double> values;
    values.reserve(samples.size());
    for (const TimedSample &sample : samples)
        values << sample.latencyMs;
    return values;
}

// Every sample has a cut: each of a loaded run.
bool haveLateCuts(const TimedSamples &samples)
{
    return std::none_of(samples.cbegin(), samples.cend(),
                        [](const TimedSample &sample) { return qIsNaN(sample.lateCutMs); });
}

QList<double> lateOnes(const TimedSamples &samples)
{
    QList<double> late;
    for (const TimedSample &sample : samples) {
        if (sample.isLate())
            late << sample.latencyMs;
    }
    return late;
}

TimedSamples pooled(const QList<TimedSamples> &runs)
{
    TimedSamples all;
    for (const TimedSamples &run : runs)
        all << run;
    return all;
}

// Each run's own figure, where it has one.
QList<double> figuresOfRuns(Figure figure, const QList<TimedSamples> &runs)
{
    QList<double> figures;
    for (const TimedSamples &run : runs) {
        const double value = figureOf(figure, run);
        if (!qIsNaN(value))
            figures << value;
    }
    return figures;
}

int lateCount(const TimedSamples &samples)
{
    return int(lateOnes(samples).size());
}

// A percentile figure and its distribution-free interval, from one sort.
std::pair<double, Interval> percentileWithInterval(Figure figure, const TimedSamples &samples)
{
    if (figure == Figure::LateP50 && !haveLateCuts(samples))
        return {qQNaN(), Interval()};
    QList<double> ascending = figure == Figure::LateP50 ? lateOnes(samples) : latenciesOf(samples);
    if (ascending.isEmpty() || (figure == Figure::LateP50 && ascending.size() < fewestLateSamples))
        return {qQNaN(), Interval()};
    std::sort(ascending.begin(), ascending.end());
    const double percent = figure == Figure::P98 ? 98 : 50;
    return {nearestRankPercentile(ascending, percent), percentileInterval(ascending, percent)};
}

Interval samplesInterval(Figure figure, const TimedSamples &before, const TimedSamples &after)
{
    if (figure == Figure::LateShare)
        return shareChangeInterval(lateCount(before), int(before.size()), lateCount(after), int(after.size()));
    if (std::max(before.size(), after.size()) > mostBootstrappedSamples) {
        const auto [beforeFigure, beforeInterval] = percentileWithInterval(figure, before);
        const auto [afterFigure, afterInterval] = percentileWithInterval(figure, after);
        return changeInterval(beforeFigure, beforeInterval, afterFigure, afterInterval);
    }
    const Change bootstrapped = bootstrapChange(before, after, [figure](const TimedSamples &samples) {
        return figureOf(figure, samples);
    });
    return Interval(bootstrapped.low, bootstrapped.high);
}

bool hasFewerSamplesThan(const QList<TimedSamples> &runs, int fewest)
{
    return std::any_of(runs.cbegin(), runs.cend(), [fewest](const TimedSamples &run) { return run.size() < fewest; });
}

} // namespace

Change::Change()
    : before(qQNaN()), after(qQNaN()), change(qQNaN()), low(qQNaN()), high(qQNaN()), pValue(qQNaN()),
      adjustedP(qQNaN()), runSpread(qQNaN())
{
}

bool Change::isKnown() const
{
    return !qIsNaN(low) && !qIsNaN(high);
}

bool Change::isJudged() const
{
    return notJudged.isEmpty() && isKnown() && !qIsNaN(pValue);
}

bool Change::isSignificant() const
{
    return isJudged() && adjustedP <= falseDiscoveryRate;
}

double figureOf(Figure figure, const TimedSamples &samples)
{
    if (samples.isEmpty())
        return qQNaN();
    if ((figure == Figure::LateShare || figure == Figure::LateP50) && !haveLateCuts(samples))
        return qQNaN();
    switch (figure) {
    case Figure::P50:
        return percentileOf(latenciesOf(samples), 50);
    case Figure::P98:
        return percentileOf(latenciesOf(samples), 98);
    case Figure::LateShare:
        return double(lateCount(samples)) / double(samples.size());
    case Figure::LateP50: {
        const QList<double> late = lateOnes(samples);
        return late.size() < fewestLateSamples ? qQNaN() : percentileOf(late, 50);
    }
    }
    return qQNaN();
}

Change bootstrapChange(const TimedSamples &before, const TimedSamples &after, const Statistic &statistic)
{
    Change result;
    result.before = statistic(before);
    result.after = statistic(after);
    result.change = result.after - result.before;
    if (qIsNaN(result.change))
        return result;
    std::mt19937 generator(bootstrapSeed);
    QList<double> changes;
    changes.reserve(resamples);
    for (int i = 0; i < resamples; ++i) {
        const double change = statistic(resampled(after, generator)) - statistic(resampled(before, generator));
        if (!qIsNaN(change))
            changes << change;
    }
    // A figure that most resamples cannot even compute (a late median with
    // the late samples drawn too rarely) has no interval worth printing.
    if (changes.size() < resamples * 9 / 10)
        return result;
    std::sort(changes.begin(), changes.end());
    result.low = nearestRankPercentile(changes, 2.5);
    result.high = nearestRankPercentile(changes, 97.5);
    return result;
}

Change compareFigure(Figure figure, const QList<TimedSamples> &before, const QList<TimedSamples> &after)
{
    Change result;
    const TimedSamples allBefore = pooled(before);
    const TimedSamples allAfter = pooled(after);
    result.before = figureOf(figure, allBefore);
    result.after = figureOf(figure, allAfter);
    result.change = result.after - result.before;
    if (qIsNaN(result.change))
        return result;
    if (figure == Figure::P98 && (hasFewerSamplesThan(before, fewestSamplesForP98)
                                  || hasFewerSamplesThan(after, fewestSamplesForP98))) {
        result.notJudged = QStringLiteral("n < %1").arg(fewestSamplesForP98);
        return result;
    }
    // None late on either side, or all: a share that no sample put on the
    // other side of the cut says nothing, and counted among the figures it
    // would only dilute the correction.
    if (figure == Figure::LateShare && result.before == result.after && (result.before == 0 || result.before == 1)) {
        result.notJudged = QStringLiteral("%1 % on both sides").arg(result.before * 100, 0, 'f', 0);
        return result;
    }
    Interval interval = samplesInterval(figure, allBefore, allAfter);
    if (before.size() < 2 && after.size() < 2) {
        const bool isShare = figure == Figure::LateShare;
        const double allowance = std::max(isShare ? oneRunAllowance.leastShare : oneRunAllowance.leastMs,
                                          oneRunAllowance.fraction * std::max(result.before, result.after));
        if (interval.isKnown())
            interval = Interval(interval.low - allowance, interval.high + allowance);
        result.pValue = pValueOf(result.change, interval);
    } else {
        result.pValue = pValueOf(result.change, interval);
        const QList<double> beforeFigures = figuresOfRuns(figure, before);
        const QList<double> afterFigures = figuresOfRuns(figure, after);
        for (const QList<double> &figures : {beforeFigures, afterFigures}) {
            if (figures.size() < 2)
                continue;
            const auto [least, most] = std::minmax_element(figures.cbegin(), figures.cend());
            if (qIsNaN(result.runSpread) || *most - *least > result.runSpread)
                result.runSpread = *most - *least;
        }
        const BetweenRunTest betweenRuns = betweenRunTest(beforeFigures, afterFigures);
        interval = interval.joined(betweenRuns.interval);
        if (!qIsNaN(betweenRuns.pValue))
            result.pValue = std::max(result.pValue, betweenRuns.pValue);
    }
    // A share moves by at most the whole of it.
    const double widest = figure == Figure::LateShare ? 1.0 : qInf();
    result.low = std::max(interval.low, -widest);
    result.high = std::min(interval.high, widest);
    return result;
}

} // namespace probe
