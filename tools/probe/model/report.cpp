/*
 * Answers questions about a whole report by going through its runs, and picks a run's samples by
 * measure.
 */
#include "report.h"

#include <QtNumeric>

#include <algorithm>

namespace probe {

// The reference points into run, so it is valid only as long as run is.
const QList<Sample> &samplesOf(const RunResult &run, Measure measure)
{
    return measure == Measure::Key ? run.keySamples : run.wheelSamples;
}

LoadAverage::LoadAverage()
    : oneMinute(qQNaN()), fiveMinutes(qQNaN()), fifteenMinutes(qQNaN())
{
}

bool LoadAverage::isKnown() const
{
    // All three figures start as NaN; the first alone decides.
    return !qIsNaN(oneMinute);
}

bool Report::allSucceeded() const
{
    // Also true for a report without runs.
    return std::all_of(runs.cbegin(), runs.cend(),
                       [](const RunResult &run) { return run.succeeded(); });
}

std::optional<Keys> Report::commonKeys() const
{
    if (runs.isEmpty())
        return std::nullopt;
    const Keys keys = runs.constFirst().configuration.keys;
    const bool common = std::all_of(runs.cbegin(), runs.cend(),
                                    [keys](const RunResult &run) { return run.configuration.keys == keys; });
    return common ? std::optional<Keys>(keys) : std::nullopt;
}

} // namespace probe
