#include "comparison.h"

#include "intervals.h"
#include "latency.h"

#include <QSet>
#include <QStringList>
#include <QtNumeric>

#include <algorithm>
#include <random>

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

QList<double> resampled(const QList<double> &samples, std::mt19937 &generator)
{
    std::uniform_int_distribution<qsizetype> pick(0, samples.size() - 1);
    QList<double> drawn;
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

QList<double> lateOnes(const QList<double> &latencies)
{
    QList<double> late;
    for (double latency : latencies) {
        if (latency > oneMoreBlockMs)
            late << latency;
    }
    return late;
}

bool isComparable(const RunResult &run)
{
    return run.succeeded() && !run.keySamples.isEmpty() && !run.wheelSamples.isEmpty();
}

Configuration matchKey(const RunResult &run, bool withBuild)
{
    return run.configuration.acrossReports(withBuild);
}

bool isOneBuild(const QList<const RunResult *> &runs)
{
    QSet<QString> builds;
    for (const RunResult *run : runs)
        builds.insert(run->configuration.build);
    return builds.size() <= 1;
}

// Whether the runs are paired by build too: unless each side is one build.
bool pairsByBuild(const ComparedSide &before, const ComparedSide &after)
{
    return !(isOneBuild(comparedRuns(before)) && isOneBuild(comparedRuns(after)));
}

// Every run of the side, of its build where it names one, whether it took
// every step or not.
QList<const RunResult *> runsOf(const ComparedSide &side)
{
    QList<const RunResult *> runs;
    for (const ComparedReport &report : side.reports) {
        for (const RunResult &run : report.report.runs) {
            if (report.build.isEmpty() || run.configuration.build == report.build)
                runs << &run;
        }
    }
    return runs;
}

QList<const RunResult *> runsWithKey(const QList<const RunResult *> &runs, const Configuration &key, bool withBuild)
{
    QList<const RunResult *> found;
    for (const RunResult *run : runs) {
        if (matchKey(*run, withBuild) == key)
            found << run;
    }
    return found;
}

// One that can be compared where any of them can: a configuration whose
// first repeat failed is still compared on its others.
const RunResult *runWithKey(const QList<const RunResult *> &runs, const Configuration &key, bool withBuild)
{
    const QList<const RunResult *> found = runsWithKey(runs, key, withBuild);
    const auto comparable = std::find_if(found.cbegin(), found.cend(),
                                         [](const RunResult *run) { return isComparable(*run); });
    return comparable != found.cend() ? *comparable : (found.isEmpty() ? nullptr : found.constFirst());
}

QList<double> pooled(const QList<QList<double>> &runs)
{
    QList<double> all;
    for (const QList<double> &run : runs)
        all << run;
    return all;
}

// Each run's own figure, where it has one.
QList<double> figuresOfRuns(Figure figure, const QList<QList<double>> &runs)
{
    QList<double> figures;
    for (const QList<double> &run : runs) {
        const double value = figureOf(figure, run);
        if (!qIsNaN(value))
            figures << value;
    }
    return figures;
}

int lateCount(const QList<double> &latencies)
{
    return int(lateOnes(latencies).size());
}

// A percentile figure and its distribution-free interval, from one sort.
std::pair<double, Interval> percentileWithInterval(Figure figure, const QList<double> &latencies)
{
    QList<double> ascending = figure == Figure::LateP50 ? lateOnes(latencies) : latencies;
    if (ascending.isEmpty() || (figure == Figure::LateP50 && ascending.size() < fewestLateSamples))
        return {qQNaN(), Interval()};
    std::sort(ascending.begin(), ascending.end());
    const double percent = figure == Figure::P98 ? 98 : 50;
    return {nearestRankPercentile(ascending, percent), percentileInterval(ascending, percent)};
}

Interval samplesInterval(Figure figure, const QList<double> &before, const QList<double> &after)
{
    if (figure == Figure::LateShare)
        return shareChangeInterval(lateCount(before), int(before.size()), lateCount(after), int(after.size()));
    if (std::max(before.size(), after.size()) > mostBootstrappedSamples) {
        const auto [beforeFigure, beforeInterval] = percentileWithInterval(figure, before);
        const auto [afterFigure, afterInterval] = percentileWithInterval(figure, after);
        return changeInterval(beforeFigure, beforeInterval, afterFigure, afterInterval);
    }
    const Change bootstrapped = bootstrapChange(before, after, [figure](const QList<double> &values) {
        return figureOf(figure, values);
    });
    return Interval(bootstrapped.low, bootstrapped.high);
}

bool hasFewerSamplesThan(const QList<QList<double>> &runs, int fewest)
{
    return std::any_of(runs.cbegin(), runs.cend(), [fewest](const QList<double> &run) { return run.size() < fewest; });
}

// Empty when the side's run can be compared.
QString whyNotComparable(const RunResult *run, const QString &sideName)
{
    if (!run)
        return QStringLiteral("not in %1").arg(sideName);
    if (isComparable(*run))
        return QString();
    if (!run->succeeded())
        return QStringLiteral("no samples in %1 (%2 failed)").arg(sideName, run->failedStep);
    return QStringLiteral("no samples in %1").arg(sideName);
}

} // namespace

Change::Change()
    : before(qQNaN()), after(qQNaN()), change(qQNaN()), low(qQNaN()), high(qQNaN())
{
}

bool Change::isKnown() const
{
    return !qIsNaN(low) && !qIsNaN(high);
}

