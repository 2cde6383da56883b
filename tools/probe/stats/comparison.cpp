/*
 * Compares two sides of runs configuration by configuration and tells why others were left out.
 * Each run is reduced to a pairing key, and runs of one side with equal keys are pooled as
 * repeats; the pairs are applied to B's keys alone. compareReports() builds the changes from runs
 * with samples of both measures, while uncomparedConfigurations() goes through the failed runs as
 * well, by the same keys. Both work on pointers into the sides' reports, which must therefore
 * outlive them and stay unmodified meanwhile.
 */
#include "comparison.h"

#include "figures.h"

#include <QSet>
#include <QStringList>
#include <QtNumeric>

#include <algorithm>

namespace probe {

namespace {

// Both measures are required, since compareReports() makes a key and a wheel change of every
// pairing. A run with key samples alone is left out altogether.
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
        // Asks the run's own configuration, not the key changed so far, so pairs on one axis do
        // not chain: with sleep:10:sleep:12 and sleep:12:sleep:14, a run of sleep:14 becomes
        // sleep:12 and stops there, whatever the order of the pairs.
        if (pair.matchesB(run.configuration))
            key = pair.mappedToA(key);
    }
    return key;
}

// The same configuration under two loads.
bool differsOnlyInLoad(const Configuration &one, const Configuration &other)
{
    // Equal loads are ruled out first; otherwise two identical configurations would pass the test
    // below.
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
    // A side without runs counts as one build too.
    return builds.size() <= 1;
}

// Whether the runs are paired by build too: unless each side is one build.
bool pairsByBuild(const ComparedSide &before, const ComparedSide &after)
{
    // Where A is all of build x and B all of build y, the build is left out of the key, or nothing
    // would match. As soon as one side mixes builds, it has to stay in, or they would be pooled as
    // repeats.
    return !(isOneBuild(comparedRuns(before)) && isOneBuild(comparedRuns(after)));
}

// Every run of the side, of its build where it names one, whether it took
// every step or not.
QList<const ComparedRun *> runsOf(const ComparedSide &side)
{
    // The pointers lead into side.reports; a list taken from a temporary side would dangle.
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
    // Keys match only if built alike: pairs belong to calls for B's runs, and A's are looked up
    // without them.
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
    // Falls back to the first run found, so that whyNotComparable() can name its failed step; null
    // means that the side has no run of this key.
    return comparable != found.cend() ? *comparable : (found.isEmpty() ? nullptr : found.constFirst());
}

TimedSamples timedSamples(const ComparedRun &run, Measure measure)
{
    // Every sample carries the cut of its own run, so repeats with different cuts can be pooled
    // and each sample is still judged by the right one.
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
    // Needs at least one run, for this line and for the division below. The nominal load is the
    // first run's, as recorded and not as mapped by a pair, so under load=sleep:10:sleep:12 B's
    // side still shows sleep:12.
    compared.load = runs.constFirst()->configuration.load;
    QList<double> blocksMs;
    double cutsMs = 0;
    for (const ComparedRun *run : runs) {
        blocksMs << run->measuredLoad.blockMs();
        cutsMs += run->lateCutOf(measure);
    }
    compared.measured = withMeanBlock(compared.load, blocksMs);
    // The plain mean of the runs' cuts: 12 and 14 ms give 13. One NaN among them makes the mean
    // NaN.
    compared.lateCutMs = cutsMs / double(runs.size());
    return compared;
}

QList<BlockLoad> loadsOf(const QList<const ComparedRun *> &runs)
{
    // Distinct loads in the order first met; uncomparedConfigurations() counts them to word its
    // hint.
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
    // Looks at the runs' own values, since their keys are already equal. With
    // load=sleep:10:sleep:12 and a B that ran both loads, both kinds have the key of sleep:10, and
    // the result is "load" with both values. The first such axis is returned; two empty strings
    // mean that nothing is pooled.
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
    // The order matters: null has to go first, and a failed run is told from one that succeeded
    // but lacks samples only after the comparable ones are out.
    if (!run)
        return QStringLiteral("not in %1").arg(sideName);
    if (isComparable(*run))
        return QString();
    if (!run->succeeded())
        return QStringLiteral("no samples in %1 (%2 failed)").arg(sideName, run->failedStep);
    return QStringLiteral("no samples in %1").arg(sideName);
}

} // namespace

