#include "report.h"

#include <algorithm>

namespace probe {

const QList<Sample> &samplesOf(const RunResult &run, Measure measure)
{
    return measure == Measure::Key ? run.keySamples : run.wheelSamples;
}

bool Report::allSucceeded() const
{
    return std::all_of(runs.cbegin(), runs.cend(),
                       [](const RunResult &run) { return run.succeeded(); });
}

} // namespace probe
