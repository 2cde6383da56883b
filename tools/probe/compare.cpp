/*
 * Compares two sets of latency runs, configuration by configuration, and renders the change of
 * each figure as a text table. compareReports() picks the usable runs of both sides, pairs them by
 * label and hands their latencies to bootstrapChange(), which puts an interval around each
 * difference. A figure that cannot be computed travels as NaN from figureOf() through Change to
 * formatComparison(), where its change and interval become a dash. Formatting selects the runs
 * again, so it needs the same two sides that produced the changes.
 */
#include "compare.h"

#include "latency.h"
#include "texttable.h"

#include <QSet>
#include <QStringList>
#include <QtNumeric>

#include <algorithm>
#include <random>

namespace probe {

namespace {

constexpr int resamples = 2000;
constexpr quint32 bootstrapSeed = 20240521;
// A median of fewer late samples than this on either side says nothing.
constexpr int fewestLateSamples = 5;

// Draws as many samples as the list holds, with replacement, so one may come up twice and another
// not at all. The list must not be empty, since the upper bound of the draw would be -1;
// bootstrapChange() returns before this point when figureOf() gave NaN for an empty side.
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

// Both measures must have samples, because compareReports() emits a key and a wheel entry for each
// pair it matches.
bool isComparable(const RunResult &run)
{
    return run.succeeded() && !run.keySamples.isEmpty() && !run.wheelSamples.isEmpty();
}

// Without the build, the key is the label minus its leading build and the one separator after it:
// for a build name of 5 characters, the first 6 are cut. This holds only while label() puts the
// build first.
QString matchKey(const RunResult &run, bool withBuild)
{
    const QString label = run.configuration.label();
    return withBuild ? label : label.mid(run.configuration.build.size() + 1);
}

// The pointers lead into side.report.runs, so they last only as long as the side stays alive and
// its list unchanged. An empty build means no filter.
QList<const RunResult *> runsOf(const ComparedReport &side)
{
    QList<const RunResult *> runs;
    for (const RunResult &run : side.report.runs) {
        if (isComparable(run) && (side.build.isEmpty() || run.configuration.build == side.build))
            runs << &run;
    }
    return runs;
}

bool isOneBuild(const QList<const RunResult *> &runs)
{
    QSet<QString> builds;
    for (const RunResult *run : runs)
        builds.insert(run->configuration.build);
    return builds.size() <= 1;
}

// The plus sign is decided on the rounded text: 0.04 with one decimal reads 0.0 and gets none,
// while 0.06 becomes +0.1.
QString signedNumber(double value, int decimals)
{
    if (qIsNaN(value))
        return QStringLiteral("-");
    const QString text = QString::number(value, 'f', decimals);
    return value > 0 && text != QString::number(0.0, 'f', decimals) ? QLatin1Char('+') + text : text;
}

// Shares as percent, times in ms.
QString formatFigure(Figure figure, double value, bool isChange)
{
    // A share of 0.25 prints as 25 %, a change of 0.05 as +5 pt: points, not a relative
    // percentage. The unit is left off when there is no number.
    if (figure == Figure::LateShare) {
        const QString number = isChange ? signedNumber(value * 100, 0) : formatMs(value * 100, 0);
        return qIsNaN(value) ? number : number + (isChange ? QStringLiteral(" pt") : QStringLiteral(" %"));
    }
    return isChange ? signedNumber(value, 1) : formatMs(value, 1);
}

QString describeSide(const ComparedReport &side, const QList<const RunResult *> &runs)
{
    QStringList builds;
    for (const RunResult *run : runs) {
        const QString build = run->configuration.build
            + (run->qtVersion.isEmpty() ? QString() : QStringLiteral(" (Qt %1)").arg(run->qtVersion));
        if (!builds.contains(build))
            builds << build;
    }
    return QStringLiteral("%1: %2, %3 samples per measure")
        .arg(side.name, builds.join(QLatin1String(", ")))
        .arg(side.report.samplesPerMeasure);
}

} // namespace

// Everything starts as NaN, so a Change that bootstrapChange() leaves early reads as unknown, not
// as a change of 0.
Change::Change()
    : before(qQNaN()), after(qQNaN()), change(qQNaN()), low(qQNaN()), high(qQNaN())
{
}

bool Change::isKnown() const
{
    return !qIsNaN(low) && !qIsNaN(high);
}

// An interval of 0.2 to 1.1 counts; one of -0.3 to 0.4 does not, nor does one that ends exactly at
// 0.
bool Change::isSignificant() const
{
    return isKnown() && (low > 0 || high < 0);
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
    // With 4 late samples this is NaN and with 5 a median; the late share is given in both cases.
    case Figure::LateP50: {
        const QList<double> late = lateOnes(latencies);
        return late.size() < fewestLateSamples ? qQNaN() : percentileOf(late, 50);
    }
    }
    return qQNaN();
}

QString figureName(Figure figure)
{
    switch (figure) {
    case Figure::P50:
        return QStringLiteral("p50");
    case Figure::P98:
        return QStringLiteral("p98");
    case Figure::LateShare:
        return QStringLiteral("late share");
    case Figure::LateP50:
        return QStringLiteral("late p50");
    }
    return QString();
}

