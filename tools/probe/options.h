#ifndef LOADBED_PROBE_OPTIONS_H
#define LOADBED_PROBE_OPTIONS_H

#include "analysecommand.h"
#include "comparecommand.h"
#include "matrix.h"
#include "matrixrunner.h"
#include "outputs.h"
#include "progressline.h"
#include "runrequest.h"

#include <QStringList>

#include <optional>

namespace probe {

// The probe's command line, read and checked.
struct ProbeOptions
{
    bool compare = false;
    CompareOptions comparison;  // with --compare
    std::optional<AnalyseOptions> analysis;  // with --analyse
    QStringList builds;   // each --build as given; none for the default builds
    QStringList qts;      // each --qt as given
    MatrixAxes axes;
    // The one run to take, for a probe that --jobs started.
    std::optional<RunRequest> run;
    ProgressLine::Detail progress = ProgressLine::Detail::Runs;
    OutputPaths outputs;
    MatrixRunner::Settings runner;
};

// Returns the status to exit with when the probe is done already (--help,
// --version) or the command line is wrong, its message written then; nothing
// to measure on.
std::optional<int> readOptions(const QStringList &arguments, ProbeOptions *options);

} // namespace probe

#endif // LOADBED_PROBE_OPTIONS_H
