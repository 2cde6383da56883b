/*
 * Shows how latency grows with the block length. scanLines groups the pooled configurations that
 * differ in block length alone, sorts each group by length and has scanMeasure build one point per
 * length for keys and for wheel. Straight lines are then fitted through the measured p50 and p98
 * and through the p50 that LoadExpectation predicts. Missing figures travel as NaN until fitLine
 * drops them. The points keep pointers into the pooled list, so that list must outlive the lines
 * and stay unchanged.
 */
#include "loadscan.h"

#include "figures.h"
#include "loadexpectation.h"

#include <QStringList>
#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace probe {

namespace {

// The same configuration at another block length of the same kind and
// interval.
Configuration atBlock(const Configuration &configuration, double blockMs)
{
    Configuration moved = configuration;
    const BlockLoad &load = configuration.load;
    moved.load = BlockLoad(load.kind(), blockMs, load.intervalMs());
    return moved;
}

// Moves one to the other's block length and compares what is left, so kind, interval and the rest
// of the configuration must match while the repeat is ignored.
bool onOneLine(const Configuration &one, const Configuration &other)
{
    return !one.load.isNone() && atBlock(one, other.load.blockMs()).withoutRepeat() == other.withoutRepeat();
}

// The label with the load's kind and interval where it names the load.
QString lineName(const Configuration &configuration)
{
    const BlockLoad &load = configuration.load;
    // An interval of 40 ms adds "@40" to the kind; a timer of 0 ms adds nothing. The block length
    // is left out because it varies along the line.
    const QString kindAndInterval = BlockLoad::kindName(load.kind())
        + (load.intervalMs() > 0 ? QStringLiteral("@%1").arg(load.intervalMs()) : QString());
    QStringList parts = configuration.label().split(QLatin1Char(' '));
    // Finds the load only where it stands as a whole word of the label; otherwise the kind is
    // added at the end.
    const qsizetype named = parts.indexOf(load.text());
    if (named < 0)
        parts << kindAndInterval;
    else
        parts[named] = kindAndInterval;
    return parts.join(QLatin1Char(' '));
}

// From the smallest to the largest of a figure over the repeats that have it.
Interval rangeOf(const QList<LatencySummary> &summaries, double LatencySummary::*figure)
{
    QList<double> values;
    // Repeats without samples have NaN figures, which would upset the search for the smallest and
    // largest, so they are passed over.
    for (const LatencySummary &summary : summaries) {
        if (!summary.isEmpty())
            values << summary.*figure;
    }
    // A single repeat shows no spread, so the range stays unknown rather than having no width.
    if (values.size() < 2)
        return Interval();
    const auto [smallest, largest] = std::minmax_element(values.cbegin(), values.cend());
    return Interval(*smallest, *largest);
}

ScanPoint scanPoint(const Report &report, const PooledConfiguration &configuration, const PooledConfiguration *twin,
                    Measure measure)
{
    ScanPoint point;
    point.pooled = &configuration;
    point.blockMs = configuration.configuration.load.blockMs();
    point.latency = configuration.of(measure).latency;

    // Each repeat's samples against its own late cut, as the run's own
    // figures have it.
    QList<LatencySummary> repeats;
    qsizetype samples = 0;
    qsizetype late = 0;
    for (const RunResult *run : configuration.runs) {
        const QList<double> values = latencies(samplesOf(*run, measure));
        repeats << summarize(values);
        const double cutMs = lateCutMs(report.runs, *run, measure);
        // Samples and late ones are summed over the repeats before dividing, so a repeat counts by
        // its number of samples: 10 late of 100 and 40 of 100 give 0.25.
        samples += values.size();
        late += std::count_if(values.cbegin(), values.cend(), [cutMs](double latency) { return latency > cutMs; });
    }
    point.p50Range = rangeOf(repeats, &LatencySummary::p50);
    point.p98Range = rangeOf(repeats, &LatencySummary::p98);
    // With no samples at all the share stays NaN, which keeps it apart from a measured zero.
    if (samples > 0)
        point.lateShare = double(late) / double(samples);

    // The prediction is built on the twin's p50, so without a twin it stays NaN and its fit has no
    // points.
    if (!twin)
        return point;
    // The mechanism is read from the configuration as set, while the block length put into it is
    // the measured one.
    const Configuration &measured = configuration.configuration;
    // On the block as the runs measured it, as the floor is.
    point.predictedP50Ms = LoadExpectation(measuredLoadOf(configuration.runs))
                               .predictedP50Ms(twin->of(measure).latency.p50, LoadExpectation::furtherBlocks(measured),
                                               LoadExpectation::waitingShare(measured, point.lateShare));
    return point;
}

ScanMeasure scanMeasure(const Report &report, const QList<const PooledConfiguration *> &configurations,
                        const PooledConfiguration *twin, Measure measure)
{
    ScanMeasure scan;
    QList<double> blocks;
    QList<double> p50s;
    QList<double> p98s;
    QList<double> predicted;
    for (const PooledConfiguration *configuration : configurations) {
        const ScanPoint point = scanPoint(report, *configuration, twin, measure);
        scan.points << point;
        // The horizontal axis is the length the configuration states, even where the runs measured
        // a longer block.
        blocks << point.blockMs;
        p50s << point.latency.p50;
        p98s << point.latency.p98;
        predicted << point.predictedP50Ms;
    }
    scan.p50 = fitLine(blocks, p50s);
    scan.p98 = fitLine(blocks, p98s);
    scan.predictedP50 = fitLine(blocks, predicted);
    return scan;
}

} // namespace

