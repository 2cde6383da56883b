#ifndef LOADBED_PROBE_CHART_H
#define LOADBED_PROBE_CHART_H

#include "reportwriter.h"

#include <QImage>
#include <QString>

namespace probe {

// The latency distributions of every run, key and wheel side by side on one
// shared millisecond axis: each sample a dot, p50 and p98 as ticks, the
// physical floor as a dashed line. Painted with QPainter onto an image so that
// it needs no display and no module beyond Qt GUI; the caller must have a
// QGuiApplication for the fonts.
QImage drawChart(const ReportFigures &figures);

class ChartWriter : public ImageWriter
{
public:
    explicit ChartWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);

protected:
    QImage paint(const ReportFigures &figures) const override;
};

} // namespace probe

#endif // LOADBED_PROBE_CHART_H
