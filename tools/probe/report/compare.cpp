/*
 * Writes the comparison of two sides, A and B, as text for a terminal. The Comparison constructor
 * takes changes computed beforehand, counts how many figures were judged and marked, and collects
 * the warnings on how the measurements were taken. formatComparison then puts the sides, the
 * explanation of the intervals, those warnings and the tables together, and the text writer sends
 * the result to a standard stream. No statistics are computed here: intervals and marks arrive
 * ready in the changes, and this code picks, scales and words them.
 */
#include "compare.h"

#include "noise.h"

#include "textreport.h"
#include "texttable.h"

#include <QStringList>
#include <QTextStream>
#include <QtNumeric>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <functional>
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
    // Shares are kept as fractions and shown as whole percent: 0.25 reads "25 %". A change is in
    // points, so that +0.08 reads "+8 pt" and is not taken for 8 % of the share. A dash gets no
    // unit.
    if (figure == Figure::LateShare) {
        const QString number = isChange ? signedNumber(value * 100, 0) : formatMs(value * 100, 0);
        return qIsNaN(value) ? number : number + (isChange ? QStringLiteral(" pt") : QStringLiteral(" %"));
    }
    return isChange ? signedNumber(value, 1) : formatMs(value, 1);
}

// Names each build and each sample count once, in the order they first appear. The Qt is part of a
// build's text, so one build run on two Qts is listed twice.
QString describeSide(const ComparedSide &side)
{
    QStringList builds;
    for (const ComparedRun *run : comparedRuns(side)) {
        const OwnQt &qt = run->configuration.qt;
        // A Qt given for the run is named by its path and description; otherwise the version the
        // run loaded is named, where it is known.
        const QString build = run->configuration.build
            + (qt.isSet() ? QStringLiteral(" (the Qt of %1: %2)").arg(qt.path, describeOwnQt(qt))
               : run->qtVersion.isEmpty() ? QString() : QStringLiteral(" (Qt %1)").arg(run->qtVersion));
        if (!builds.contains(build))
            builds << build;
    }
    QStringList samples;
    for (const ComparedReport &report : side.reports) {
        const QString each = QString::number(report.samplesPerMeasure);
        if (!samples.contains(each))
            samples << each;
    }
    // Both arg() calls with several texts replace their markers in one pass, so a percent sign and
    // digit inside a name is not taken for a marker of the same call.
    return QStringLiteral("%1: %2, %3 samples per measure and run")
        .arg(side.name, builds.join(QLatin1String(", ")), samples.join(QLatin1String(" or ")));
}