Change bootstrapChange(const QList<double> &before, const QList<double> &after, const Statistic &statistic)
{
    Change result;
    result.before = statistic(before);
    result.after = statistic(after);
    result.change = result.after - result.before;
    // NaN on either side carries through the subtraction, so this one test covers both; low and
    // high stay NaN.
    if (qIsNaN(result.change))
        return result;
    // A fresh generator with a fixed seed in each call lets the same samples give the same
    // interval again, whatever was compared before.
    std::mt19937 generator(bootstrapSeed);
    QList<double> changes;
    changes.reserve(resamples);
    for (int i = 0; i < resamples; ++i) {
        const double change = statistic(resampled(after, generator)) - statistic(resampled(before, generator));
        // NaN has to stay out: it has no place in an order, and std::sort needs one.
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

// Runs of the before side without a partner are dropped silently; the call fails, and sets error,
// only when no pair is left. If several runs of the after side share a key, the first one is used.
bool compareReports(const ComparedReport &before, const ComparedReport &after, QList<ConfigurationChange> *changes,
                    QString *error)
{
    const QList<const RunResult *> beforeRuns = runsOf(before);
    const QList<const RunResult *> afterRuns = runsOf(after);
    // With one build per side the builds are ignored, which lets two different builds be compared
    // with each other. As soon as either side mixes builds, the build joins the key and only runs
    // of equal build pair up.
    const bool withBuild = !(isOneBuild(beforeRuns) && isOneBuild(afterRuns));
    changes->clear();
    for (const RunResult *old : beforeRuns) {
        const QString key = matchKey(*old, withBuild);
        const auto found = std::find_if(afterRuns.cbegin(), afterRuns.cend(),
                                        [&](const RunResult *run) { return matchKey(*run, withBuild) == key; });
        if (found == afterRuns.cend())
            continue;
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            ConfigurationChange change;
            change.configuration = key;
            change.beforeQt = old->qtVersion;
            change.afterQt = (*found)->qtVersion;
            change.measure = measure;
            const QList<double> oldLatencies =
                latencies(measure == Measure::Key ? old->keySamples : old->wheelSamples);
            const QList<double> newLatencies =
                latencies(measure == Measure::Key ? (*found)->keySamples : (*found)->wheelSamples);
            for (Figure figure : {Figure::P50, Figure::P98, Figure::LateShare, Figure::LateP50}) {
                change.figures.append({figure, bootstrapChange(oldLatencies, newLatencies, [figure](const QList<double> &values) {
                                           return figureOf(figure, values);
                                       })});
            }
            changes->append(change);
        }
    }
    if (changes->isEmpty()) {
        const auto keys = [withBuild](const QList<const RunResult *> &runs) {
            QStringList list;
            for (const RunResult *run : runs)
                list << matchKey(*run, withBuild);
            return list.isEmpty() ? QStringLiteral("no run that took every step") : list.join(QLatin1String(", "));
        };
        *error = QStringLiteral("%1 and %2 have no configuration in common (%1: %3; %2: %4)")
                     .arg(before.name, after.name, keys(beforeRuns), keys(afterRuns));
        return false;
    }
    return true;
}

QString formatComparison(const ComparedReport &before, const ComparedReport &after,
                         const QList<ConfigurationChange> &changes)
{
    TextTable table(2);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("figure"), QStringLiteral("A"), QStringLiteral("B"),
                  QStringLiteral("change"), QStringLiteral("95 % interval")});
    QString previous;
    for (const ConfigurationChange &change : changes) {
        for (const auto &[figure, value] : change.figures) {
            const QString interval = value.isKnown()
                ? formatFigure(figure, value.low, true) + QStringLiteral(" .. ") + formatFigure(figure, value.high, true)
                : QStringLiteral("-");
            // The configuration is named on its first row only; the wheel rows that follow the key
            // rows leave it blank as well. The star goes into a seventh cell, which has no
            // heading.
            table.addRow({change.configuration == previous ? QString() : change.configuration,
                          (change.measure == Measure::Key ? QStringLiteral("key ") : QStringLiteral("wheel "))
                              + figureName(figure),
                          formatFigure(figure, value.before, false), formatFigure(figure, value.after, false),
                          formatFigure(figure, value.change, true), interval,
                          value.isSignificant() ? QStringLiteral("*") : QString()});
            previous = change.configuration;
        }
    }
    // The side descriptions cover all runs that runsOf() accepts, also those that found no partner
    // and have no row.
    return QStringLiteral("Input to next paint of the dialog, from A to B, ms\n"
                          "A  %1\nB  %2\n"
                          "late: the samples over %3 ms, which waited one more block; with the default\n"
                          "dispatcher their share and median are steadier than p50. 95 % percentile\n"
                          "bootstrap intervals of the change; * where the interval leaves out 0 (about one\n"
                          "unchanged figure in 20 gets one by chance).\n\n")
               .arg(describeSide(before, runsOf(before)), describeSide(after, runsOf(after)))
               .arg(oneMoreBlockMs, 0, 'f', 1)
        + table.text();
}

} // namespace probe
