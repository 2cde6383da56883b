/*
 * Reduces a full report to what a compare needs, run by run and in the same order. The shorter
 * of() extracts the latencies from the samples and hands them to the longer one, which does the
 * work for both. Late cuts are computed here because they need the run's twin, which is looked up
 * in the whole report.
 */
#include "comparedreport.h"

#include "figures.h"

#include <QtNumeric>

namespace probe {

// NaN marks a cut that has not been computed, which a zero could not be told from.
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
    // The latencies are matched to the runs by index, so the list must have an entry for each run,
    // failed ones included.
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
        // The twin is found by its address, so twinOf() has to return a pointer into report.runs
        // and not to an equal copy. Without a twin the index stays -1, and the checks of twin
        // below keep it from being used.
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

} // namespace probe
