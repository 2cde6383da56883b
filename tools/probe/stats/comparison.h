#ifndef LOADBED_PROBE_COMPARISON_H
#define LOADBED_PROBE_COMPARISON_H

#include "blockload.h"
#include "report.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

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

// The false-discovery rate a compare holds: of the figures it marks, this
// share at most are expected to be unchanged (Benjamini and Hochberg, JRSS B
// 57, 1995); where nothing changed at all, the chance of any mark.
constexpr double falseDiscoveryRate = 0.05;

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

// A run as a compare needs it: its configuration and outcome, its load as
// measured, and per measure its latencies and its late cut (lateCutMs() in
// figures.h, from its own report's twin), computed when the report is read.
// Kept lean so that reports of hundreds of thousands of samples compare in
// little memory.
struct ComparedRun
{
    Configuration configuration;
    QString qtVersion;
    QString failedStep;
    BlockLoad measuredLoad;
    QList<double> keyLatencies;
    QList<double> wheelLatencies;
    double keyLateCutMs;
    double wheelLateCutMs;

    ComparedRun();
    bool succeeded() const { return failedStep.isEmpty(); }
    const QList<double> &latenciesOf(Measure measure) const
    {
        return measure == Measure::Key ? keyLatencies : wheelLatencies;
    }
    double lateCutOf(Measure measure) const { return measure == Measure::Key ? keyLateCutMs : wheelLateCutMs; }
};

// The load of one side of a compared configuration: as its reports say it,
// and as its runs measured it (the mean of their blocks), and the mean of
// their late cuts.
struct ComparedLoad
{
    BlockLoad load;
    BlockLoad measured;
    double lateCutMs;

    ComparedLoad();
};

struct ConfigurationChange
{
    QString configuration;   // "default loadbed", or with the build where both reports hold several
    QString beforeQt;
    QString afterQt;
    Measure measure = Measure::Key;
    int beforeRuns = 0;
    int afterRuns = 0;
    ComparedLoad beforeLoad;
    ComparedLoad afterLoad;
    QList<std::pair<Figure, Change>> figures;
};

// A report as a compare reads it, and the one build of it to compare where
// it holds several (empty: all of them).
struct ComparedReport
{
    QString name;
    QString build;
    int samplesPerMeasure = 0;
    ReportContext context;
    QList<ComparedRun> runs;

    // From a whole report, or from one read without its samples
    // (report.runs' samples empty) and their latencies beside it, one per
    // run in the order of report.runs.
    static ComparedReport of(const QString &name, const Report &report, const QString &build = QString());
    static ComparedReport of(const QString &name, const Report &report,
                             const QList<std::pair<QList<double>, QList<double>>> &keyAndWheelLatencies,
                             const QString &build = QString());
};

// One side of a comparison: one report or several of the same programs,
// whose runs of a configuration (repeats and reports alike) are taken
// together.
struct ComparedSide
{
    QString name;
    QList<ComparedReport> reports;
};

// The runs of a side that took every step, of its build where it names one.
QList<const ComparedRun *> comparedRuns(const ComparedSide &side);

// An axis on which the two sides differ on purpose, A's value first
// (--pair accessibility=off:on, --pair load=sleep:10:sleep:12): B's runs of
// its value are paired with A's runs of A's value that are otherwise alike.
// The one rule of the pairing: B's configuration takes A's value on that
// axis before the configurations are compared.
struct AxisPair
{
    enum class Axis { Build, Dispatcher, Platform, Accessibility, Keys, Load };
    Axis axis = Axis::Load;
    // Only the field of the axis counts in each.
    Configuration a;
    Configuration b;

    // AXIS=A:B, as --pair takes it; false with a message.
    static bool parse(const QString &text, AxisPair *pair, QString *error);
    // The load pair of --pair-loads, A=B: the same as load=A:B.
    static bool parseLoads(const QString &text, AxisPair *pair, QString *error);
    // "accessibility=off:on", and its axis alone, "accessibility".
    QString text() const;
    QString axisName() const;
    // configuration's value on the axis, as text() spells it.
    QString valueOf(const Configuration &configuration) const;
    // Whether configuration has B's value on the axis.
    bool matchesB(const Configuration &configuration) const;
    // configuration with A's value on the axis.
    Configuration mappedToA(Configuration configuration) const;
};

// Pairs the runs of the two sides that took every step by equality of
// their configurations across reports (Configuration::acrossReports: build
// too unless each side is one build, chosen or the only one in its
// reports), the load among them; a run of B whose axis value a pair names
// is paired at A's value of it. Every run of a configuration on a side
// counts, its repeats and those of other reports. Each side is judged
// against its own load: its late samples are those over its own runs'
// cuts. The figures come out marked (markChanges()). False, with a message,
// when they have none in common, or when a pair would pool B's runs of two
// values of an axis.
bool compareReports(const ComparedSide &before, const ComparedSide &after, QList<ConfigurationChange> *changes,
                    QString *error, const QList<AxisPair> &pairs = {});

// The Benjamini-Hochberg step-up over every judged figure of the changes:
// each figure's adjusted p-value (the least false-discovery rate at which
// it would be marked) and the mark where it is below falseDiscoveryRate.
// Returns the number of figures judged.
int markChanges(QList<ConfigurationChange> *changes);

// A configuration of either report that compareReports() cannot pair, and
// why: "not in b.json", "no samples in a.json (start-to-map failed)",
// "its load is sleep:10 in a.json, sleep:12 in b.json".
struct UncomparedConfiguration
{
    QString configuration;
    QString reason;
    // Both sides have it, each of another load: refused, not missing.
    bool loadsDiffer = false;
};

// In the order of the reports, A's first.
QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedSide &before, const ComparedSide &after,
                                                        const QList<AxisPair> &pairs = {});

} // namespace probe

#endif // LOADBED_PROBE_COMPARISON_H
