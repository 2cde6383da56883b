#ifndef LOADBED_PROBE_OUTPUTS_H
#define LOADBED_PROBE_OUTPUTS_H

#include "report.h"

#include <QString>
#include <QStringList>

namespace probe {

// Where a report goes: the JSON always; the table on stdout and the chart
// unless this is one run of a matrix with --jobs, whose JSON goes to the
// probe that runs it; with --trace, the timeline as well.
struct OutputPaths
{
    QString json;
    QString chart;
    QString timeline;
    bool tableAndChart = true;
    bool traced = false;

    bool hasTimeline() const { return tableAndChart && traced; }
};

// An output file is checked before any measuring: a run of a minute should
// not end in "cannot write".
bool checkOutputs(const OutputPaths &paths, QString *error);

// Writes every output of the report. Returns the status to exit with: Done,
// StepFailed when a run failed a step or left something running, or
// SetupFailed when an output could not be written.
int writeOutputs(const Report &report, const QStringList &left, const OutputPaths &paths);

} // namespace probe

#endif // LOADBED_PROBE_OUTPUTS_H
