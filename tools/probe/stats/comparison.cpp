#include "comparison.h"

#include "figures.h"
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

bool isComparable(const RunResult &run)
{
    return run.succeeded() && !run.keySamples.isEmpty() && !run.wheelSamples.isEmpty();
}

// The configuration a run is paired by, the one rule of the pairing: its
// acrossReports() configuration, and on side B (loadPairs given) at the
// load of A that --pair-loads names for its own, so that sleep:10=sleep:12
// takes B's runs of sleep:12 for runs of sleep:10. Since the load is part of
// a configuration's equality, runs of different loads pair only so.
Configuration pairingKey(const RunResult &run, bool withBuild, const QList<LoadPair> &loadPairs = {})
{
    Configuration key = run.configuration.acrossReports(withBuild);
    const auto pair = std::find_if(loadPairs.cbegin(), loadPairs.cend(),
                                   [&key](const LoadPair &each) { return each.second == key.load; });
    if (pair != loadPairs.cend())
        key.load = pair->first;
    return key;
}

// The same configuration under two loads.
bool differsOnlyInLoad(const Configuration &one, const Configuration &other)
{
    if (one.load == other.load)
        return false;
    Configuration atTheOthersLoad = one;
    atTheOthersLoad.load = other.load;
    return atTheOthersLoad == other;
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

QList<const RunResult *> runsWithKey(const QList<const RunResult *> &runs, const Configuration &key, bool withBuild,
                                     const QList<LoadPair> &loadPairs = {})
{
    QList<const RunResult *> found;
    for (const RunResult *run : runs) {
        if (pairingKey(*run, withBuild, loadPairs) == key)
            found << run;
    }
    return found;
}

// One that can be compared where any of them can: a configuration whose
// first repeat failed is still compared on its others.
const RunResult *runWithKey(const QList<const RunResult *> &runs, const Configuration &key, bool withBuild,
                            const QList<LoadPair> &loadPairs = {})
{
    const QList<const RunResult *> found = runsWithKey(runs, key, withBuild, loadPairs);
    const auto comparable = std::find_if(found.cbegin(), found.cend(),
                                         [](const RunResult *run) { return isComparable(*run); });
    return comparable != found.cend() ? *comparable : (found.isEmpty() ? nullptr : found.constFirst());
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

// The report of the side that holds the run, whose twin sets its cut.
const Report *reportOf(const ComparedSide &side, const RunResult *run)
{
    for (const ComparedReport &report : side.reports) {
        for (const RunResult &each : report.report.runs) {
            if (&each == run)
                return &report.report;
        }
    }
    return nullptr;
}

TimedSamples timedSamples(const ComparedSide &side, const RunResult *run, Measure measure)
{
    const Report *report = reportOf(side, run);
    const double cutMs = report ? lateCutMs(report->runs, *run, measure) : qQNaN();
    TimedSamples samples;
    for (double latency : latencies(samplesOf(*run, measure)))
        samples << TimedSample{latency, cutMs};
    return samples;
}

ComparedLoad comparedLoad(const ComparedSide &side, const QList<const RunResult *> &runs, Measure measure)
{
    ComparedLoad compared;
    compared.load = runs.constFirst()->configuration.load;
    compared.measured = measuredLoadOf(runs);
    double cutsMs = 0;
    for (const RunResult *run : runs) {
        const Report *report = reportOf(side, run);
        cutsMs += report ? lateCutMs(report->runs, *run, measure) : qQNaN();
    }
    compared.lateCutMs = cutsMs / double(runs.size());
    return compared;
}

QList<BlockLoad> loadsOf(const QList<const RunResult *> &runs)
{
    QList<BlockLoad> loads;
    for (const RunResult *run : runs) {
        if (!loads.contains(run->configuration.load))
            loads << run->configuration.load;
    }
    return loads;
}

QString textOf(const QList<BlockLoad> &loads)
{
    QStringList texts;
    for (const BlockLoad &load : loads)
        texts << load.text();
    return texts.join(QLatin1String(", "));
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

ComparedLoad::ComparedLoad()
    : lateCutMs(qQNaN())
{
}

bool parseLoadPair(const QString &text, LoadPair *pair, QString *error)
{
    const QStringList loads = text.split(QLatin1Char('='));
    if (loads.size() != 2) {
        *error = QStringLiteral("--pair-loads \"%1\": A=B, two loads, for example sleep:10=sleep:12").arg(text);
        return false;
    }
    QString why;
    if (!BlockLoad::parse(loads.at(0), &pair->first, &why) || !BlockLoad::parse(loads.at(1), &pair->second, &why)) {
        *error = QStringLiteral("--pair-loads \"%1\": %2").arg(text, why);
        return false;
    }
    return true;
}

bool Change::isKnown() const
{
    return !qIsNaN(low) && !qIsNaN(high);
}

bool Change::isSignificant() const
{
    return notJudged.isEmpty() && isKnown() && (low > 0 || high < 0);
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
                    QString *error, const QList<LoadPair> &loadPairs)
{
    const QList<const RunResult *> beforeRuns = comparedRuns(before);
    const QList<const RunResult *> afterRuns = comparedRuns(after);
    const bool withBuild = pairsByBuild(before, after);
    changes->clear();
    QList<Configuration> keys;
    for (const RunResult *old : beforeRuns) {
        const Configuration key = pairingKey(*old, withBuild);
        if (keys.contains(key))
            continue;
        keys << key;
        const QList<const RunResult *> olds = runsWithKey(beforeRuns, key, withBuild);
        const QList<const RunResult *> news = runsWithKey(afterRuns, key, withBuild, loadPairs);
        if (news.isEmpty())
            continue;
        // A pair that takes B's runs of one load for those of another it
        // also has would pool two loads on one side.
        const QList<BlockLoad> loadsOfNews = loadsOf(news);
        if (loadsOfNews.size() > 1) {
            *error = QStringLiteral("--pair-loads: %1 has runs of %2 under each of %3, which would be pooled")
                         .arg(after.name, key.label(), textOf(loadsOfNews));
            return false;
        }
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            ConfigurationChange change;
            change.configuration = key.label();
            change.beforeQt = old->qtVersion;
            change.afterQt = news.constFirst()->qtVersion;
            change.measure = measure;
            change.beforeRuns = int(olds.size());
            change.afterRuns = int(news.size());
            change.beforeLoad = comparedLoad(before, olds, measure);
            change.afterLoad = comparedLoad(after, news, measure);
            QList<TimedSamples> oldLatencies;
            for (const RunResult *run : olds)
                oldLatencies << timedSamples(before, run, measure);
            QList<TimedSamples> newLatencies;
            for (const RunResult *run : news)
                newLatencies << timedSamples(after, run, measure);
            for (Figure figure : {Figure::P50, Figure::P98, Figure::LateShare, Figure::LateP50})
                change.figures.append({figure, compareFigure(figure, oldLatencies, newLatencies)});
            changes->append(change);
        }
    }
    if (changes->isEmpty()) {
        const auto keysOf = [withBuild](const QList<const RunResult *> &runs) {
            QStringList list;
            for (const RunResult *run : runs)
                list << pairingKey(*run, withBuild).label();
            return list.isEmpty() ? QStringLiteral("no run that took every step") : list.join(QLatin1String(", "));
        };
        *error = QStringLiteral("%1 and %2 have no configuration in common (%1: %3; %2: %4)")
                     .arg(before.name, after.name, keysOf(beforeRuns), keysOf(afterRuns));
        for (const UncomparedConfiguration &uncompared : uncomparedConfigurations(before, after, loadPairs)) {
            if (uncompared.loadsDiffer)
                *error += QStringLiteral("; %1: %2").arg(uncompared.configuration, uncompared.reason);
        }
        return false;
    }
    return true;
}

QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedSide &before, const ComparedSide &after,
                                                        const QList<LoadPair> &loadPairs)
{
    const bool withBuild = pairsByBuild(before, after);
    const QList<const RunResult *> beforeRuns = runsOf(before);
    const QList<const RunResult *> afterRuns = runsOf(after);
    QList<Configuration> keys;
    QList<Configuration> onlyInA;
    QList<Configuration> onlyInB;
    for (const RunResult *run : beforeRuns + afterRuns) {
        const bool inA = beforeRuns.contains(run);
        const Configuration key = pairingKey(*run, withBuild, inA ? QList<LoadPair>() : loadPairs);
        if (keys.contains(key))
            continue;
        keys << key;
        const bool inB = !runsWithKey(afterRuns, key, withBuild, loadPairs).isEmpty();
        if (!inA || !inB)
            (inA ? onlyInA : onlyInB) << key;
    }
    QList<UncomparedConfiguration> uncompared;
    for (const Configuration &key : std::as_const(keys)) {
        const auto ofAnotherLoad = [&key](const QList<Configuration> &others) {
            QList<Configuration> found;
            for (const Configuration &other : others) {
                if (differsOnlyInLoad(other, key))
                    found << other;
            }
            return found;
        };
        // A configuration that each side ran under another load is refused,
        // once, under A's load; not compared unseen, nor called missing.
        if (onlyInB.contains(key) && !ofAnotherLoad(onlyInA).isEmpty())
            continue;
        const QList<Configuration> inBUnderAnotherLoad = onlyInA.contains(key) ? ofAnotherLoad(onlyInB)
                                                                               : QList<Configuration>();
        if (!inBUnderAnotherLoad.isEmpty()) {
            QList<const RunResult *> news;
            for (const Configuration &other : inBUnderAnotherLoad)
                news << runsWithKey(afterRuns, other, withBuild, loadPairs);
            uncompared.append({key.label(),
                               QStringLiteral("its load is %1 in %2, %3 in %4 (--pair-loads A=B pairs two loads)")
                                   .arg(key.load.text(), before.name, textOf(loadsOf(news)), after.name),
                               true});
            continue;
        }
        QStringList reasons;
        for (const QString &reason : {whyNotComparable(runWithKey(beforeRuns, key, withBuild), before.name),
                                      whyNotComparable(runWithKey(afterRuns, key, withBuild, loadPairs), after.name)}) {
            if (!reason.isEmpty())
                reasons << reason;
        }
        if (!reasons.isEmpty())
            uncompared.append({key.label(), reasons.join(QLatin1String("; ")), false});
    }
    return uncompared;
}

} // namespace probe
