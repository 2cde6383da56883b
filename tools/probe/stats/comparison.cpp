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

bool isComparable(const ComparedRun &run)
{
    return run.succeeded() && !run.keyLatencies.isEmpty() && !run.wheelLatencies.isEmpty();
}

// The configuration a run is paired by, the one rule of the pairing: its
// acrossReports() configuration, and on side B (pairs given) with A's value
// on each axis that a pair names B's value of, so that load=sleep:10:sleep:12
// takes B's runs of sleep:12 for runs of sleep:10. Since every axis is part
// of a configuration's equality, runs that differ on one pair only so.
Configuration pairingKey(const ComparedRun &run, bool withBuild, const QList<AxisPair> &pairs = {})
{
    Configuration key = run.configuration.acrossReports(withBuild);
    for (const AxisPair &pair : pairs) {
        if (pair.matchesB(run.configuration))
            key = pair.mappedToA(key);
    }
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

bool isOneBuild(const QList<const ComparedRun *> &runs)
{
    QSet<QString> builds;
    for (const ComparedRun *run : runs)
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
QList<const ComparedRun *> runsOf(const ComparedSide &side)
{
    QList<const ComparedRun *> runs;
    for (const ComparedReport &report : side.reports) {
        for (const ComparedRun &run : report.runs) {
            if (report.build.isEmpty() || run.configuration.build == report.build)
                runs << &run;
        }
    }
    return runs;
}

QList<const ComparedRun *> runsWithKey(const QList<const ComparedRun *> &runs, const Configuration &key,
                                       bool withBuild, const QList<AxisPair> &pairs = {})
{
    QList<const ComparedRun *> found;
    for (const ComparedRun *run : runs) {
        if (pairingKey(*run, withBuild, pairs) == key)
            found << run;
    }
    return found;
}

// One that can be compared where any of them can: a configuration whose
// first repeat failed is still compared on its others.
const ComparedRun *runWithKey(const QList<const ComparedRun *> &runs, const Configuration &key, bool withBuild,
                              const QList<AxisPair> &pairs = {})
{
    const QList<const ComparedRun *> found = runsWithKey(runs, key, withBuild, pairs);
    const auto comparable = std::find_if(found.cbegin(), found.cend(),
                                         [](const ComparedRun *run) { return isComparable(*run); });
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

TimedSamples timedSamples(const ComparedRun &run, Measure measure)
{
    const double cutMs = run.lateCutOf(measure);
    TimedSamples samples;
    const QList<double> &ofMeasure = run.latenciesOf(measure);
    samples.reserve(ofMeasure.size());
    for (double latency : ofMeasure)
        samples << TimedSample{latency, cutMs};
    return samples;
}

ComparedLoad comparedLoad(const QList<const ComparedRun *> &runs, Measure measure)
{
    ComparedLoad compared;
    compared.load = runs.constFirst()->configuration.load;
    QList<double> blocksMs;
    double cutsMs = 0;
    for (const ComparedRun *run : runs) {
        blocksMs << run->measuredLoad.blockMs();
        cutsMs += run->lateCutOf(measure);
    }
    compared.measured = withMeanBlock(compared.load, blocksMs);
    compared.lateCutMs = cutsMs / double(runs.size());
    return compared;
}

QList<BlockLoad> loadsOf(const QList<const ComparedRun *> &runs)
{
    QList<BlockLoad> loads;
    for (const ComparedRun *run : runs) {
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

// The values of B's runs on each paired axis; more than one on an axis
// would pool two of them on one side.
std::pair<QString, QString> pooledValues(const QList<const ComparedRun *> &runs, const QList<AxisPair> &pairs)
{
    for (const AxisPair &pair : pairs) {
        QStringList values;
        for (const ComparedRun *run : runs) {
            const QString value = pair.valueOf(run->configuration);
            if (!values.contains(value))
                values << value;
        }
        if (values.size() > 1)
            return {pair.axisName(), values.join(QLatin1String(", "))};
    }
    return {};
}

// Empty when the side's run can be compared.
QString whyNotComparable(const ComparedRun *run, const QString &sideName)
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
    : before(qQNaN()), after(qQNaN()), change(qQNaN()), low(qQNaN()), high(qQNaN()), pValue(qQNaN()),
      adjustedP(qQNaN()), runSpread(qQNaN())
{
}

ComparedLoad::ComparedLoad()
    : lateCutMs(qQNaN())
{
}

ComparedRun::ComparedRun()
    : keyLateCutMs(qQNaN()), wheelLateCutMs(qQNaN())
{
}

ComparedReport ComparedReport::of(const QString &name, const Report &report, const QString &build)
{
    QList<std::pair<QList<double>, QList<double>>> keyAndWheel;
    for (const RunResult &run : report.runs)
        keyAndWheel.append({latencies(run.keySamples), latencies(run.wheelSamples)});
    return of(name, report, keyAndWheel, build);
}

ComparedReport ComparedReport::of(const QString &name, const Report &report,
                                  const QList<std::pair<QList<double>, QList<double>>> &keyAndWheelLatencies,
                                  const QString &build)
{
    ComparedReport compared;
    compared.name = name;
    compared.build = build;
    compared.samplesPerMeasure = report.samplesPerMeasure;
    compared.context = report.context;
    for (qsizetype i = 0; i < report.runs.size(); ++i) {
        const RunResult &run = report.runs.at(i);
        ComparedRun lean;
        lean.configuration = run.configuration;
        lean.qtVersion = run.qtVersion;
        lean.failedStep = run.failedStep;
        lean.measuredLoad = measuredLoadOf(run);
        lean.keyLatencies = keyAndWheelLatencies.at(i).first;
        lean.wheelLatencies = keyAndWheelLatencies.at(i).second;
        // The twin's place in the report, whose latencies were read with it.
        const RunResult *twin = twinOf(report.runs, run);
        qsizetype twinIndex = -1;
        for (qsizetype j = 0; twin && j < report.runs.size(); ++j) {
            if (&report.runs.at(j) == twin)
                twinIndex = j;
        }
        lean.keyLateCutMs = lateCutMs(run, twin ? keyAndWheelLatencies.at(twinIndex).first : QList<double>());
        lean.wheelLateCutMs = lateCutMs(run, twin ? keyAndWheelLatencies.at(twinIndex).second : QList<double>());
        compared.runs << lean;
    }
    return compared;
}

namespace {

struct AxisName
{
    AxisPair::Axis axis;
    const char *name;
};
constexpr AxisName axisNames[] = {{AxisPair::Axis::Build, "build"},
                                  {AxisPair::Axis::Dispatcher, "dispatcher"},
                                  {AxisPair::Axis::Platform, "platform"},
                                  {AxisPair::Axis::Accessibility, "accessibility"},
                                  {AxisPair::Axis::Keys, "keys"},
                                  {AxisPair::Axis::Load, "load"}};

QString nameOfAxis(AxisPair::Axis axis)
{
    for (const AxisName &each : axisNames) {
        if (each.axis == axis)
            return QLatin1String(each.name);
    }
    return QString();
}

// The value of one axis read into configuration; false for no value of it.
bool readAxisValue(AxisPair::Axis axis, const QString &text, Configuration *configuration, QString *why)
{
    switch (axis) {
    case AxisPair::Axis::Build:
        configuration->build = text;
        return !text.isEmpty();
    case AxisPair::Axis::Dispatcher:
        return fromName(text, &configuration->dispatcher);
    case AxisPair::Axis::Platform:
        return fromName(text, &configuration->platform);
    case AxisPair::Axis::Accessibility:
        configuration->accessibility = text == QLatin1String("on");
        return text == QLatin1String("on") || text == QLatin1String("off");
    case AxisPair::Axis::Keys:
        return fromName(text, &configuration->keys);
    case AxisPair::Axis::Load:
        return BlockLoad::parse(text, &configuration->load, why);
    }
    return false;
}

QString axisValue(AxisPair::Axis axis, const Configuration &configuration)
{
    switch (axis) {
    case AxisPair::Axis::Build:
        return configuration.build;
    case AxisPair::Axis::Dispatcher:
        return nameOf(configuration.dispatcher);
    case AxisPair::Axis::Platform:
        return nameOf(configuration.platform);
    case AxisPair::Axis::Accessibility:
        return configuration.accessibility ? QStringLiteral("on") : QStringLiteral("off");
    case AxisPair::Axis::Keys:
        return nameOf(configuration.keys);
    case AxisPair::Axis::Load:
        return configuration.load.text();
    }
    return QString();
}

} // namespace

bool AxisPair::parse(const QString &text, AxisPair *pair, QString *error)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    const QString givenAxis = text.left(equals);
    const QString values = text.mid(equals + 1);
    QStringList names;
    for (const AxisName &each : axisNames)
        names << QLatin1String(each.name);
    const auto known = std::find_if(std::cbegin(axisNames), std::cend(axisNames),
                                    [&givenAxis](const AxisName &each) { return givenAxis == QLatin1String(each.name); });
    if (equals < 0 || known == std::cend(axisNames)) {
        *error = QStringLiteral("--pair \"%1\": AXIS=A:B, the axis one of %2 (accessibility=off:on, "
                                "load=sleep:10:sleep:12)")
                     .arg(text, names.join(QLatin1String(", ")));
        return false;
    }
    pair->axis = known->axis;
    // A value may hold a colon itself (a load's kind:ms): the one split
    // where both halves are values of the axis.
    int splits = 0;
    QString why;
    for (qsizetype colon = values.indexOf(QLatin1Char(':')); colon >= 0;
         colon = values.indexOf(QLatin1Char(':'), colon + 1)) {
        Configuration a;
        Configuration b;
        if (readAxisValue(pair->axis, values.left(colon), &a, &why)
            && readAxisValue(pair->axis, values.mid(colon + 1), &b, &why)) {
            pair->a = a;
            pair->b = b;
            ++splits;
        }
    }
    if (splits != 1) {
        *error = QStringLiteral("--pair \"%1\": two values of %2, A's and B's, as A:B%3")
                     .arg(text, givenAxis, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
        return false;
    }
    if (axisValue(pair->axis, pair->a) == axisValue(pair->axis, pair->b)) {
        *error = QStringLiteral("--pair \"%1\": the same value twice pairs what is paired anyway").arg(text);
        return false;
    }
    return true;
}

bool AxisPair::parseLoads(const QString &text, AxisPair *pair, QString *error)
{
    const QStringList loads = text.split(QLatin1Char('='));
    if (loads.size() != 2) {
        *error = QStringLiteral("--pair-loads \"%1\": A=B, two loads, for example sleep:10=sleep:12").arg(text);
        return false;
    }
    pair->axis = Axis::Load;
    QString why;
    if (!BlockLoad::parse(loads.at(0), &pair->a.load, &why) || !BlockLoad::parse(loads.at(1), &pair->b.load, &why)) {
        *error = QStringLiteral("--pair-loads \"%1\": %2").arg(text, why);
        return false;
    }
    return true;
}

QString AxisPair::text() const
{
    return QStringLiteral("%1=%2:%3").arg(axisName(), axisValue(axis, a), axisValue(axis, b));
}

QString AxisPair::axisName() const
{
    return nameOfAxis(axis);
}

QString AxisPair::valueOf(const Configuration &configuration) const
{
    return axisValue(axis, configuration);
}

bool AxisPair::matchesB(const Configuration &configuration) const
{
    return axisValue(axis, configuration) == axisValue(axis, b);
}

Configuration AxisPair::mappedToA(Configuration configuration) const
{
    QString unused;
    readAxisValue(axis, axisValue(axis, a), &configuration, &unused);
    return configuration;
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

int markChanges(QList<ConfigurationChange> *changes)
{
    QList<Change *> judged;
    for (ConfigurationChange &change : *changes) {
        for (auto &[figure, value] : change.figures) {
            value.adjustedP = qQNaN();
            if (value.isJudged())
                judged << &value;
        }
    }
    std::stable_sort(judged.begin(), judged.end(),
                     [](const Change *one, const Change *other) { return one->pValue < other->pValue; });
    // The step-up: from the largest p down, each adjusted p is the least of
    // m p(k) / k over its own rank and every rank above it.
    const auto m = double(judged.size());
    double least = 1;
    for (qsizetype rank = judged.size(); rank >= 1; --rank) {
        Change *value = judged.at(rank - 1);
        least = std::min(least, value->pValue * m / double(rank));
        value->adjustedP = least;
    }
    return int(judged.size());
}

QList<const ComparedRun *> comparedRuns(const ComparedSide &side)
{
    QList<const ComparedRun *> runs;
    for (const ComparedRun *run : runsOf(side)) {
        if (isComparable(*run))
            runs << run;
    }
    return runs;
}

bool compareReports(const ComparedSide &before, const ComparedSide &after, QList<ConfigurationChange> *changes,
                    QString *error, const QList<AxisPair> &pairs)
{
    const QList<const ComparedRun *> beforeRuns = comparedRuns(before);
    const QList<const ComparedRun *> afterRuns = comparedRuns(after);
    const bool withBuild = pairsByBuild(before, after);
    changes->clear();
    QList<Configuration> keys;
    for (const ComparedRun *old : beforeRuns) {
        const Configuration key = pairingKey(*old, withBuild);
        if (keys.contains(key))
            continue;
        keys << key;
        const QList<const ComparedRun *> olds = runsWithKey(beforeRuns, key, withBuild);
        const QList<const ComparedRun *> news = runsWithKey(afterRuns, key, withBuild, pairs);
        if (news.isEmpty())
            continue;
        // A pair that takes B's runs of one value for those of another it
        // also has would pool two values on one side.
        const auto [axis, values] = pooledValues(news, pairs);
        if (!values.isEmpty()) {
            *error = QStringLiteral("--pair: %1 has runs of %2 under each %3 of %4, which would be pooled")
                         .arg(after.name, key.label(), axis, values);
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
            change.beforeLoad = comparedLoad(olds, measure);
            change.afterLoad = comparedLoad(news, measure);
            QList<TimedSamples> oldLatencies;
            for (const ComparedRun *run : olds)
                oldLatencies << timedSamples(*run, measure);
            QList<TimedSamples> newLatencies;
            for (const ComparedRun *run : news)
                newLatencies << timedSamples(*run, measure);
            for (Figure figure : {Figure::P50, Figure::P98, Figure::LateShare, Figure::LateP50})
                change.figures.append({figure, compareFigure(figure, oldLatencies, newLatencies)});
            changes->append(change);
        }
    }
    if (changes->isEmpty()) {
        const auto keysOf = [withBuild](const QList<const ComparedRun *> &runs) {
            QStringList list;
            for (const ComparedRun *run : runs)
                list << pairingKey(*run, withBuild).label();
            return list.isEmpty() ? QStringLiteral("no run that took every step") : list.join(QLatin1String(", "));
        };
        *error = QStringLiteral("%1 and %2 have no configuration in common (%1: %3; %2: %4)")
                     .arg(before.name, after.name, keysOf(beforeRuns), keysOf(afterRuns));
        for (const UncomparedConfiguration &uncompared : uncomparedConfigurations(before, after, pairs)) {
            if (uncompared.loadsDiffer)
                *error += QStringLiteral("; %1: %2").arg(uncompared.configuration, uncompared.reason);
        }
        return false;
    }
    markChanges(changes);
    return true;
}

QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedSide &before, const ComparedSide &after,
                                                        const QList<AxisPair> &pairs)
{
    const bool withBuild = pairsByBuild(before, after);
    const QList<const ComparedRun *> beforeRuns = runsOf(before);
    const QList<const ComparedRun *> afterRuns = runsOf(after);
    QList<Configuration> keys;
    QList<Configuration> onlyInA;
    QList<Configuration> onlyInB;
    for (const ComparedRun *run : beforeRuns + afterRuns) {
        const bool inA = beforeRuns.contains(run);
        const Configuration key = pairingKey(*run, withBuild, inA ? QList<AxisPair>() : pairs);
        if (keys.contains(key))
            continue;
        keys << key;
        const bool inB = !runsWithKey(afterRuns, key, withBuild, pairs).isEmpty();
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
            QList<const ComparedRun *> news;
            for (const Configuration &other : inBUnderAnotherLoad)
                news << runsWithKey(afterRuns, other, withBuild, pairs);
            const QList<BlockLoad> loads = loadsOf(news);
            const QString hint = loads.size() == 1
                ? QStringLiteral("--pair load=%1:%2 pairs them").arg(key.load.text(), loads.constFirst().text())
                : QStringLiteral("--pair load=A:B pairs two loads");
            uncompared.append({key.label(),
                               QStringLiteral("its load is %1 in %2, %3 in %4 (%5)")
                                   .arg(key.load.text(), before.name, textOf(loads), after.name, hint),
                               true});
            continue;
        }
        QStringList reasons;
        for (const QString &reason : {whyNotComparable(runWithKey(beforeRuns, key, withBuild), before.name),
                                      whyNotComparable(runWithKey(afterRuns, key, withBuild, pairs), after.name)}) {
            if (!reason.isEmpty())
                reasons << reason;
        }
        if (!reasons.isEmpty())
            uncompared.append({key.label(), reasons.join(QLatin1String("; ")), false});
    }
    return uncompared;
}

} // namespace probe
