#ifndef LOADBED_PROBE_ANALYSECOMMAND_H
#define LOADBED_PROBE_ANALYSECOMMAND_H

#include "outputs.h"

#include <QString>

namespace probe {

// What --analyse was given: a report the probe wrote, and where the outputs
// of its analysis go.
struct AnalyseOptions
{
    QString report;
    OutputPaths outputs;
};

// Reads the report and splits each traced run's samples again from the
// trace kept beside it, as the probe split them while measuring, then
// writes the outputs as a measuring probe does. Returns the status to exit
// with: Done or StepFailed as the report's runs have it; BadCommandLine
// (2) for what is no report or a kept trace that is no trace of its run;
// SetupFailed (3) for a report or a kept trace that cannot be read, or is
// missing, and for an output that cannot be written. A run whose trace
// could not be read while measuring keeps its reason.
int analyseCommand(const AnalyseOptions &options);

} // namespace probe

#endif // LOADBED_PROBE_ANALYSECOMMAND_H
