/*
 * Names the steps of a run and starts its figures as NaN, so that one never taken cannot pass for
 * a measured zero.
 */
#include "result.h"

#include <QtNumeric>

namespace probe {

QString stepName(Step step)
{
    switch (step) {
    case Step::StartToMap:
        return QStringLiteral("start-to-map");
    case Step::IdleLoad:
        return QStringLiteral("idle-load");
    case Step::ReleaseToDialogMap:
        return QStringLiteral("release-to-dialog-map");
    case Step::DialogLoad:
        return QStringLiteral("dialog-load");
    case Step::KeyToPaint:
        return QStringLiteral("key-to-paint");
    case Step::WheelToPaint:
        return QStringLiteral("wheel-to-paint");
    case Step::EscapeToUnmap:
        return QStringLiteral("escape-to-unmap");
    case Step::CloseToExit:
        return QStringLiteral("close-to-exit");
    case Step::ReadTrace:
        return QStringLiteral("read-trace");
    case Step::Behaviours:
        return QStringLiteral("behaviours");
    }
    return QString();
}

// Covers steps 0 to 7, StartToMap to CloseToExit. ReadTrace and Behaviours, 8 and 9, have names
// but are left out here, so a step that not every run takes must stay behind these eight.
QStringList allStepNames()
{
    QStringList names;
    for (int i = 0; i < stepCount; ++i)
        names << stepName(Step(i));
    return names;
}

Sample::Sample()
    : echoMs(qQNaN()), serverLatencyMs(qQNaN())
{
}

LoadFigures::LoadFigures()
    : passesPerSecond(qQNaN()), cpuPercent(qQNaN()), tracedPassesPerSecond(qQNaN()), timerSlotsPerSecond(qQNaN())
{
}

// Only passesPerSecond decides; the traced figures may still be NaN when this is true.
bool LoadFigures::isMeasured() const
{
    return !qIsNaN(passesPerSecond);
}

RunResult::RunResult()
    : startToMapMs(qQNaN()),
      releaseToDialogMapMs(qQNaN()),
      escapeToUnmapMs(qQNaN()),
      closeToExitMs(qQNaN()),
      traceCostPerDeliveryNs(qQNaN())
{
}

// One value for each sample, in the same order, so an index here is also the sample's.
QList<double> latencies(const QList<Sample> &samples)
{
    QList<double> values;
    values.reserve(samples.size());
    for (const Sample &sample : samples)
        values << sample.latencyMs;
    return values;
}

} // namespace probe
