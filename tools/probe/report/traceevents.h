#ifndef LOADBED_PROBE_TRACEEVENTS_H
#define LOADBED_PROBE_TRACEEVENTS_H

#include "atomicfile.h"
#include "reportwriter.h"

#include <QJsonObject>
#include <QString>

namespace probe {

// The traced runs as Chrome trace events, which Perfetto and chrome://tracing
// open: one process per run; on its GUI thread the load timer's slots, the
// input's delivery, the X event, the paint and the flush as complete slices,
// under the GLib dispatcher also its polls, the dispatches of Qt's sources
// and the xcb source's answers "ready", under a screen reader the bridge's
// reply,
// and on the probe's thread the input sent and the damage seen as instant
// events. Times in µs of CLOCK_MONOTONIC, the one clock of probe and trace.
QJsonObject toTraceEvents(const ReportFigures &figures);

class TraceEventsWriter : public ReportWriter
{
public:
    // path "-" is standard output.
    explicit TraceEventsWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);
    bool write(const ReportFigures &figures, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

} // namespace probe

#endif // LOADBED_PROBE_TRACEEVENTS_H
