#ifndef LOADBED_PROBE_COMPAREDREPORT_H
#define LOADBED_PROBE_COMPAREDREPORT_H

#include "blockload.h"
#include "report.h"

#include <QList>
#include <QString>

#include <utility>

namespace probe {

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

} // namespace probe

#endif // LOADBED_PROBE_COMPAREDREPORT_H