LineFit::LineFit()
    : slope(qQNaN()), intercept(qQNaN())
{
}

bool LineFit::isKnown() const
{
    return !qIsNaN(slope);
}

// An ordinary least-squares line with a 95 % interval on its slope. How much is filled in depends
// on the points left: a slope needs two different x values, and its interval at least three
// points.
LineFit fitLine(const QList<double> &x, const QList<double> &y)
{
    QList<double> xs;
    QList<double> ys;
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        // A pair is dropped whole when either half is NaN, which keeps xs and ys in step.
        if (!qIsNaN(x.at(i)) && !qIsNaN(y.at(i))) {
            xs << x.at(i);
            ys << y.at(i);
        }
    }
    LineFit fit;
    // Set before the early returns, so a fit without a slope still tells how many points it had.
    fit.points = int(xs.size());
    if (xs.isEmpty())
        return fit;
    double meanX = 0;
    double meanY = 0;
    for (qsizetype i = 0; i < xs.size(); ++i) {
        meanX += xs.at(i);
        meanY += ys.at(i);
    }
    meanX /= double(xs.size());
    meanY /= double(ys.size());
    double sxx = 0;
    double sxy = 0;
    for (qsizetype i = 0; i < xs.size(); ++i) {
        sxx += (xs.at(i) - meanX) * (xs.at(i) - meanX);
        sxy += (xs.at(i) - meanX) * (ys.at(i) - meanY);
    }
    // A single point, or points that all share one x, have no spread to divide by.
    if (!(sxx > 0))
        return fit;
    // For x of 10, 20, 30 and y of 15, 20, 28, sxy is 130 and sxx 200, so the slope is 0.65 and
    // the intercept 21 - 13 = 8.
    fit.slope = sxy / sxx;
    fit.intercept = meanY - fit.slope * meanX;
    // Two points lie exactly on their line and leave no degrees of freedom to judge the slope by.
    if (xs.size() < 3)
        return fit;
    double squaredResiduals = 0;
    for (qsizetype i = 0; i < xs.size(); ++i) {
        const double residual = ys.at(i) - (fit.intercept + fit.slope * xs.at(i));
        squaredResiduals += residual * residual;
    }
    const double degreesOfFreedom = double(xs.size() - 2);
    // In the same example the squared residuals sum to 1.5 with one degree of freedom, so half is
    // 12.706 * sqrt(1.5 / 200), about 1.1: three points bound a slope only loosely.
    const double half = studentT975(degreesOfFreedom) * std::sqrt(squaredResiduals / degreesOfFreedom / sxx);
    fit.slopeInterval = Interval(fit.slope - half, fit.slope + half);
    return fit;
}

ScanPoint::ScanPoint()
    : blockMs(qQNaN()), lateShare(qQNaN()), predictedP50Ms(qQNaN())
{
}

QList<ScanLine> scanLines(const Report &report, const QList<PooledConfiguration> &pooled)
{
    QList<QList<const PooledConfiguration *>> groups;
    for (const PooledConfiguration &configuration : pooled) {
        // Comparing with the first member is enough, since all members of a group agree in
        // everything but block length and repeat.
        const auto group = std::find_if(groups.begin(), groups.end(), [&configuration](const auto &members) {
            return onOneLine(members.constFirst()->configuration, configuration.configuration);
        });
        // A configuration without a load never starts a group of its own.
        if (group != groups.end())
            *group << &configuration;
        else if (!configuration.configuration.load.isNone())
            groups << QList<const PooledConfiguration *>{&configuration};
    }

    QList<ScanLine> lines;
    for (QList<const PooledConfiguration *> &group : groups) {
        // One block length alone makes no line.
        if (group.size() < 2)
            continue;
        std::stable_sort(group.begin(), group.end(), [](const PooledConfiguration *one, const PooledConfiguration *other) {
            return one->configuration.load.blockMs() < other->configuration.load.blockMs();
        });
        ScanLine line;
        // After the sort this is the shortest block's configuration; it stands for the whole line,
        // and the twin found for it serves every point.
        line.configuration = group.constFirst()->configuration;
        line.name = lineName(line.configuration);
        const PooledConfiguration *twin = pooledTwinOf(pooled, line.configuration);
        line.key = scanMeasure(report, group, twin, Measure::Key);
        line.wheel = scanMeasure(report, group, twin, Measure::Wheel);
        lines << line;
    }
    return lines;
}

} // namespace probe
