#ifndef LOADBED_PROBE_COMPARISON_H
#define LOADBED_PROBE_COMPARISON_H

#include "report.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace probe {

// A sample waited one more block when it took longer than a block and a
// quarter: one that waits only for the running block is painted within a
// block plus the paint itself, which the twin does in 1 to 2 ms. With the
// default dispatcher the share of such samples and their median are what
// stays from run to run; the p50 of a row falls into one group or the other.
constexpr double oneMoreBlockMs = 12.5;

enum class Figure { P50, P98, LateShare, LateP50 };

// A change from one report to another, with its 95 % interval; NaN where it
// cannot be told (a figure with too few samples on either side).
struct Change
{
    double before;
    double after;
    double change;
    double low;
    double high;

    Change();
    bool isKnown() const;
    // The interval leaves out zero.
    bool isSignificant() const;
};

using Statistic = std::function<double(const QList<double> &)>;

// The change of statistic from before to after with a 95 % percentile
// bootstrap interval: both sets of samples are resampled, each on its own,
// as for two independent samples (Efron and Tibshirani, An Introduction to
// the Bootstrap, 1993: section 8.3 for two samples, chapter 13 for the
// percentile interval). It needs no assumption about the shape of the
// distributions, which here are bimodal. A fixed seed makes the same two
// reports give the same intervals.
Change bootstrapChange(const QList<double> &before, const QList<double> &after, const Statistic &statistic);

double figureOf(Figure figure, const QList<double> &latencies);

struct ConfigurationChange
{
    QString configuration;   // "default loadbed", or with the build where both reports hold several
    QString beforeQt;
    QString afterQt;
    Measure measure = Measure::Key;
    QList<std::pair<Figure, Change>> figures;
};

// One side of a comparison: a report, and the one build of it to compare
// where it holds several (empty: all of them).
struct ComparedReport
{
    QString name;
    Report report;
    QString build;
};

// Pairs the runs of the two reports that took every step: by dispatcher,
// accessibility and program, and by build too unless each side is one
// build (chosen, or the only one in its report). False, with a message,
// when they have none in common.
// The runs of a side that took every step, of its build where it names one.
QList<const RunResult *> comparedRuns(const ComparedReport &side);

bool compareReports(const ComparedReport &before, const ComparedReport &after, QList<ConfigurationChange> *changes,
                    QString *error);

// A configuration of either report that compareReports() cannot pair, and
// why: "not in b.json", "no samples in a.json (start-to-map failed)", "a
// second run of it in b.json".
struct UncomparedConfiguration
{
    QString configuration;
    QString reason;
};

// In the order of the reports, A's first, then the second runs.
QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedReport &before, const ComparedReport &after);

} // namespace probe

#endif // LOADBED_PROBE_COMPARISON_H
