#ifndef LOADBED_PROBE_SCANCHART_H
#define LOADBED_PROBE_SCANCHART_H

#include "reportwriter.h"

#include <QImage>
#include <QString>

namespace probe {

// The scan's curves: key and wheel, p50 and p98, each in a panel of its own
// against the block's length, both axes logarithmic, so that a latency in
// proportion to the block is a straight line and the mechanisms' factors
// (half a block, one and a half, two and a half) lie apart by constant
// steps; one hue per mechanism and a shade of it per build, the repeats'
// range as a bar at each length and, in the p50 panels, the line the
// mechanism predicts dashed beside the measured one. The caller must have a
// QGuiApplication for the fonts.
QImage drawScanChart(const ReportFigures &figures);

// Written only where a scan was measured: a report of one block length has
// no curve to draw.
class ScanChartWriter : public ImageWriter
{
public:
    explicit ScanChartWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);
    bool write(const ReportFigures &figures, QString *error) const override;

protected:
    QImage paint(const ReportFigures &figures) const override;
};

} // namespace probe

#endif // LOADBED_PROBE_SCANCHART_H
