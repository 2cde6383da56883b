#include "compare.h"

#include "textreport.h"
#include "texttable.h"

#include <QStringList>
#include <QtNumeric>

#include <algorithm>
#include <tuple>

namespace probe {

namespace {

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
    if (figure == Figure::LateShare) {
        const QString number = isChange ? signedNumber(value * 100, 0) : formatMs(value * 100, 0);
        return qIsNaN(value) ? number : number + (isChange ? QStringLiteral(" pt") : QStringLiteral(" %"));
    }
    return isChange ? signedNumber(value, 1) : formatMs(value, 1);
}

QString describeSide(const ComparedSide &side)
{
    QStringList builds;
    for (const RunResult *run : comparedRuns(side)) {
        const OwnQt &qt = run->configuration.qt;
        const QString build = run->configuration.build
            + (qt.isSet() ? QStringLiteral(" (the Qt of %1: %2)").arg(qt.path, describeOwnQt(qt))
               : run->qtVersion.isEmpty() ? QString() : QStringLiteral(" (Qt %1)").arg(run->qtVersion));
        if (!builds.contains(build))
            builds << build;
    }
    QStringList samples;
    for (const ComparedReport &report : side.reports) {
        const QString each = QString::number(report.report.samplesPerMeasure);
        if (!samples.contains(each))
            samples << each;
    }
    return QStringLiteral("%1: %2, %3 samples per measure and run")
        .arg(side.name, builds.join(QLatin1String(", ")), samples.join(QLatin1String(" or ")));
}

// The --jobs of the side's reports, where they say.
QStringList jobsOf(const ComparedSide &side)
{
    QStringList jobs;
    for (const ComparedReport &report : side.reports) {
        const QString each = QString::number(report.report.context.jobs);
        if (report.report.context.jobs > 0 && !jobs.contains(each))
            jobs << each;
    }
    return jobs;
}

// Several runs at a time leave each a little less processor time, which
// shows in the tails; a p98 of one setting against another is not a change
// of the programs.
QString describeJobs(const ComparedSide &before, const ComparedSide &after)
{
    const QStringList a = jobsOf(before);
    const QStringList b = jobsOf(after);
    if (a.isEmpty() || b.isEmpty() || (a == b && a.size() == 1))
        return QString();
    return QStringLiteral("NOT ONE SETTING: A was measured %1 runs at a time, B %2; at more at a time the tails grow,\n"
                          "and a p98 moved by a few ms between such settings here. Compare reports of one --jobs.\n")
        .arg(a.join(QLatin1String(" and ")), b.join(QLatin1String(" and ")));
}

bool hasOneRunASide(const QList<ConfigurationChange> &changes)
{
    return std::any_of(changes.cbegin(), changes.cend(), [](const ConfigurationChange &change) {
        return change.beforeRuns < 2 && change.afterRuns < 2;
    });
}

// What the intervals hold, and where they cannot hold run-to-run noise.
QString describeIntervals(const QList<ConfigurationChange> &changes)
{
    QString text = QStringLiteral(
        "95 % intervals of the change, the wider of the samples' own (bootstrap; Wilson scores for\n"
        "shares) and, with several runs a side, the spread between runs (Welch's t on each run's\n"
        "figure); * where the interval leaves out 0 (about one unchanged figure in 20 gets one by\n"
        "chance, fewer where the runs agree). A p98 of fewer than %1 samples in a run is not judged.\n")
                       .arg(fewestSamplesForP98);
    if (hasOneRunASide(changes))
        text += QStringLiteral(
                    "ONE RUN A SIDE (runs 1:1): run-to-run noise cannot be told from a change there. Those\n"
                    "intervals are widened by the larger of %1 ms (%2 points for shares) and %3 % of the figure,\n"
                    "so only a change beyond that gets a *; measure with --repeats or give several reports a side.\n")
                    .arg(oneRunAllowance.leastMs, 0, 'f', 1)
                    .arg(oneRunAllowance.leastShare * 100, 0, 'f', 0)
                    .arg(oneRunAllowance.fraction * 100, 0, 'f', 0);
    return text;
}

// Each configuration's loads, as the reports say them and as the runs
// measured them, and the cuts its late samples are counted by.
QString formatLoads(const QList<ConfigurationChange> &changes)
{
    TextTable table(3);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("side"), QStringLiteral("load"),
                  QStringLiteral("block"), QStringLiteral("key late over"), QStringLiteral("wheel late over")});
    QStringList warnings;
    // Key and wheel of a configuration follow each other.
    for (qsizetype i = 0; i + 1 < changes.size(); i += 2) {
        const ConfigurationChange &key = changes.at(i);
        const ConfigurationChange &wheel = changes.at(i + 1);
        for (const auto &[side, load, wheelLoad] :
             {std::make_tuple(QStringLiteral("A"), key.beforeLoad, wheel.beforeLoad),
              std::make_tuple(QStringLiteral("B"), key.afterLoad, wheel.afterLoad)}) {
            table.addRow({side == QLatin1String("A") ? key.configuration : QString(), side, load.load.text(),
                          load.load.isNone() ? formatMs(qQNaN()) : formatMs(load.measured.blockMs(), 1),
                          formatMs(load.lateCutMs, 1), formatMs(wheelLoad.lateCutMs, 1)});
            if (LoadExpectation::blocksLongerThanItSays(load.load, load.measured))
                warnings << QStringLiteral("LONGER BLOCK THAN ITS LOAD: %1's runs of %2 blocked %3 ms a pass at "
                                           "rest where their load says %4;\nthey are timed and judged by the block "
                                           "as measured.\n")
                                .arg(side, key.configuration, formatMs(load.measured.blockMs(), 1), load.load.text());
        }
    }
    return QStringLiteral("\nLoads, as the reports say them and as the runs measured them (block: a pass at rest "
                          "with the\ndialog open, ms), and the cuts over which a sample waited one more block, ms:\n")
        + table.text() + warnings.join(QString());
}