bool Change::isSignificant() const
{
    return notJudged.isEmpty() && isKnown() && (low > 0 || high < 0);
}

double figureOf(Figure figure, const QList<double> &latencies)
{
    if (latencies.isEmpty())
        return qQNaN();
    switch (figure) {
    case Figure::P50:
        return percentileOf(latencies, 50);
    case Figure::P98:
        return percentileOf(latencies, 98);
    case Figure::LateShare:
        return double(lateOnes(latencies).size()) / double(latencies.size());
    case Figure::LateP50: {
        const QList<double> late = lateOnes(latencies);
        return late.size() < fewestLateSamples ? qQNaN() : percentileOf(late, 50);
    }
    }
    return qQNaN();
}

Change bootstrapChange(const QList<double> &before, const QList<double> &after, const Statistic &statistic)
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

Change compareFigure(Figure figure, const QList<QList<double>> &before, const QList<QList<double>> &after)
{
    Change result;
    const QList<double> allBefore = pooled(before);
    const QList<double> allAfter = pooled(after);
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
    Interval interval = samplesInterval(figure, allBefore, allAfter);
    if (before.size() < 2 && after.size() < 2) {
        const bool isShare = figure == Figure::LateShare;
        const double allowance = std::max(isShare ? oneRunAllowance.leastShare : oneRunAllowance.leastMs,
                                          oneRunAllowance.fraction * std::max(result.before, result.after));
        if (interval.isKnown())
            interval = Interval(interval.low - allowance, interval.high + allowance);
    } else {
        interval = interval.joined(
            betweenRunInterval(figuresOfRuns(figure, before), figuresOfRuns(figure, after), result.change));
    }
    // A share moves by at most the whole of it.
    const double widest = figure == Figure::LateShare ? 1.0 : qInf();
    result.low = std::max(interval.low, -widest);
    result.high = std::min(interval.high, widest);
    return result;
}

QList<const RunResult *> comparedRuns(const ComparedSide &side)
{
    QList<const RunResult *> runs;
    for (const RunResult *run : runsOf(side)) {
        if (isComparable(*run))
            runs << run;
    }
    return runs;
}

bool compareReports(const ComparedSide &before, const ComparedSide &after, QList<ConfigurationChange> *changes,
                    QString *error)
{
    const QList<const RunResult *> beforeRuns = comparedRuns(before);
    const QList<const RunResult *> afterRuns = comparedRuns(after);
    const bool withBuild = pairsByBuild(before, after);
    changes->clear();
    QList<Configuration> keys;
    for (const RunResult *old : beforeRuns) {
        const Configuration key = matchKey(*old, withBuild);
        if (keys.contains(key))
            continue;
        keys << key;
        const QList<const RunResult *> olds = runsWithKey(beforeRuns, key, withBuild);
        const QList<const RunResult *> news = runsWithKey(afterRuns, key, withBuild);
        if (news.isEmpty())
            continue;
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            ConfigurationChange change;
            change.configuration = key.label();
            change.beforeQt = old->qtVersion;
            change.afterQt = news.constFirst()->qtVersion;
            change.measure = measure;
            change.beforeRuns = int(olds.size());
            change.afterRuns = int(news.size());
            QList<QList<double>> oldLatencies;
            for (const RunResult *run : olds)
                oldLatencies << latencies(samplesOf(*run, measure));
            QList<QList<double>> newLatencies;
            for (const RunResult *run : news)
                newLatencies << latencies(samplesOf(*run, measure));
            for (Figure figure : {Figure::P50, Figure::P98, Figure::LateShare, Figure::LateP50})
                change.figures.append({figure, compareFigure(figure, oldLatencies, newLatencies)});
            changes->append(change);
        }
    }
    if (changes->isEmpty()) {
        const auto keysOf = [withBuild](const QList<const RunResult *> &runs) {
            QStringList list;
            for (const RunResult *run : runs)
                list << matchKey(*run, withBuild).label();
            return list.isEmpty() ? QStringLiteral("no run that took every step") : list.join(QLatin1String(", "));
        };
        *error = QStringLiteral("%1 and %2 have no configuration in common (%1: %3; %2: %4)")
                     .arg(before.name, after.name, keysOf(beforeRuns), keysOf(afterRuns));
        return false;
    }
    return true;
}

QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedSide &before, const ComparedSide &after)
{
    const bool withBuild = pairsByBuild(before, after);
    const QList<const RunResult *> beforeRuns = runsOf(before);
    const QList<const RunResult *> afterRuns = runsOf(after);
    const QList<const RunResult *> everyRun = beforeRuns + afterRuns;
    QList<Configuration> keys;
    for (const RunResult *run : everyRun) {
        const Configuration key = matchKey(*run, withBuild);
        if (!keys.contains(key))
            keys << key;
    }
    QList<UncomparedConfiguration> uncompared;
    for (const Configuration &key : std::as_const(keys)) {
        QStringList reasons;
        for (const QString &reason : {whyNotComparable(runWithKey(beforeRuns, key, withBuild), before.name),
                                      whyNotComparable(runWithKey(afterRuns, key, withBuild), after.name)}) {
            if (!reason.isEmpty())
                reasons << reason;
        }
        if (!reasons.isEmpty())
            uncompared.append({key.label(), reasons.join(QLatin1String("; "))});
    }
    return uncompared;
}

} // namespace probe
