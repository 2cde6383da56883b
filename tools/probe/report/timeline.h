#ifndef LOADBED_PROBE_TIMELINE_H
#define LOADBED_PROBE_TIMELINE_H

#include "reportwriter.h"

#include <QImage>
#include <QString>

namespace probe {

// Where the time of the traced program's samples went, on the GUI thread's
// time line: for each traced run, strips of about 100 ms around the key
// samples at p50 and p98 (load-timer slots as bars; the X event, the key
// event, the paint and the probe's input and damage report as marks), and
// below them one stacked bar per run and measure for the phases of its
// median sample. Painted like drawChart(), without a display.
QImage drawTimeline(const ReportFigures &figures);

class TimelineWriter : public ImageWriter
{
public:
    explicit TimelineWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);

protected:
    QImage paint(const ReportFigures &figures) const override;
};

} // namespace probe

#endif // LOADBED_PROBE_TIMELINE_H