// A configuration that is in one report only, or without samples on a
// side, is said so, not left out of the table unseen.
QString formatUncompared(const QList<UncomparedConfiguration> &uncompared)
{
    if (uncompared.isEmpty())
        return QString();
    TextTable table(2);
    for (const UncomparedConfiguration &configuration : uncompared)
        table.addRow({configuration.configuration, configuration.reason});
    return QStringLiteral("\nNot compared:\n") + table.text();
}

} // namespace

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

QString formatComparison(const ComparedSide &before, const ComparedSide &after,
                         const QList<ConfigurationChange> &changes, const QList<LoadPair> &loadPairs)
{
    TextTable table(2);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("figure"), QStringLiteral("runs"), QStringLiteral("A"),
                  QStringLiteral("B"), QStringLiteral("change"), QStringLiteral("95 % interval")});
    QString previous;
    for (const ConfigurationChange &change : changes) {
        for (const auto &[figure, value] : change.figures) {
            QString interval = value.isKnown()
                ? formatFigure(figure, value.low, true) + QStringLiteral(" .. ") + formatFigure(figure, value.high, true)
                : QStringLiteral("-");
            if (!value.notJudged.isEmpty())
                interval = QStringLiteral("not judged (%1)").arg(value.notJudged);
            table.addRow({change.configuration == previous ? QString() : change.configuration,
                          (change.measure == Measure::Key ? QStringLiteral("key ") : QStringLiteral("wheel "))
                              + figureName(figure),
                          QStringLiteral("%1:%2").arg(change.beforeRuns).arg(change.afterRuns),
                          formatFigure(figure, value.before, false), formatFigure(figure, value.after, false),
                          formatFigure(figure, value.change, true), interval,
                          value.isSignificant() ? QStringLiteral("*") : QString()});
            previous = change.configuration;
        }
    }
    return QStringLiteral("Input to next paint of the dialog, from A to B, ms\n"
                          "A  %1\nB  %2\n"
                          "late: the samples that waited one more block, over each run's own cut: its block\n"
                          "as measured plus the larger of its twin's p98 and a quarter block (the loads below);\n"
                          "with the default dispatcher their share and median are steadier than p50. runs: the\n"
                          "runs of the configuration in A and B, their samples pooled.\n")
               .arg(describeSide(before), describeSide(after))
        + describeIntervals(changes) + describeJobs(before, after) + QLatin1Char('\n') + table.text()
        + formatLoads(changes) + formatUncompared(uncomparedConfigurations(before, after, loadPairs));
}

} // namespace probe
