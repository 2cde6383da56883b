#ifndef LOADBED_PROBE_OUTPUTS_H
#define LOADBED_PROBE_OUTPUTS_H

#include "report.h"

#include <QString>
#include <QStringList>

namespace probe {

// Where a report goes: the JSON always; the table on stdout and the chart
// unless this is one run of a matrix with --jobs, whose JSON goes to the
// probe that runs it; with --trace, the timeline as well, and the trace
// events where asked; the exports where asked. One of the JSON outputs and
// the exports may be "-", standard output, and the table then goes to
// standard error.
struct OutputPaths
{
    QString json;
    QString chart;
    // The curves of a scan of block lengths; empty where the matrix has one
    // length of each load.
    QString scanChart;
    QString timeline;
    QString csv;          // empty: none
    QString markdown;     // empty: none
    QString traceEvents;  // empty: none
    // The directory the traced runs' traces are kept in, named from the
    // report (loadbed-probe-20270103-011500.traces beside its JSON); where
    // the JSON goes to standard output, from the time the probe started.
    // Empty: none kept (an analysis of a report keeps the report's).
    QString traces;
    bool tableAndChart = true;
    bool traced = false;
    // Whether a file already there may be replaced (--force): otherwise an
    // earlier report is kept, and the run refused before it starts.
    bool force = false;

    bool hasTimeline() const { return tableAndChart && traced; }
    // Every output this invocation writes, in the order they are written.
    QStringList files() const;
    bool onStandardOutput() const;
};

// The default names of a run's report and pictures, which carry the time
// it started in UTC, so that a run keeps what the last one wrote:
// loadbed-probe-20270103-011500.json, its chart and its timeline.
void nameByTime(OutputPaths *paths);
// The directory of the kept traces beside a report: its name without
// ".json", and ".traces".
QString tracesBeside(const QString &json);

// Every output file is checked before any measuring: one whose place holds
// anything but a regular file, or an earlier report without --force, is a
// wrong command line (BadCommandLine); then a file is created and removed
// beside each (SetupFailed where that fails): a run of a minute should not
// end in "cannot write". With traced runs, the same for the directory of the
// kept traces, which must not be there yet without --force. Returns Done
// when all can be written.
int checkOutputs(const OutputPaths &paths, QString *error);

// Writes every output of the report, each whole or not at all. Returns the
// status to exit with: Done, StepFailed when a run failed a step or left
// something running, or SetupFailed when an output could not be written.
int writeOutputs(const Report &report, const QStringList &left, const OutputPaths &paths);

} // namespace probe

#endif // LOADBED_PROBE_OUTPUTS_H
