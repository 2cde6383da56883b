#ifndef LOADBED_PROBE_LOADSCAN_H
#define LOADBED_PROBE_LOADSCAN_H

#include "intervals.h"
#include "latency.h"
#include "repeats.h"

#include <QList>
#include <QString>

namespace probe {

// A straight line through points by least squares, y = intercept + slope x.
struct LineFit
{
    int points = 0;
    double slope;
    double intercept;
    // The slope's 95 % interval from the points' scatter about the line
    // (Student's t on points - 2 degrees of freedom): not known with fewer
    // than three points.
    Interval slopeInterval;

    LineFit();
    bool isKnown() const;
};
// Not known where fewer than two distinct x have a y; a NaN y is left out.
LineFit fitLine(const QList<double> &x, const QList<double> &y);

// One block length of a scan line: its configuration over its repeats.
struct ScanPoint
{
    const PooledConfiguration *pooled = nullptr;
    double blockMs;
    LatencySummary latency;
    // The smallest and the largest of the repeats' own p50 and p98; not
    // known with fewer than two repeats.
    Interval p50Range;
    Interval p98Range;
    // The share of the samples above their run's late cut: those that
    // waited at least one further whole block.
    double lateShare;
    // The p50 that the mechanism of the line's dispatcher and platform
    // predicts for the block as the runs measured it, on the twin's own
    // p50; NaN without a twin.
    double predictedP50Ms;

    ScanPoint();
};

// One measure of a scan line: its points by block length, and the lines
// fitted through their p50, their p98 and the predicted p50.
struct ScanMeasure
{
    QList<ScanPoint> points;
    LineFit p50;
    LineFit p98;
    LineFit predictedP50;
};

// The configurations that differ in nothing but the block's length, where
// there are at least two lengths: how latency grows with the block.
struct ScanLine
{
    // As its shortest block's configuration has it; only the block differs
    // along the line.
    Configuration configuration;
    // The configuration's label with the load's kind and interval but not
    // its block: "qt6 default wayland load sleep", "... spin@16".
    QString name;
    ScanMeasure key;
    ScanMeasure wheel;

    const ScanMeasure &of(Measure measure) const { return measure == Measure::Key ? key : wheel; }
};

// The scan lines of the report's configurations pooled over their repeats,
// in the order of each line's first configuration; none where no
// configuration was measured at more than one block length. The lines point
// into pooled, which must outlive them.
QList<ScanLine> scanLines(const Report &report, const QList<PooledConfiguration> &pooled);

} // namespace probe

#endif // LOADBED_PROBE_LOADSCAN_H