ComparedLoad::ComparedLoad()
    : lateCutMs(qQNaN())
{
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
    // Decided once for both sides; keys built with different answers would not match each other.
    const bool withBuild = pairsByBuild(before, after);
    changes->clear();
    QList<Configuration> keys;
    for (const ComparedRun *old : beforeRuns) {
        // A's key is made without the pairs, because A's values are the ones that B's are mapped
        // to.
        const Configuration key = pairingKey(*old, withBuild);
        // The first run of a key takes in all its repeats below, so later ones are skipped.
        // Changes thus come in the order of A's runs.
        if (keys.contains(key))
            continue;
        keys << key;
        const QList<const ComparedRun *> olds = runsWithKey(beforeRuns, key, withBuild);
        const QList<const ComparedRun *> news = runsWithKey(afterRuns, key, withBuild, pairs);
        // Not an error by itself: uncomparedConfigurations() reports the key, and the compare
        // fails only if nothing at all was paired.
        if (news.isEmpty())
            continue;
        // A pair that takes B's runs of one value for those of another it
        // also has would pool two values on one side.
        const auto [axis, values] = pooledValues(news, pairs);
        if (!values.isEmpty()) {
            *error = QStringLiteral("--pair: %1 has runs of %2 under each %3 of %4, which would be pooled")
                         .arg(after.name, key.label(), axis, values);
            // Changes of earlier configurations may already be in the list, so it is not to be
            // used after false.
            return false;
        }
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            ConfigurationChange change;
            // The label has A's value on a paired axis; what B really ran under shows in afterLoad
            // where the axis is the load.
            change.configuration = key.label();
            // The first run of each side speaks for all its repeats here.
            change.beforeQt = old->qtVersion;
            change.afterQt = news.constFirst()->qtVersion;
            change.measure = measure;
            change.beforeRuns = int(olds.size());
            change.afterRuns = int(news.size());
            change.beforeLoad = comparedLoad(olds, measure);
            change.afterLoad = comparedLoad(news, measure);
            // One list per run rather than one long one, so compareFigure() can still tell the
            // repeats apart.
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
        // The pairs are not applied here, so B's runs are listed with the values they really had,
        // and the user can see what to pair.
        const auto keysOf = [withBuild](const QList<const ComparedRun *> &runs) {
            QStringList list;
            for (const ComparedRun *run : runs)
                list << pairingKey(*run, withBuild).label();
            return list.isEmpty() ? QStringLiteral("no run that took every step") : list.join(QLatin1String(", "));
        };
        *error = QStringLiteral("%1 and %2 have no configuration in common (%1: %3; %2: %4)")
                     .arg(before.name, after.name, keysOf(beforeRuns), keysOf(afterRuns));
        for (const UncomparedConfiguration &uncompared : uncomparedConfigurations(before, after, pairs)) {
            // Only differing loads are added. The other reasons would mostly repeat the two lists
            // already in the message.
            if (uncompared.loadsDiffer)
                *error += QStringLiteral("; %1: %2").arg(uncompared.configuration, uncompared.reason);
        }
        return false;
    }
    // Must come after the loop: it is given the complete list of changes, not one at a time.
    markChanges(changes);
    return true;
}

QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedSide &before, const ComparedSide &after,
                                                        const QList<AxisPair> &pairs)
{
    // Taken from the comparable runs although failed ones are listed below, so that the keys are
    // the same as in compareReports().
    const bool withBuild = pairsByBuild(before, after);
    const QList<const ComparedRun *> beforeRuns = runsOf(before);
    const QList<const ComparedRun *> afterRuns = runsOf(after);
    QList<Configuration> keys;
    QList<Configuration> onlyInA;
    QList<Configuration> onlyInB;
    // A's runs go first, so a key that both sides have is met in A. One met first in B is
    // therefore missing from A, and inA, which is about this run, also answers for the key.
    for (const ComparedRun *run : beforeRuns + afterRuns) {
        // Tells the side by the run's address, not by its content, since both sides may hold equal
        // runs.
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
        // Candidates come from the keys that one side lacks, so a load that both sides ran is not
        // offered as the counterpart of another.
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
        // With A at sleep:10 and B at sleep:12, the key of sleep:12 was skipped above, and that of
        // sleep:10 gets one entry naming both loads and the hint --pair load=sleep:10:sleep:12.
        const QList<Configuration> inBUnderAnotherLoad = onlyInA.contains(key) ? ofAnotherLoad(onlyInB)
                                                                               : QList<Configuration>();
        if (!inBUnderAnotherLoad.isEmpty()) {
            QList<const ComparedRun *> news;
            for (const Configuration &other : inBUnderAnotherLoad)
                news << runsWithKey(afterRuns, other, withBuild, pairs);
            // Read from the runs and not from their keys, which a pair may have mapped to A's
            // load.
            const QList<BlockLoad> loads = loadsOf(news);
            // The exact option can be spelled out only when B has a single other load; with
            // several the user has to choose.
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
        // Both sides are asked even if the key is in both, as all its runs on one side may have
        // failed. Up to two reasons result, A's first.
        for (const QString &reason : {whyNotComparable(runWithKey(beforeRuns, key, withBuild), before.name),
                                      whyNotComparable(runWithKey(afterRuns, key, withBuild, pairs), after.name)}) {
            if (!reason.isEmpty())
                reasons << reason;
        }
        // No reason means that both sides have a comparable run of the key, so it was compared and
        // is not listed.
        if (!reasons.isEmpty())
            uncompared.append({key.label(), reasons.join(QLatin1String("; ")), false});
    }
    return uncompared;
}

} // namespace probe
