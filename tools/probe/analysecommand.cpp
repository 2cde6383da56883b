/*
 * Redoes the trace analysis of a finished report without measuring again. The report is read and
 * the output paths are checked; then each traced run without a recorded trace error has its old
 * trace figures reset and its kept trace merged in anew. The outputs are written only after all
 * those runs have succeeded, so the first failure ends the command with none written.
 */
#include "analysecommand.h"

#include "commandline.h"
#include "inputfile.h"
#include "jsonreport.h"
#include "tracefile.h"
#include "tracemerge.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

namespace probe {

namespace {

int readReport(const QString &path, Report *report)
{
    cli::InputFile file;
    QString error;
    if (const int code = cli::readInputFile(path, maximumReportBytes, QStringLiteral("any report of this probe"), &file,
                                            &error))
        return cli::fail(code, error);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.contents, &parseError);
    // This covers text that does not parse as well as valid JSON with something other than an
    // object at the top, such as an array.
    if (!document.isObject())
        return cli::fail(cli::BadCommandLine, QStringLiteral("%1: not a report of loadbed-probe (no JSON object: %2)")
                                                  .arg(path, parseError.errorString()));
    if (!fromJson(document.object(), report, &error, QFileInfo(path).absolutePath()))
        return cli::fail(cli::BadCommandLine, QStringLiteral("%1: %2").arg(path, error));
    return cli::Done;
}

// Everything the trace gave the run while measuring, taken back so that
// nothing of the earlier analysis stands beside the new one.
void forgetTheTrace(RunResult *run)
{
    // The lists hold pointers, so the run's own samples and figures are changed rather than
    // copies. Resetting to default-constructed values keeps this in step with the defaults of the
    // structs; a new field filled from the trace has to be reset here too, unless it lies in
    // Phases.
    for (QList<Sample> *samples : {&run->keySamples, &run->wheelSamples}) {
        for (Sample &sample : *samples)
            sample.phases = Phases();
    }
    for (LoadFigures *load : {&run->idle, &run->dialog, &run->wheelStream}) {
        load->tracedPassesPerSecond = LoadFigures().tracedPassesPerSecond;
        load->timerSlotsPerSecond = LoadFigures().timerSlotsPerSecond;
    }
    run->traceCostPerDeliveryNs = RunResult().traceCostPerDeliveryNs;
}

int analyseRun(const QString &reportPath, int index, RunResult *run)
{
    const QString name = QStringLiteral("%1: runs[%2] (%3)").arg(reportPath).arg(index).arg(run->configuration.label());
    if (run->keptTrace.isEmpty())
        return cli::fail(cli::SetupFailed, QStringLiteral("%1 names no kept trace to analyse").arg(name));
    QByteArray text;
    QString error;
    // The trace is read before anything is forgotten, so a file that cannot be read leaves the
    // run's figures as they were.
    if (!readTraceFile(run->keptTrace, &text, &error))
        return cli::fail(cli::SetupFailed, QStringLiteral("%1: %2").arg(name, error));
    forgetTheTrace(run);
    // The reason for a failed merge is taken from the run's traceError, not from the local error,
    // which readTraceFile used.
    if (!mergeTrace(text, run->traceExpectation, run))
        return cli::fail(cli::BadCommandLine, QStringLiteral("%1: %2").arg(run->keptTrace, run->traceError));
    return cli::Done;
}

} // namespace

int analyseCommand(const AnalyseOptions &options)
{
    Report report;
    if (const int code = readReport(options.report, &report))
        return code;
    OutputPaths outputs = options.outputs;
    // No traces are to be written, as the analysis works from those already kept. Whether the
    // outputs count as traced follows from the report's runs, not from the options.
    outputs.traces.clear();
    outputs.traced = std::any_of(report.runs.cbegin(), report.runs.cend(),
                                 [](const RunResult &run) { return run.configuration.program == Program::Traced; });
    QString error;
    // Checked ahead of the analysis, so that a bad output path is told before any trace is read.
    if (const int code = checkOutputs(outputs, &error))
        return cli::fail(code, error);
    for (int i = 0; i < report.runs.size(); ++i) {
        RunResult &run = report.runs[i];
        // Runs of other programs have no trace to split, and a run with a trace error keeps it
        // along with its figures.
        if (run.configuration.program != Program::Traced || !run.traceError.isEmpty())
            continue;
        if (const int code = analyseRun(options.report, i, &run))
            return code;
    }
    return writeOutputs(report, QStringList(), outputs);
}

} // namespace probe