// The --jobs of the side's reports, where they say.
QStringList jobsOf(const ComparedSide &side)
{
    // A count of 0 stands for a report that does not say, and is passed over.
    QStringList jobs;
    for (const ComparedReport &report : side.reports) {
        const QString each = QString::number(report.context.jobs);
        if (report.context.jobs > 0 && !jobs.contains(each))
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
    // Silent where a side does not say, or where both have the same single setting. A side that
    // mixes settings gets the warning even if the other mixes the same ones, since its own pooled
    // runs already differ.
    if (a.isEmpty() || b.isEmpty() || (a == b && a.size() == 1))
        return QString();
    return QStringLiteral("NOT ONE SETTING: A was measured %1 runs at a time, B %2; at more at a time the tails grow,\n"
                          "and a p98 moved by a few ms between such settings here. Compare reports of one --jobs.\n")
        .arg(a.join(QLatin1String(" and ")), b.join(QLatin1String(" and ")));
}

// The busy reports of a side, and what each report warned of itself.
QStringList busyWarnings(const QString &sideName, const ComparedSide &side)
{
    QStringList warnings;
    for (const ComparedReport &report : side.reports) {
        // The empty list leaves the report's context as the thing to judge by. The report's own
        // warnings are added below whether or not it was busy.
        const NoiseVerdict noise = judgeNoise(report.context, {});
        if (noise.busy)
            warnings << QStringLiteral("BUSY MACHINE: %1 (%2) was measured at a load average of %3 on %4 cores; "
                                       "its tails, and\nfigures beside them, may have moved with the machine.\n")
                            .arg(sideName, report.name)
                            .arg(noise.highestLoad, 0, 'f', 1)
                            .arg(noise.cores);
        for (const QString &warning : report.context.warnings)
            warnings << QStringLiteral("%1 (%2) warned: %3\n").arg(sideName, report.name, warning);
    }
    return warnings;
}

// The highest load average of a side's reports; NaN where none says.
double highestLoadOf(const ComparedSide &side)
{
    // Starts at NaN, not 0, so that "no report says" stays apart from a load of 0. Comparisons
    // with NaN are false, hence the separate test that lets the first known load in.
    double highest = qQNaN();
    for (const ComparedReport &report : side.reports) {
        const double load = judgeNoise(report.context, {}).highestLoad;
        if (!qIsNaN(load) && (qIsNaN(highest) || load > highest))
            highest = load;
    }
    return highest;
}

// The first count that a report gives stands for the whole side; 0 when none gives one.
int coresOf(const ComparedSide &side)
{
    for (const ComparedReport &report : side.reports) {
        if (report.context.cores > 0)
            return report.context.cores;
    }
    return 0;
}

// The values of a context field over a side's reports that say it.
QStringList valuesOf(const ComparedSide &side, const std::function<QString(const ReportContext &)> &field)
{
    // Each value once, in the order of the reports. Reports without the value add nothing, so an
    // empty list means that the side does not say.
    QStringList values;
    for (const ComparedReport &report : side.reports) {
        const QString value = field(report.context);
        if (!value.isEmpty() && !values.contains(value))
            values << value;
    }
    return values;
}

// Where the two sides were not measured alike: another host, X server,
// window manager, compositor or Qt, another --jobs, or a load average far
// from the other's.
QStringList differenceWarnings(const ComparedSide &before, const ComparedSide &after,
                               const QList<ConfigurationChange> &changes)
{
    QStringList differences;
    // What is compared by its text alone, each a name for the message and a way to read it from a
    // context. Another field of the context can be checked by adding an entry.
    const QList<std::pair<QString, std::function<QString(const ReportContext &)>>> fields{
        {QStringLiteral("host"),
         [](const ReportContext &context) {
             // Without a CPU model the host counts as not said, even where cores or kernel are
             // known; an incomplete text would differ from a full one of the same machine.
             return context.cpuModel.isEmpty() ? QString()
                                               : QStringLiteral("%1, %2 cores, %3")
                                                     .arg(context.cpuModel)
                                                     .arg(context.cores)
                                                     .arg(context.kernel);
         }},
        {QStringLiteral("X server"), [](const ReportContext &context) { return context.xServerVersion; }},
        {QStringLiteral("window manager"), [](const ReportContext &context) { return context.windowManagerVersion; }},
        {QStringLiteral("compositor"), [](const ReportContext &context) { return context.compositorVersion; }},
    };
    // A field is reported where both sides state it and the lists differ. One that only one side
    // states cannot be told to differ, so it is passed over.
    for (const auto &[what, field] : fields) {
        const QStringList a = valuesOf(before, field);
        const QStringList b = valuesOf(after, field);
        if (!a.isEmpty() && !b.isEmpty() && a != b)
            differences << QStringLiteral("%1: %2 in A, %3 in B").arg(what, a.join(QLatin1String(" and ")),
                                                                     b.join(QLatin1String(" and ")));
    }
    // The Qt is taken from the compared configurations, not from the context, as one report can
    // hold runs on several. Each pair of versions is named once, however many configurations share
    // it.
    QStringList qts;
    for (const ConfigurationChange &change : changes) {
        if (!change.beforeQt.isEmpty() && !change.afterQt.isEmpty() && change.beforeQt != change.afterQt) {
            const QString each = QStringLiteral("Qt %1 in A, %2 in B").arg(change.beforeQt, change.afterQt);
            if (!qts.contains(each))
                qts << each;
        }
    }
    differences << qts;
    const double a = highestLoadOf(before);
    const double b = highestLoadOf(after);
    // The larger machine sets the threshold: on 16 cores, loads of 2.0 and 6.5 are 4.5 apart, over
    // the 4.0 allowed, and are reported; 2.0 and 6.0 are not.
    const int cores = std::max(coresOf(before), coresOf(after));
    // A quarter of the cores apart: one side had work beside it that the
    // other had not.
    if (!qIsNaN(a) && !qIsNaN(b) && cores > 0 && std::abs(a - b) > cores / 4.0)
        differences << QStringLiteral("load average up to %1 in A, %2 in B on %3 cores")
                           .arg(a, 0, 'f', 1)
                           .arg(b, 0, 'f', 1)
                           .arg(cores);
    // All differences go into one warning, separated by semicolons; the --jobs settings get one of
    // their own, with its own advice.
    QStringList warnings;
    if (!differences.isEmpty())
        warnings << QStringLiteral("NOT MEASURED ALIKE: %1.\nA change of these, not of the programs, may move "
                                   "the figures; where it is what is compared, so be it.\n")
                        .arg(differences.join(QLatin1String("; ")));
    const QString jobs = describeJobs(before, after);
    if (!jobs.isEmpty())
        warnings << jobs;
    return warnings;
}

// The widest spread between runs of any judged figure: where it is wide,
// a change smaller than it cannot be told from the runs' own noise there.
QString spreadWarning(const QList<ConfigurationChange> &changes)
{
    // Points into the list of changes, and stays null while no judged figure has a spread above 0.
    // Of equal spreads the first is kept.
    const ConfigurationChange *widestChange = nullptr;
    Figure widestFigure = Figure::P50;
    double widest = 0;
    for (const ConfigurationChange &change : changes) {
        // For example a late share whose runs lie 0.25 apart counts as 2.5 and so outranks a p50
        // with 2 ms between its runs. Figures that were not judged are left out, since no mark
        // depends on their spread.
        for (const auto &[figure, value] : change.figures) {
            // Shares in points against times in ms: a tenth of the share
            // stands for a millisecond.
            const double scaled = figure == Figure::LateShare ? value.runSpread * 10 : value.runSpread;
            if (value.isJudged() && !qIsNaN(scaled) && scaled > widest) {
                widest = scaled;
                widestChange = &change;
                widestFigure = figure;
            }
        }
    }
    if (!widestChange || widest <= wideSpreadMs)
        return QString();
    // Undoes the scaling by ten, so that the 2.5 of a late share is printed as 25 % again.
    const double spread = widestFigure == Figure::LateShare ? widest / 10 : widest;
    return QStringLiteral("NOISY RUNS: the runs of %1 lie %2 apart on its %3 (the widest of every figure judged);\n"
                          "a change of a figure below its runs' own spread cannot be told from their noise.\n")
        .arg(widestChange->configuration, formatFigure(widestFigure, spread, false)
                 + (widestFigure == Figure::LateShare ? QString() : QStringLiteral(" ms")),
             figureLabel(widestChange->measure, widestFigure));
}

// 1:N and 1:1 pairs, each said as such.
QString describeRunCounts(const QList<ConfigurationChange> &changes)
{
    // Both kinds can occur in one comparison, as configurations may differ in their number of
    // runs; then both texts are given. Pairs with several runs on each side need no remark.
    bool oneToOne = false;
    bool oneToSeveral = false;
    for (const ConfigurationChange &change : changes) {
        oneToOne = oneToOne || (change.beforeRuns < 2 && change.afterRuns < 2);
        oneToSeveral = oneToSeveral || ((change.beforeRuns < 2) != (change.afterRuns < 2));
    }
    QString text;
    if (oneToOne)
        text += QStringLiteral(
                    "ONE RUN A SIDE (runs 1:1): run-to-run noise cannot be told from a change there. Those\n"
                    "intervals are widened by the larger of %1 ms (%2 points for shares) and %3 % of the figure,\n"
                    "so only a change beyond that gets a *; measure with --repeats or give several reports a side.\n")
                    .arg(oneRunAllowance.leastMs, 0, 'f', 1)
                    .arg(oneRunAllowance.leastShare * 100, 0, 'f', 0)
                    .arg(oneRunAllowance.fraction * 100, 0, 'f', 0);
    if (oneToSeveral)
        text += QStringLiteral(
            "ONE RUN AGAINST SEVERAL (runs 1:N): the lone run's own spread is not measured; the several\n"
            "side's stands for both (t with N-1 degrees of freedom: wide at N = 2 or 3), which holds only\n"
            "where the lone run was taken as the others were; a run of another time may differ by more.\n");
    return text;
}

// What the intervals hold and what a mark means.
QString describeIntervals(const Comparison &comparison)
{
    // arg() replaces the lowest marker left, wherever it occurs, so the values must follow the
    // order of the numbers, and %1 is filled in both places at once. The limits come from the
    // constants themselves, so the text follows a change of them: a rate of 0.05 would read "at
    // most 5 %" and "one in 20".
    return QStringLiteral(
               "95 % intervals of the change, the wider of the samples' own (bootstrap; Wilson scores for\n"
               "shares) and, with several runs a side, the spread between runs (Welch's t on the mean of\n"
               "each run's figure, centred on its change). * marks a change after the Benjamini-Hochberg\n"
               "correction over all %1 figures judged here: each figure's p-value (the larger of the two\n"
               "tests', the samples' from their interval's half towards 0) is ranked against the others,\n"
               "so that of the figures marked at most %2 % are expected unchanged, and where nothing changed\n"
               "at all a compare marks any figure in about one in %3. A figure whose interval leaves out 0\n"
               "may so go unmarked. Not judged, nor counted: a p98 of fewer than %4 samples in a run, and a\n"
               "late share of 0 % (or 100 %) on both sides. %5 of %1 marked.\n")
               .arg(comparison.judged)
               .arg(falseDiscoveryRate * 100, 0, 'f', 0)
               .arg(int(1 / falseDiscoveryRate))
               .arg(fewestSamplesForP98)
               .arg(comparison.marked)
        + describeRunCounts(comparison.changes);
}

// Each configuration's loads, as the reports say them and as the runs
// measured them, and the cuts its late samples are counted by.
QString formatLoads(const QList<ConfigurationChange> &changes)
{
    // Two rows for each configuration, A and B, with its name on the first.
    TextTable table(3);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("side"), QStringLiteral("load"),
                  QStringLiteral("block"), QStringLiteral("key late over"), QStringLiteral("wheel late over")});
    // Gathered while the rows are made and put after the table, so that they do not break it up.
    QStringList warnings;
    // Key and wheel of a configuration follow each other.
    for (qsizetype i = 0; i + 1 < changes.size(); i += 2) {
        const ConfigurationChange &key = changes.at(i);
        const ConfigurationChange &wheel = changes.at(i + 1);
        // Load and block are taken from the key change; the wheel change gives its late cut alone.
        for (const auto &[side, load, wheelLoad] :
             {std::make_tuple(QStringLiteral("A"), key.beforeLoad, wheel.beforeLoad),
              std::make_tuple(QStringLiteral("B"), key.afterLoad, wheel.afterLoad)}) {
            // A run without a load has no block to show, so its cell is a dash, while its cuts are
            // still printed.
            table.addRow({side == QLatin1String("A") ? key.configuration : QString(), side, load.load.text(),
                          load.load.isNone() ? formatMs(qQNaN()) : formatMs(load.measured.blockMs(), 1),
                          formatMs(load.lateCutMs, 1), formatMs(wheelLoad.lateCutMs, 1)});
            // The table shows the measured block in any case; this adds a warning where it is
            // longer than the stated load accounts for.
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
    // No heading without rows: the section is left out when everything was compared.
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
    // Without a default case a compiler can warn when a new Figure has no name here. The empty
    // text below is for a value outside the enum.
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

QString figureLabel(Measure measure, Figure figure)
{
    return (measure == Measure::Key ? QStringLiteral("key ") : QStringLiteral("wheel ")) + figureName(figure);
}

// The sides, changes and pairs have to belong together: the changes are taken as given, while the
// configurations that could not be compared are worked out here from the sides and pairs.
Comparison::Comparison(const ComparedSide &before, const ComparedSide &after,
                       const QList<ConfigurationChange> &changes, const QList<AxisPair> &pairs)
    : before(before), after(after), changes(changes), pairs(pairs),
      uncompared(uncomparedConfigurations(before, after, pairs))
{
    // Counted over every figure of every change, the same set that the table lists, so the totals
    // in the explanation match its rows and stars.
    for (const ConfigurationChange &change : changes) {
        for (const auto &[figure, value] : change.figures) {
            judged += value.isJudged() ? 1 : 0;
            marked += value.isSignificant() ? 1 : 0;
        }
    }
    // The order here is the order in the text: busy machines of A, then of B, then differences
    // between the sides, then noisy runs. Each warning ends in its own line break, as they are
    // later joined without a separator.
    warnings << busyWarnings(QStringLiteral("A"), before) << busyWarnings(QStringLiteral("B"), after)
             << differenceWarnings(before, after, changes);
    const QString spread = spreadWarning(changes);
    if (!spread.isEmpty())
        warnings << spread;
}

ComparisonWriter::~ComparisonWriter() = default;

ComparisonTextWriter::ComparisonTextWriter(bool onStandardError)
    : onStandardError(onStandardError)
{
}

// Returns true and leaves error untouched. The stream is a temporary, so its buffer is written out
// when it is destroyed at the end of the statement.
bool ComparisonTextWriter::write(const Comparison &comparison, QString *error) const
{
    Q_UNUSED(error)
    QTextStream(onStandardError ? stderr : stdout) << formatComparison(comparison);
    return true;
}

// Builds the whole text, one table row for each figure of each change. Loads and uncompared
// configurations follow in tables of their own, as their columns differ.
QString formatComparison(const Comparison &comparison)
{
    const QList<ConfigurationChange> &changes = comparison.changes;
    const ComparedSide &before = comparison.before;
    const ComparedSide &after = comparison.after;
    TextTable table(2);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("figure"), QStringLiteral("runs"), QStringLiteral("A"),
                  QStringLiteral("B"), QStringLiteral("change"), QStringLiteral("95 % interval")});
    // The configuration of the row before. Its name is printed only when it changes, which gives
    // one heading per configuration as long as its key and wheel changes stand next to each other.
    QString previous;
    for (const ConfigurationChange &change : changes) {
        for (const auto &[figure, value] : change.figures) {
            // The ends of the interval are written as changes, with sign and in points for shares,
            // like the change beside them.
            QString interval = value.isKnown()
                ? formatFigure(figure, value.low, true) + QStringLiteral(" .. ") + formatFigure(figure, value.high, true)
                : QStringLiteral("-");
            // The reason takes the interval's place even where one is known, so that a figure left
            // out of the judging is not read by it. Its values and its change are still shown.
            if (!value.notJudged.isEmpty())
                interval = QStringLiteral("not judged (%1)").arg(value.notJudged);
            table.addRow({change.configuration == previous ? QString() : change.configuration,
                          figureLabel(change.measure, figure),
                          QStringLiteral("%1:%2").arg(change.beforeRuns).arg(change.afterRuns),
                          formatFigure(figure, value.before, false), formatFigure(figure, value.after, false),
                          formatFigure(figure, value.change, true), interval,
                          value.isSignificant() ? QStringLiteral("*") : QString()});
            previous = change.configuration;
        }
    }
    // arg() applies to this first text alone; the parts added after it may hold percent signs and
    // are not searched for markers.
    return QStringLiteral("Input to next paint of the dialog, from A to B, ms\n"
                          "A  %1\nB  %2\n"
                          "late: the samples that waited one more block, over each run's own cut: its block\n"
                          "as measured plus the larger of its twin's p98 and a quarter block (the loads below);\n"
                          "with the default dispatcher their share and median are steadier than p50. runs: the\n"
                          "runs of the configuration in A and B, their samples pooled.\n")
               .arg(describeSide(before), describeSide(after))
        + describeIntervals(comparison) + comparison.warnings.join(QString()) + QLatin1Char('\n') + table.text()
        + formatLoads(changes) + formatUncompared(comparison.uncompared);
}

} // namespace probe
