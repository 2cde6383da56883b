/*
 * Sets the straight lines fitted through the scan beside the predicted ones as a text table, two
 * rows per scan line, key before wheel. Fits and intervals arrive computed and are only rounded
 * and labelled here. An empty scan gives an empty string, heading included.
 */
#include "scantable.h"

#include "texttable.h"

#include <QStringList>

namespace probe {

namespace {

// An unknown interval becomes a dash, so the row keeps its eleven cells.
QString slopeIntervalCell(const Interval &interval)
{
    return interval.isKnown() ? QStringLiteral("%1 to %2").arg(formatMs(interval.low, 2), formatMs(interval.high, 2))
                              : QStringLiteral("-");
}

} // namespace

QString formatScanTable(const ReportFigures &figures)
{
    if (figures.scan.isEmpty())
        return QString();
    TextTable table(2);
    table.addRow({QStringLiteral("line"), QStringLiteral("input"), QStringLiteral("lengths"),
                  QStringLiteral("p50 slope"), QStringLiteral("95 %"), QStringLiteral("intercept"),
                  QStringLiteral("predicted slope"), QStringLiteral("intercept"), QStringLiteral("p98 slope"),
                  QStringLiteral("95 %"), QStringLiteral("intercept")});
    for (const ScanLine &line : figures.scan) {
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const ScanMeasure &scan = line.of(measure);
            // The cells must follow the header's order. A slope is ms of latency per ms of block:
            // slope 0.5 and intercept 4 give 54 ms at a block of 100. The lengths counted are the
            // points of the p50 fit.
            table.addRow({line.name, measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel"),
                          QString::number(scan.p50.points), formatMs(scan.p50.slope, 2),
                          slopeIntervalCell(scan.p50.slopeInterval), formatMs(scan.p50.intercept),
                          formatMs(scan.predictedP50.slope, 2), formatMs(scan.predictedP50.intercept),
                          formatMs(scan.p98.slope, 2), slopeIntervalCell(scan.p98.slopeInterval),
                          formatMs(scan.p98.intercept)});
        }
    }
    return QStringLiteral("\nLoad scan: p50 and p98 against the block's length, fitted by least squares (ms = "
                          "intercept + slope x block ms,\nthe slope's 95 % interval from the points' scatter), "
                          "beside the fit of the p50 the mechanism predicts\n(X11, Qt's dispatcher: the running "
                          "block's rest; GLib's: one block more for the late share; Wayland:\ntwo blocks more; "
                          "each on the twin's p50)\n")
        + table.text();
}

} // namespace probe
